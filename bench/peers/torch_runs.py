"""torch_runs.py - the timed runs the PyTorch peers share, each printed as one peer=torch line of
key=value pairs: the median seconds of one objective + gradient evaluation (after three
untimed ones), and one full-batch torch.optim.LBFGS run (strong Wolfe) with its iterations,
closure calls, seconds and the end point as `final()` describes it.
"""
import statistics
import time

import torch


def time_evaluations(closure, evals, described):
    for _ in range(3):
        closure()
    seconds = []
    for _ in range(evals):
        start = time.perf_counter()
        closure()
        seconds.append(time.perf_counter() - start)
    print(f"peer=torch task=eval {described} evals={evals} "
          f"sec_per_eval={statistics.median(seconds):.3e}", flush=True)


def run_lbfgs(params, closure, iters, described, final):
    optimiser = torch.optim.LBFGS(params, lr=1, max_iter=iters, max_eval=10 * iters,
                                  tolerance_grad=1e-10, tolerance_change=1e-14,
                                  line_search_fn="strong_wolfe")
    start = time.perf_counter()
    optimiser.step(closure)
    seconds = time.perf_counter() - start
    state = optimiser.state[params[0]]
    print(f"peer=torch task=fit {described} iters={state['n_iter']} "
          f"fevals={state['func_evals']} sec={seconds:.3e} {final()}", flush=True)

"""PyTorch's full-batch L-BFGS (strong Wolfe) on the Cox network of the peers' cox_torch.py,
started from given weights, for same-start comparisons with quillex (bench/minimiser.R).

Usage: python3 torch_lbfgs_from.py DATA.csv WEIGHTS.txt --hidden H --decay L --fit ITERS
  DATA.csv     columns x1..xP, time, status (the covariates as quillex stores them)
  WEIGHTS.txt  one weight per line in quillex's connection order: for each hidden unit its
               bias then x1..xP, then the output's bias, hidden 1..H, x1..xP (skip)
Model and objective as cox_torch.py: P -> H logistic -> 1 linear with skip connections,
-log partial likelihood (cases latest first, risk set of case i = cases 0..i) + L sum w^2
over every parameter. The optimiser settings are cox_torch.py's. Prints one key=value line
with the seconds, iterations, closure calls and final objective, then one line per closure
call with its objective ("trace=f1,f2,...").
"""
import argparse, os, time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np
import torch

ap = argparse.ArgumentParser()
ap.add_argument("csv")
ap.add_argument("weights")
ap.add_argument("--hidden", type=int, required=True)
ap.add_argument("--decay", type=float, default=0.0)
ap.add_argument("--fit", type=int, required=True)
ap.add_argument("--threads", type=int, default=1)
a = ap.parse_args()
torch.set_num_threads(a.threads)
dtype = torch.float64

with open(a.csv) as f:
    cols = f.readline().strip().split(",")
d = np.loadtxt(a.csv, delimiter=",", skiprows=1)
d = d[np.argsort(-d[:, cols.index("time")], kind="stable")]
x = torch.tensor(np.ascontiguousarray(d[:, [c.startswith("x") for c in cols]]), dtype=dtype)
event = torch.tensor(d[:, cols.index("status")] == 1)
n, p = x.shape
H = a.hidden

w = np.loadtxt(a.weights)
hidden = torch.nn.Linear(p, H).to(dtype)
out = torch.nn.Linear(H, 1).to(dtype)
skip = torch.nn.Linear(p, 1, bias=False).to(dtype)
with torch.no_grad():
    hw = w[: H * (p + 1)].reshape(H, p + 1)
    hidden.bias.copy_(torch.tensor(hw[:, 0]))
    hidden.weight.copy_(torch.tensor(hw[:, 1:]))
    o = w[H * (p + 1):]
    out.bias.copy_(torch.tensor(o[:1]))
    out.weight.copy_(torch.tensor(o[1:H + 1]).reshape(1, H))
    skip.weight.copy_(torch.tensor(o[H + 1:]).reshape(1, p))
params = [q for m in (hidden, out, skip) for q in m.parameters()]
trace = []


def objective():
    eta = (out(torch.sigmoid(hidden(x))) + skip(x)).squeeze(1)
    nlpl = -(eta - torch.logcumsumexp(eta, 0))[event].sum()
    return nlpl + a.decay * sum((q * q).sum() for q in params)


def closure():
    for q in params:
        q.grad = None
    f = objective()
    f.backward()
    trace.append(f.item())
    return f


opt = torch.optim.LBFGS(params, lr=1, max_iter=a.fit, max_eval=10 * a.fit,
                        tolerance_grad=1e-10, tolerance_change=1e-14,
                        line_search_fn="strong_wolfe")
t0 = time.perf_counter()
opt.step(closure)
sec = time.perf_counter() - t0
st = opt.state[params[0]]
with torch.no_grad():
    f = objective().item()
print(f"peer=torch_from task=fit n={n} hidden={H} threads={torch.get_num_threads()} "
      f"iters={st['n_iter']} fevals={st['func_evals']} sec={sec:.3e} objective={f:.10g}",
      flush=True)
print("trace=" + ",".join(f"{v:.10g}" for v in trace), flush=True)

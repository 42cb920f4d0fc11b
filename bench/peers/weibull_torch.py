"""weibull_torch.py - the PyTorch peer of the Weibull-network benches, on the CPU.

Network: eta(x) = v' sigmoid(A x + a) + b + c' x on standardised inputs (P inputs, H logistic
hidden units, direct connections), and theta = log(1/sigma). Objective, as qx_surv's: the sum
over cases of exp(z) - delta ((p - 1)(eta + log t) + theta + eta), p = exp(theta),
z = p (log t + eta), plus decay * the sum of squares of the network's weights (theta carries
none). --evals E prints the median seconds of one objective + gradient evaluation at the
start; --fit K runs full-batch torch.optim.LBFGS (strong Wolfe) for at most K iterations.
Output lines are key=value pairs starting with peer=torch.
Usage: python3 weibull_torch.py DATA.csv --hidden H [--decay L] [--threads K] [--evals E]
       [--fit K] [--seed S]
"""
import argparse
import os

parser = argparse.ArgumentParser()
parser.add_argument("csv")
parser.add_argument("--hidden", type=int, default=16)
parser.add_argument("--decay", type=float, default=0.0)
parser.add_argument("--threads", type=int, default=1)
parser.add_argument("--evals", type=int, default=0)
parser.add_argument("--fit", type=int, default=0)
parser.add_argument("--seed", type=int, default=1)
args = parser.parse_args()

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch_runs import run_lbfgs, time_evaluations  # noqa: E402

torch.set_num_threads(args.threads)
torch.manual_seed(args.seed)
dtype = torch.float64

with open(args.csv) as f:
    header = f.readline().strip().split(",")
data = np.loadtxt(args.csv, delimiter=",", skiprows=1)
is_x = [name.startswith("x") for name in header]
xs = data[:, is_x]
xs = (xs - xs.mean(0)) / xs.std(0, ddof=1)
x = torch.tensor(np.ascontiguousarray(xs), dtype=dtype)
log_t = torch.tensor(np.log(data[:, header.index("time")]), dtype=dtype)
delta = torch.tensor(data[:, header.index("status")], dtype=dtype)
n, p = x.shape

hidden = torch.nn.Linear(p, args.hidden).to(dtype)
out = torch.nn.Linear(args.hidden, 1).to(dtype)
skip = torch.nn.Linear(p, 1, bias=False).to(dtype)
theta = torch.zeros(1, dtype=dtype, requires_grad=True)
weights = [w for layer in (hidden, out, skip) for w in layer.parameters()]
params = weights + [theta]


def objective():
    eta = (out(torch.sigmoid(hidden(x))) + skip(x)).squeeze(1)
    pw = torch.exp(theta)
    z = pw * (log_t + eta)
    terms = torch.exp(z) - delta * ((pw - 1) * (eta + log_t) + theta + eta)
    return terms.sum() + args.decay * sum((w * w).sum() for w in weights)


def closure():
    for w in params:
        w.grad = None
    value = objective()
    value.backward()
    return value


described = (f"n={n} p={p} hidden={args.hidden} decay={args.decay:g} "
             f"threads={torch.get_num_threads()} nparam={sum(w.numel() for w in params)}")

if args.evals > 0:
    time_evaluations(closure, args.evals, described)

if args.fit > 0:
    def final():
        with torch.no_grad():
            value = objective()
        return f"objective={value.item():.10g}"

    run_lbfgs(params, closure, args.fit, described, final)

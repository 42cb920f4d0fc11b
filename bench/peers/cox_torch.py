"""cox_torch.py - the PyTorch peer of the Cox-network benches, on the CPU.

Network: eta(x) = v' sigmoid(A x + a) + b [+ c' x], P inputs, H logistic hidden units, one
linear output; H = 0 with --skip is the linear Cox model. Objective: minus the log partial
likelihood with Breslow's risk sets (cases sorted latest first: the risk set of case i is
cases 0..i; exact for untied times) plus decay * sum of squares of every parameter, biases
included. --evals E prints the median seconds of one objective + gradient evaluation at the
starting weights; --fit K runs full-batch torch.optim.LBFGS (strong Wolfe) for at most K
iterations and prints its seconds, iterations, evaluations and final objective.
Every output line is key=value pairs, starting with peer=torch.
Usage: python3 cox_torch.py DATA.csv --hidden H [--skip] [--decay L] [--dtype float64]
       [--threads K] [--evals E] [--fit K] [--seed S] [--label "k=v ..."]
"""
import argparse
import os

parser = argparse.ArgumentParser()
parser.add_argument("csv")
parser.add_argument("--hidden", type=int, default=8)
parser.add_argument("--skip", action="store_true")
parser.add_argument("--decay", type=float, default=0.0)
parser.add_argument("--dtype", choices=["float64", "float32"], default="float64")
parser.add_argument("--threads", type=int, default=os.cpu_count())
parser.add_argument("--evals", type=int, default=0)
parser.add_argument("--fit", type=int, default=0)
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--label", default="")
args = parser.parse_args()
if args.hidden == 0 and not args.skip:
    parser.error("--hidden 0 needs --skip")

# OpenBLAS's own threads contend with torch's pool: keep it serial (before numpy loads it)
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch_runs import run_lbfgs, time_evaluations  # noqa: E402

torch.set_num_threads(args.threads)
torch.manual_seed(args.seed)
dtype = getattr(torch, args.dtype)

with open(args.csv) as f:
    header = f.readline().strip().split(",")
data = np.loadtxt(args.csv, delimiter=",", skiprows=1)
data = data[np.argsort(-data[:, header.index("time")], kind="stable")]
is_x = [name.startswith("x") for name in header]
x = torch.tensor(np.ascontiguousarray(data[:, is_x]), dtype=dtype)
event = torch.tensor(data[:, header.index("status")] == 1)
n, p = x.shape

layers = []
hidden = out = skip = None
if args.hidden > 0:
    hidden = torch.nn.Linear(p, args.hidden).to(dtype)
    out = torch.nn.Linear(args.hidden, 1).to(dtype)
    layers += [hidden, out]
if args.skip:
    skip = torch.nn.Linear(p, 1, bias=False).to(dtype)
    layers.append(skip)
params = [w for layer in layers for w in layer.parameters()]


def objective():
    """Penalised objective and minus the log partial likelihood."""
    eta = torch.zeros(n, dtype=dtype)
    if hidden is not None:
        eta = eta + out(torch.sigmoid(hidden(x))).squeeze(1)
    if skip is not None:
        eta = eta + skip(x).squeeze(1)
    minus_loglik = -(eta - torch.logcumsumexp(eta, 0))[event].sum()
    penalty = sum((w * w).sum() for w in params)
    return minus_loglik + args.decay * penalty, minus_loglik


def closure():
    for w in params:
        w.grad = None
    value, _ = objective()
    value.backward()
    return value


described = (f"{args.label + ' ' if args.label else ''}n={n} p={p} hidden={args.hidden} "
             f"skip={int(args.skip)} decay={args.decay:g} dtype={args.dtype} "
             f"threads={torch.get_num_threads()} nparam={sum(w.numel() for w in params)}")

if args.evals > 0:
    time_evaluations(closure, args.evals, described)

if args.fit > 0:
    def final():
        with torch.no_grad():
            value, minus_loglik = objective()
        return f"objective={value.item():.10g} loglik={-minus_loglik.item():.10g}"

    run_lbfgs(params, closure, args.fit, described, final)

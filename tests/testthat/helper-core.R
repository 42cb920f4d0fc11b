# Shared fixtures for tests that call the core through .C: network layouts, store set-up,
# and central differences.

# .C into the package; single-precision results come back as plain doubles.
core <- function(name, ...) {
  lapply(.C(name, ..., PACKAGE = "quillex"), function(v) {
    attr(v, "Csingle") <- NULL
    v
  })
}

# Connection lists of a one-hidden-layer network: each hidden unit takes the bias and every
# input; each output takes the bias, every hidden unit and (with skip) every input.
one_layer <- function(n_in, n_hidden, n_out = 1L, skip = TRUE) {
  starts <- integer(0); sources <- integer(0)
  starts <- rep(0L, n_in + 1L)
  for (j in seq_len(n_hidden)) {
    starts <- c(starts, length(sources))
    sources <- c(sources, 0L, seq_len(n_in))
  }
  hidden_units <- n_in + seq_len(n_hidden)
  for (k in seq_len(n_out)) {
    starts <- c(starts, length(sources))
    sources <- c(sources, 0L, hidden_units, if (skip || n_hidden == 0) seq_len(n_in))
  }
  starts <- c(starts, length(sources))
  list(sizes = as.integer(c(n_in, n_hidden, n_out)), conn_start = as.integer(starts),
       conn_source = as.integer(sources), n_weights = length(sources),
       first_output = n_in + n_hidden + 1L, units = n_in + n_hidden + n_out + 1L)
}

# Builds the parametric network store; linear outputs unless logistic_output.
set_param_net <- function(net, dist = 0L, decay = 0, entropy = 0L, softmax = 0L,
                          censored = 0L, dist_param = 0, grid = 0L, scale_divisor = 1,
                          logistic_output = FALSE) {
  decay <- rep_len(as.double(decay), net$n_weights)
  first_linear <- if (logistic_output) net$units else net$first_output
  invisible(core("set_tolknet", net$sizes, net$conn_start, net$conn_source, decay,
                 as.integer(first_linear), as.integer(entropy), as.integer(softmax),
                 as.integer(censored), as.integer(dist), as.single(dist_param),
                 as.integer(grid), as.single(scale_divisor)))
}

set_param_train <- function(x, y, w = rep(1, nrow(as.matrix(x))), time = rep(1, nrow(as.matrix(x)))) {
  x <- as.matrix(x); y <- as.matrix(y)
  invisible(core("set_tolktrain", as.integer(nrow(x)), as.single(c(x, y)), as.single(w),
                 as.single(time)))
}

# Value and gradient of the loaded parametric model at p.
tolk_eval <- function(p) {
  r <- core("tolkdfunc", as.double(p), double(length(p)), double(1))
  list(value = r[[3]], gradient = r[[2]])
}

# Central differences of a scalar function f at x, step h scaled by max(1, |x|).
central_gradient <- function(f, x, h = 1e-5) {
  vapply(seq_along(x), function(k) {
    e <- rep(0, length(x)); e[k] <- h * max(1, abs(x[k]))
    (f(x + e) - f(x - e)) / (2 * e[k])
  }, numeric(1))
}

# Central differences of a vector-valued gradient g: column k holds d g / d x_k.
central_jacobian <- function(g, x, h = 1e-5) {
  sapply(seq_along(x), function(k) {
    e <- rep(0, length(x)); e[k] <- h * max(1, abs(x[k]))
    (g(x + e) - g(x - e)) / (2 * e[k])
  })
}

rel_err <- function(a, b) max(abs(a - b)) / max(1, max(abs(b)))

# x rounded to single precision, as the core stores its case data.
as_float <- function(x) {
  r <- readBin(writeBin(as.double(x), raw(), size = 4), "double", size = 4, n = length(x))
  dim(r) <- dim(x)
  r
}

# A random proportional-hazards problem of n cases, latest first: tied positions share a time
# index, two cases lie before the first time point (index -1, the last one an event), decay
# and weights random. Kind 1 uses the same inputs as they are.
ph_case <- function(n = 30, n_in = 3, hidden = 2, skip = TRUE, times = 4, seed = 1) {
  set.seed(seed)
  net <- one_layer(n_in, hidden, skip = skip)
  idx <- sort(c(-1L, -1L, sample(0:(times - 1), n - 2, replace = TRUE)), decreasing = TRUE)
  status <- rbinom(n, 1, 0.6)
  status[n] <- 1L
  list(net = net, n = n, x = matrix(rnorm(n * n_in), n, n_in), status = as.integer(status),
       times = as.integer(times), idx = as.integer(idx),
       time_points = as_float(sort(runif(times, 0.5, 3))),
       decay = as_float(runif(net$n_weights, 0.01, 0.1)),
       params = rnorm(net$n_weights, 0, 0.5))
}

# Loads ph_case()'s network and its training store of the given kind.
load_ph <- function(cfg, kind, x = cfg$x, status = cfg$status, idx = cfg$idx) {
  set_ph_net(cfg$net, cfg$decay)
  if (kind == 1) set_ph_train(x, status) else set_pht_train(x, status, idx, cfg$time_points)
}

unload_ph <- function() {
  core("unset_phtrain")
  core("unset_phttrain")
  core("unset_phtnet")
}

# phtfunc2 at p as the full symmetric matrix; raw = TRUE returns the flat array as written.
ph_hessian <- function(p, raw = FALSE) {
  W <- length(p)
  out <- core("phtfunc2", as.double(p), double(W * W))[[2]]
  if (raw) return(out)
  L <- matrix(out, W, W)
  L + t(L) - diag(diag(L), W)
}

# Data sets of the survival package with every tie broken (times moved by less than one unit,
# in row order), for comparisons with coxph that must not depend on how ties are handled;
# `ecog` and `celltype` are factors.
lung_distinct <- function() {
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
  d$time <- d$time + seq_len(nrow(d)) / (2 * nrow(d))
  d$ecog <- factor(d$ph.ecog)
  d
}

veteran_distinct <- function() {
  d <- survival::veteran
  d$time <- d$time + seq_len(nrow(d)) / (2 * nrow(d))
  d
}

# The R interface's minimiser on the loaded model (.Call qx_minimise): list(params, value,
# gradient, iterations, evaluations, code).
lbfgs <- function(p, mask = rep(1L, length(p)), maxit = 500L, trace = 0L, memory = 100L,
                  reltol = 1e-10, gradtol = 1e-6) {
  .Call("qx_minimise", as.double(p), as.integer(mask), as.integer(maxit), as.integer(trace),
        as.integer(memory), as.double(reltol), as.double(gradtol), PACKAGE = "quillex")
}

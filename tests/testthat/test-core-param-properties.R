# Properties of the parametric objective on random one-hidden-layer networks: for every error
# function and distribution type, with 0 to 4 inputs, 0 to 3 hidden units, with and without skip
# connections, random decay, and random cases (tied times, censored and all-censored sets,
# zero case weights, no cases at all), the gradient is the derivative of the value and the
# Hessian the derivative of the gradient. A configuration is built from its seed alone:
# property_param_case(seed) replays the one a failure message names.

param_fits <- list(
  squares_logistic = list(outputs = 1:3, logistic_output = TRUE),
  squares_linear = list(outputs = 1:3),
  entropy = list(outputs = 1:3, entropy = 1, logistic_output = TRUE),
  softmax = list(outputs = 2:4, softmax = 1),
  censored_softmax = list(outputs = 2:4, softmax = 1, censored = 1),
  exponential = list(dist = 1), loglogistic = list(dist = 2), lognormal = list(dist = 3),
  weibull = list(dist = 4), hazard = list(dist = 5), lognormal_scale = list(dist = 6, outputs = 2))

# The configuration of `seed`; the error functions take turns, seed by seed.
property_param_case <- function(seed) {
  set.seed(seed)
  fit <- names(param_fits)[seed %% length(param_fits) + 1L]
  cfg <- modifyList(list(dist = 0, outputs = 1, entropy = 0, softmax = 0, censored = 0,
                         logistic_output = FALSE), param_fits[[fit]])
  n_out <- pick(cfg$outputs)
  n_in <- pick(if (cfg$dist == 5) 1:4 else 0:4)
  hidden <- pick(0:3)
  skip <- hidden == 0 || runif(1) < 0.5
  n <- pick(c(0, 1, 2, rep(sample(3:25, 1), 7)))
  ties <- runif(1) < 0.4
  censored <- runif(1) < 0.2
  time <- as_float(exp(if (ties) sample(rnorm(3, 0, 0.4), n, replace = TRUE)
                       else rnorm(n, 0, 0.4)))
  status <- if (censored) numeric(n) else rbinom(n, 1, 0.6)
  x <- matrix(rnorm(n * n_in), n, n_in)
  if (cfg$dist == 5) x[, n_in] <- time
  y <- if (cfg$dist > 0) {
    cbind(status, matrix(0, n, n_out - 1))
  } else if (cfg$softmax == 1) {
    y <- diag(n_out)[sample(n_out, n, replace = TRUE), , drop = FALSE]
    if (cfg$censored == 1) y[matrix(runif(n * n_out), n) < 0.4] <- 1
    y
  } else if (cfg$entropy == 1) {
    matrix(if (runif(1) < 0.5) runif(n * n_out) else rbinom(n * n_out, 1, 0.5), n, n_out)
  } else {
    matrix(rnorm(n * n_out, 0.5, 0.5), n, n_out)
  }
  net <- one_layer(n_in, hidden, n_out, skip = skip)
  W <- net$n_weights
  theta <- cfg$dist %in% 2:4
  cfg <- c(cfg, list(
    seed = seed, fit = fit, net = net, x = x, y = y, time = time,
    w = ifelse(runif(n) < 0.1, 0, runif(n, 0.2, 2)),
    decay = if (runif(1) < 0.3) numeric(W) else runif(W, 0, 0.2),
    grid = if (cfg$dist == 5) pick(0:4) else 0L, scale_divisor = pick(c(1, 2, 4)),
    params = c(rnorm(W, 0, 0.4), if (theta) runif(1, -0.5, 0.5)),
    n_params = W + theta))
  cfg$label <- sprintf("seed %d: %s, %d inputs, %d hidden%s, %d outputs, %d cases%s%s",
                       seed, fit, n_in, hidden, if (skip && hidden > 0) " + skip" else "",
                       n_out, n, if (ties) ", tied times" else "",
                       if (censored && cfg$dist > 0) ", all censored" else "")
  cfg
}

load_property_param <- function(cfg) {
  set_param_net(cfg$net, dist = cfg$dist, decay = cfg$decay, entropy = cfg$entropy,
                softmax = cfg$softmax, censored = cfg$censored,
                dist_param = if (cfg$n_params > cfg$net$n_weights) cfg$params[cfg$n_params]
                             else 0,
                grid = cfg$grid, scale_divisor = cfg$scale_divisor,
                logistic_output = cfg$logistic_output)
  set_param_train(cfg$x, cfg$y, cfg$w, cfg$time)
}

# The log-normal terms switch to a constant where the standardised log time reaches 7; the
# weights of such a configuration are halved until every case lies well inside.
keep_off_caps <- function(cfg) {
  if (!cfg$dist %in% c(3, 6) || nrow(cfg$x) == 0) return(cfg)
  W <- cfg$net$n_weights
  repeat {
    out <- matrix(core("tolknntest", nrow(cfg$x), as.single(cfg$x), single(length(cfg$y)),
                       cfg$params[seq_len(W)], 0L, 0L, single(1), double(1))[[3]],
                  nrow(cfg$x))
    s <- if (cfg$dist == 3) cfg$params[cfg$n_params] else out[, 2] / cfg$scale_divisor
    if (max(abs(exp(s) * (log(cfg$time) + out[, 1]))) < 5) return(cfg)
    cfg$params[seq_len(W)] <- cfg$params[seq_len(W)] / 2
  }
}

test_that("on random networks the gradient and the Hessian are derivatives of the objective", {
  for (seed in 1000 + seq_len(heavy(300, 30))) {
    cfg <- property_param_case(seed)
    load_property_param(cfg)
    cfg <- keep_off_caps(cfg)
    p <- cfg$params
    e <- tolk_eval(p)
    expect_lt(rel_err(e$gradient, central_gradient(function(q) tolk_eval(q)$value, p)), 1e-8,
              label = paste(cfg$label, "gradient"))
    tolk_eval(p)  # theta of the Hessian is the one the last evaluation stored
    n <- cfg$n_params
    h <- matrix(core("tolknnHessian", p[seq_len(cfg$net$n_weights)], double(n * n))[[2]], n, n)
    num <- central_jacobian(function(q) tolk_eval(q)$gradient, p)
    expect_lt(rel_err(h, num), 1e-7, label = paste(cfg$label, "Hessian"))
    unload_param()
  }
})

# Fixtures of the parametric family: a small random problem for each error function and
# distribution type, loaded into the core by load_param_case().

# One configuration of the gradient and Hessian tables: network settings and data of n cases.
param_case <- function(name, n = 12, n_in = 3, hidden = 2, seed = 1) {
  set.seed(seed)
  cfg <- switch(name,
    squares_logistic = list(dist = 0, n_out = 2, logistic_output = TRUE),
    squares_linear   = list(dist = 0, n_out = 2),
    entropy          = list(dist = 0, n_out = 2, entropy = 1, logistic_output = TRUE),
    softmax          = list(dist = 0, n_out = 3, softmax = 1),
    censored_softmax = list(dist = 0, n_out = 3, softmax = 1, censored = 1),
    exponential      = list(dist = 1, n_out = 1),
    loglogistic      = list(dist = 2, n_out = 1),
    lognormal        = list(dist = 3, n_out = 1),
    weibull          = list(dist = 4, n_out = 1),
    hazard           = list(dist = 5, n_out = 1, grid = 4),
    hazard_no_grid   = list(dist = 5, n_out = 1, grid = 0),
    lognormal_scale  = list(dist = 6, n_out = 2, scale_divisor = 2),
    stop("unknown configuration ", name))
  cfg <- modifyList(list(entropy = 0, softmax = 0, censored = 0, grid = 0, scale_divisor = 1,
                         logistic_output = FALSE), cfg)
  cfg$name <- name
  cfg$net <- one_layer(n_in, hidden, cfg$n_out, skip = TRUE)
  x <- matrix(rnorm(n * n_in), n, n_in)
  time <- exp(rnorm(n, 0, 0.4))
  if (cfg$dist == 5) x[, n_in] <- time
  y <- if (cfg$dist > 0) {
    status <- rbinom(n, 1, 0.7)
    if (cfg$n_out > 1) cbind(status, 0) else cbind(status)
  } else if (cfg$softmax == 1 && cfg$censored == 1) {
    m <- t(replicate(n, { v <- rbinom(3, 1, 0.5); v[sample(3, 1)] <- 1; v }))
    m
  } else if (cfg$softmax == 1) {
    diag(3)[sample(3, n, replace = TRUE), ]
  } else {
    matrix(runif(n * cfg$n_out, 0.05, 0.95), n, cfg$n_out)
  }
  cfg$x <- x; cfg$y <- y; cfg$time <- time
  cfg$w <- runif(n, 0.5, 2)
  cfg$decay <- runif(cfg$net$n_weights, 0.01, 0.1)
  cfg$n_params <- cfg$net$n_weights + (cfg$dist %in% 2:4)
  cfg$params <- c(rnorm(cfg$net$n_weights, 0, 0.3), if (cfg$dist %in% 2:4) 0.2)
  cfg
}

load_param_case <- function(cfg, w = cfg$w, x = cfg$x, y = cfg$y, time = cfg$time) {
  set_param_net(cfg$net, dist = cfg$dist, decay = cfg$decay, entropy = cfg$entropy,
                softmax = cfg$softmax, censored = cfg$censored,
                dist_param = if (cfg$dist %in% 2:4) cfg$params[cfg$n_params] else 0,
                grid = cfg$grid, scale_divisor = cfg$scale_divisor,
                logistic_output = cfg$logistic_output)
  set_param_train(x, y, w, time)
}

unload_param <- function() {
  core("unset_tolktrain")
  core("unset_tolknet")
}

param_configs <- c("squares_logistic", "squares_linear", "entropy", "softmax",
                   "censored_softmax", "exponential", "loglogistic", "lognormal", "weibull",
                   "hazard", "hazard_no_grid", "lognormal_scale")

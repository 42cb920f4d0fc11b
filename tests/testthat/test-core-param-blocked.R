# The blocked path of the parametric objective (qx_param_blocked): networks of one hidden
# layer (least squares on a linear or logistic output, the entropy, the event-time terms of
# types 1 to 4, with or without event bounds, the hazard model on its time grid, softmax
# over several outputs), four cases at a time on the worker pool. It gives the per-case path's value
# and gradient to rounding, the same bits whatever the number of threads, and leaves the
# models it does not cover to the per-case path. The normal's log tails of the bounded terms,
# which the worker threads form without R, are R's to the last digits.

# f() with the blocked path set to `on`, on `threads`, both set back afterwards.
with_blocked <- function(on, threads, f) {
  old_on <- .Call("qx_param_blocked", on, PACKAGE = "quillex")
  old_threads <- .Call("qx_set_threads", as.integer(threads), PACKAGE = "quillex")
  on.exit({
    .Call("qx_set_threads", old_threads, PACKAGE = "quillex")
    .Call("qx_param_blocked", old_on, PACKAGE = "quillex")
  })
  f()
}

# Value and gradient of the loaded model with the blocked path set to `on`, on `threads`.
blocked_eval <- function(p, on, threads = 1L) with_blocked(on, threads, function() tolk_eval(p))

# The store's outputs and their sums before the activation with the blocked path set to `on`.
blocked_sums <- function(p, on, threads = 1L)
  with_blocked(on, threads, function() .Call("qx_param_store_sums", p, PACKAGE = "quillex"))

# The first output's weighted sum written out in R: units in order, each the sum over its
# connections of source output times weight, the hidden units logistic.
written_sums <- function(net, w, x) {
  out <- cbind(1, x, matrix(0, nrow(x), net$units - ncol(x) - 1L))
  for (u in seq(ncol(x) + 1L, net$first_output)) {
    conns <- seq(net$conn_start[u + 1L] + 1L, net$conn_start[u + 2L])
    s <- drop(out[, net$conn_source[conns] + 1L, drop = FALSE] %*% w[conns])
    out[, u + 1L] <- if (u < net$first_output) plogis(s) else s
  }
  out[, net$first_output + 1L]
}

# Event bounds of every kind on the loaded store of cfg (exact, right-, left- and
# interval-censored in turn, intervals from 1e-3 to 3 wide), the log times spread so that
# some cases lie 30 or more from the centre on either side (the normal's far tails; the
# extreme-value family's upper side, where terms grow as e^z, only 3); types 2-4 take a
# theta for each of two strata. Returns the parameters with those thetas.
attach_mixed_bounds <- function(cfg) {
  n <- nrow(cfg$x)
  kind <- rep(0:3, length.out = n)
  gap <- ifelse(kind == 3, c(1e-3, 0.5, 3)[seq_len(n) %% 3 + 1], 0)
  far <- c(-32, if (cfg$dist %in% c(1, 4)) 3 else 30)
  lo <- log(cfg$time) + ifelse(seq_len(n) %% 7 == 0, rep(far, length.out = n), 0)
  strata <- if (cfg$dist %in% 2:4) 2L else 1L
  .Call("qx_param_bounds", as.integer(kind), lo, gap,
        as.integer(if (strata == 2L) seq_len(n) %% 2 else integer(n)), strata,
        PACKAGE = "quillex")
  c(cfg$params[seq_len(cfg$net$n_weights)], if (strata == 2L) c(0.2, -0.3))
}

test_that("the blocked path gives the per-case value and gradient, the value's derivative", {
  # 2,103 cases: two whole chunks of the pool, a partial one, a last block of three
  runs <- rbind(expand.grid(name = c("squares_linear", "squares_logistic", "entropy",
                                     "exponential", "loglogistic", "lognormal", "weibull",
                                     "softmax", "censored_softmax", "hazard", "hazard_no_grid"),
                            skip = c(TRUE, FALSE), bounded = FALSE, stringsAsFactors = FALSE),
                expand.grid(name = c("exponential", "loglogistic", "lognormal", "weibull"),
                            skip = c(TRUE, FALSE), bounded = TRUE, stringsAsFactors = FALSE))
  for (r in seq_len(nrow(runs))) {
    name <- runs$name[r]; skip <- runs$skip[r]
    cfg <- param_case(name, n = 2103, n_in = 4, hidden = 5)
    softmax <- cfg$softmax == 1
    # a whole group of hidden units and a part; softmax over three classes
    cfg$net <- one_layer(4, 11, if (softmax) 3 else 1, skip = skip)
    if (!softmax) cfg$y <- cfg$y[, 1, drop = FALSE]
    cfg$decay <- runif(cfg$net$n_weights, 0.01, 0.1)
    cfg$n_params <- cfg$net$n_weights + (cfg$dist %in% 2:4)
    cfg$params <- c(rnorm(cfg$net$n_weights, 0, 0.5), if (cfg$dist %in% 2:4) 0.2)
    load_param_case(cfg)
    if (runs$bounded[r]) cfg$params <- attach_mixed_bounds(cfg)
    label <- paste(name, if (skip) "with skip weights" else "without",
                   if (runs$bounded[r]) "and event bounds")
    case <- blocked_eval(cfg$params, FALSE)
    blocked <- blocked_eval(cfg$params, TRUE)
    expect_equal(blocked$value, case$value, tolerance = 1e-12, label = label)
    expect_lt(rel_err(blocked$gradient, case$gradient), 1e-12, label = label)
    num <- central_gradient(function(p) blocked_eval(p, TRUE)$value, cfg$params)
    expect_lt(rel_err(blocked$gradient, num), 1e-7, label = label)
    for (threads in c(2L, 5L))
      expect_identical(blocked_eval(cfg$params, TRUE, threads), blocked, label = label)
    if (softmax) {  # a softmax's store outputs, its probabilities, keep the per-case path
      unload_param()
      next
    }
    # the store's outputs: the sums written out from the rows as the store holds them
    sums <- blocked_sums(cfg$params, TRUE)
    per_case <- blocked_sums(cfg$params, FALSE)
    eta <- written_sums(cfg$net, cfg$params, as_float(cfg$x))
    expect_lt(rel_err(sums[[2]][, 1], eta), 1e-12, label = label)
    expect_lt(rel_err(per_case[[2]][, 1], eta), 1e-12, label = label)
    link <- if (cfg$logistic_output) plogis else identity
    expect_equal(sums[[1]], per_case[[1]], tolerance = 1e-7, label = label)
    expect_identical(sums[[1]][, 1], as_float(link(sums[[2]][, 1])), label = label)
    expect_identical(blocked_sums(cfg$params, TRUE, 5L), sums, label = label)
    unload_param()
  }
})

test_that("the bounded terms' normal log tails are pnorm's over the whole line", {
  z <- c(seq(-40, 40, by = 0.01), -1e3, 1e3, 5e-324, -5e-324, 0)
  tails <- .Call("qx_normal_log_tails", z, PACKAGE = "quillex")
  for (lower in c(TRUE, FALSE)) {
    ours <- tails[, if (lower) 1 else 2]
    r <- pnorm(z, lower.tail = lower, log.p = TRUE)
    # relative to R's where that is a normal number; beyond, where log Phi(z) = -Q(z) is
    # subnormal (z > 37.5 on that side), to within the smallest normal number
    normal <- abs(r) >= .Machine$double.xmin
    expect_lt(max(abs(ours - r)[normal] / abs(r)[normal]), 2e-15, label = lower)
    expect_lt(max(abs(ours - r)[!normal]), .Machine$double.xmin, label = lower)
  }
  expect_identical(.Call("qx_normal_log_tails", c(-Inf, -1e200, Inf, NaN), PACKAGE = "quillex"),
                   cbind(c(-Inf, -Inf, 0, NaN), c(0, 0, -Inf, NaN)))
})

test_that("models outside the blocked path keep the per-case path", {
  for (name in c("lognormal_scale", "squares_linear")) {
    cfg <- param_case(name, n = 40)
    load_param_case(cfg)
    expect_identical(blocked_eval(cfg$params, TRUE, 3L), blocked_eval(cfg$params, FALSE),
                     label = name)
    unload_param()
  }
})

test_that("qx_surv and qx_fit networks are the same fits whatever their number of threads", {
  set.seed(3)
  d <- lung[sample(nrow(lung), 3000, replace = TRUE), c("time", "status", "age", "sex", "ph.ecog")]
  d$age <- d$age + rnorm(nrow(d))
  # a short run (it warns of its iteration limit): 60 iterations of the pool's sums
  for (dist in c("weibull", "lognormal")) {
    fits <- lapply(c(1L, 4L), function(threads) suppressWarnings(
      qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = d, dist = dist, hidden = 3,
              decay = 0.05, seed = 1, maxit = 60, threads = threads)))
    expect_identical(fits[[1]]$weights, fits[[2]]$weights, label = dist)
    expect_identical(fits[[1]]$loglik, fits[[2]]$loglik, label = dist)
  }
  fits <- lapply(c(1L, 3L), function(threads) suppressWarnings(
    qx_fit(log(time) ~ age + sex + ph.ecog, data = d, hidden = 3, decay = 0.05, seed = 1,
           maxit = 60, threads = threads)))
  expect_identical(fits[[1]]$weights, fits[[2]]$weights)
  fits <- lapply(c(1L, 3L), function(threads) suppressWarnings(
    qx_fit(I(status == 2) ~ age + sex + ph.ecog, data = d, hidden = 3, loss = "entropy",
           decay = 0.05, seed = 1, maxit = 60, threads = threads)))
  expect_identical(fits[[1]]$weights, fits[[2]]$weights)
  expect_error(qx_surv(Surv(time, status) ~ age, data = lung, hidden = 2, threads = 0),
               "'threads' must be a whole number of at least 1")
})

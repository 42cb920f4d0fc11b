# Survival curves of the hazard model far from its data, and hazards at t = 0: the
# cumulative hazard is the integral of the network's hazard, so survival never rises in t,
# stays in [0, 1] out to the largest double, and converges to the integral that the fit's
# grid sum approximates; each parametric hazard at t = 0 is its limit.

hc_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
# fits whose hazards change smoothly in time (the BFGS minimiser's ends from these starts), so
# that the core's grid sum converges to the integral at the grid sizes below; the first also
# by L-BFGS, whose end from this start has near-step hazards in time
hc_fits <- suppressWarnings(list(
  qx_surv(Surv(time, status) ~ age + sex, data = hc_data, dist = "hazard", hidden = 3,
          grid = 10, seed = 1, method = "bfgs"),
  qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = hc_data, dist = "hazard",
          hidden = 2, grid = 5, seed = 2, method = "bfgs"),
  qx_surv(Surv(time, status) ~ age, data = hc_data, dist = "hazard", hidden = 4, seed = 3,
          method = "bfgs"),
  qx_surv(Surv(time, status) ~ age + sex, data = hc_data, dist = "hazard", hidden = 3,
          grid = 10, seed = 1)))
hc_new <- hc_data[c(1, 50, 120), ]

test_that("hazard-model survival never rises and stays in [0, 1] far from the data", {
  far <- c(0, exp(seq(0, log(1e30), length.out = 200)), 1e100, 1e300, .Machine$double.xmax)
  for (k in seq_along(hc_fits)) {
    s <- predict(hc_fits[[k]], newdata = hc_new, type = "survival", times = far)
    expect_false(anyNA(s), info = k)
    expect_true(all(s >= 0 & s <= 1), info = k)
    expect_true(all(t(apply(s, 1L, diff)) <= 0), info = k)
    expect_equal(unname(s[, 1L]), rep(1, nrow(hc_new)))
    # the same times asked one at a time give the same values
    expect_equal(predict(hc_fits[[k]], newdata = hc_new, type = "survival", times = far[150]),
                 s[, 150L, drop = FALSE], check.attributes = FALSE)
  }
})

test_that("the hazard model's cumulative hazard is the integral of its hazard", {
  fit <- hc_fits[[1L]]
  at <- c(5, 180, 700, 3000)
  cumhaz <- predict(fit, newdata = hc_new, type = "cumhaz", times = at)
  for (i in seq_len(nrow(hc_new))) {
    h <- function(u) predict(fit, newdata = hc_new[i, ], type = "hazard", times = u)[1L, ]
    for (j in seq_along(at))
      expect_equal(cumhaz[i, j], integrate(h, 0, at[j], rel.tol = 1e-10)$value,
                   tolerance = 1e-7)
  }
  # the core's grid sum at the case's own time tends to it as the grid is refined
  z <- quillex:::qx_standardise(fit$x[c(1, 50, 120), , drop = FALSE], fit$scaling)
  fine <- fit$model
  fine$grid <- 4000L
  for (j in 1:3) {
    core <- quillex:::qx_param_predict(fine, fit$weights, cbind(z, at[j] / fit$time_scale),
                                       hazard = TRUE)$hazard
    expect_equal(core, unname(cumhaz[, j]), tolerance = 2e-3)
  }
})

test_that("each parametric hazard at t = 0 is its limit", {
  fits <- lapply(c(weibull = "weibull", loglogistic = "loglogistic", lognormal = "lognormal",
                   lognormal_scale = "lognormal_scale", exponential = "exponential",
                   hazard = "hazard"),
                 function(d) qx_surv(Surv(time, status) ~ age + sex, data = hc_data,
                                     dist = d, seed = 1))
  h0 <- function(fit) predict(fit, newdata = hc_new, type = "hazard", times = c(0, 1))
  for (d in c("weibull", "loglogistic")) {
    fit <- fits[[d]]
    eta <- -predict(fit, newdata = hc_new, type = "lp")
    # shape p = exp(theta) above, at and below 1: h(t) ~ p exp(p eta) t^(p - 1)
    for (p in c(2, 1, 0.5)) {
      fit$theta <- log(p)
      want <- if (p > 1) rep(0, length(eta)) else if (p < 1) rep(Inf, length(eta)) else exp(eta)
      expect_equal(unname(h0(fit)[, 1L]), unname(want), info = paste(d, p))
      tiny <- predict(fit, newdata = hc_new, type = "hazard", times = 1e-12)[, 1L]
      if (p == 1) expect_equal(unname(tiny), unname(want), tolerance = 1e-6, info = d)
    }
  }
  for (d in c("lognormal", "lognormal_scale"))
    expect_identical(unname(h0(fits[[d]])[, 1L]), rep(0, nrow(hc_new)), info = d)
  expect_equal(h0(fits$exponential)[, 1L], h0(fits$exponential)[, 2L])
  expect_true(all(is.finite(h0(fits$hazard)) & h0(fits$hazard) > 0))
  for (fit in fits)
    expect_equal(unname(predict(fit, newdata = hc_new, type = "survival", times = 0)[, 1L]),
                 rep(1, nrow(hc_new)))
})

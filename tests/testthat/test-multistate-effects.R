# Effects and contrasts of multi-state fits: a cause's averaged cumulative incidence is the
# average of predict(type = "cif") with the covariate set, a contrast the difference of two
# predictions; their standard errors the delta method written out (ms_delta_oracle) for a
# linear fit and a robust network; one row's is predict's own; the refusals.

test_that("effects and contrasts of the cumulative incidence are averages of predictions", {
  mg <- mgus_competing()
  fit <- qx_ph(Surv(etime, event) ~ age + sex + hgb, data = mg, id = id)
  d <- mg[rownames(fit$x), ]
  times <- c(60, 120)
  e <- qx_effect(fit, "age", at = c(55, 75), type = "cif", cause = "pcm", times = times)
  for (a in c(55, 75)) {
    nd <- transform(d, age = a)
    p <- predict(fit, nd, type = "cif", times = times)[, , "pcm"]
    expect_equal(e$fit[e$age == a], unname(colMeans(p)), tolerance = 1e-12)
  }
  lim <- quillex:::qx_ms_limits(e$fit, e$se.fit, 0.95, "log")
  expect_equal(e$lower, lim$lower)
  expect_equal(e$upper, lim$upper)
  new <- d[1:3, ]
  ref <- d[4, ]
  k <- qx_contrast(fit, new, ref, type = "cif", cause = 2, times = 120)
  p <- predict(fit, rbind(new, ref), type = "cif", times = 120, se.fit = TRUE)
  expect_equal(k$fit, unname(p$fit[1:3, 1, "death"] - p$fit[4, 1, "death"]), tolerance = 1e-12)
  # one row's standard error is predict's, carried forward instead of back
  one <- quillex:::qx_ms_weighted_pstate(fit, d[1, ], 1, times)
  p1 <- predict(fit, d[1, ], type = "pstate", times = times, se.fit = TRUE)
  expect_equal(one$se, unname(p1$se.fit[1, , ]), tolerance = 1e-10)
})

test_that("limits of effects and contrasts are the delta method written out", {
  skip_if_not_installed("numDeriv")
  d <- ms_data(n = 50, design = "illness", late = TRUE, seed = 5)
  rows <- d[c(1, 5, 9, 20, 33), c("x1", "x2")]
  times <- c(0.5, 1.5)
  for (hidden in c(0, 2)) {
    fit <- qx_ph(Surv(start, stop, event) ~ x1 + x2, data = d, id = id, ties = "breslow",
                 hidden = hidden, decay = if (hidden > 0) 0.1 else 0, seed = 1,
                 hessian = TRUE, timefix = FALSE, robust = hidden > 0)
    e <- qx_effect(fit, "x2", at = c(0, 1), data = rows, type = "pstate", state = "ill",
                   times = times)
    for (a in c(0, 1)) {
      oracle <- ms_delta_oracle(fit, d, transform(rows, x2 = a), times, 2L,
                                c = rep(1 / nrow(rows), nrow(rows)))
      at <- length(times) + seq_along(times)   # the state "ill", second of three
      expect_equal(e$fit[e$x2 == a], oracle$fit[at], tolerance = 1e-10)
      expect_lt(max(abs(e$se.fit[e$x2 == a] - oracle$se[at])), 1e-6,
                label = paste("hidden", hidden, "x2 =", a))
    }
    k <- qx_contrast(fit, rows[1, ], rows[2, ], type = "pstate", state = "death",
                     times = times)
    oracle <- ms_delta_oracle(fit, d, rows[1:2, ], times, 2L, c = c(1, -1))
    at <- 2 * length(times) + seq_along(times)
    expect_lt(max(abs(k$se.fit - oracle$se[at])), 1e-6, label = paste("hidden", hidden))
    expect_equal(k$lower, k$fit - qnorm(0.975) * k$se.fit)
  }
  expect_error(qx_effect(fit, "x1", type = "cif", times = 1), "applies to competing risks")
  expect_error(qx_effect(fit, "x1", type = "pstate", times = 1), "needs state =")
  expect_error(qx_effect(fit, "x1"), "not available for a multi-state fit")
  single <- qx_ph(Surv(time, status) ~ age, data = survival::lung)
  expect_error(qx_effect(single, "age", type = "cif", times = 100),
               "apply to multi-state and competing-risks fits")
})

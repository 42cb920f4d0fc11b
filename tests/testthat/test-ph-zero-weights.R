# Rows of case weight 0 are fitted as if absent. coxph refuses zero weights, so the oracle is
# coxph (and qx_ph itself) on the data with those rows dropped; per-row outputs keep the row.

zero_weight_data <- function() {
  d <- data.frame(time = c(1, 2, 2, 2, 3, 4, 4, 5, 6, 7, 2, 3, 3, 5, 6, 8),
                  status = c(1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1),
                  x = c(0.5, -1, 0.3, 1.2, -0.4, 0.8, 0.1, -0.7, 1.5, 0.2,
                        -0.3, 0.9, -1.1, 0.4, 0.6, -0.2),
                  g = rep(1:2, c(10, 6)))
  d$start <- ifelse(seq_len(nrow(d)) %% 3 == 0, d$time / 2, 0)
  # a zero-weight event tied with others, and zero-weight last events of both strata
  d$w <- c(1, 1, 0, 1, 2, 1, 1, 0.5, 1, 0, 1, 1.5, 1, 1, 1, 0)
  d
}

test_that("a zero-weight row is fitted as if absent, against coxph on the data without it", {
  d <- zero_weight_data()
  kept <- d$w > 0
  cases <- list(
    list(f = Surv(time, status) ~ x, ties = "efron"),
    list(f = Surv(time, status) ~ x, ties = "breslow"),
    list(f = Surv(time, status) ~ x + strata(g), ties = "efron"),
    list(f = Surv(start, time, status) ~ x, ties = "efron"))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    info <- paste(deparse(cs$f), cs$ties)
    fit <- qx_ph(cs$f, data = d, weights = w, ties = cs$ties)
    ref <- coxph(cs$f, data = d[kept, ], weights = w, ties = cs$ties)
    expect_equal(fit$loglik, ref$loglik, tolerance = 1e-7, info = info)
    expect_equal(unname(coef(fit)), unname(coef(ref)), tolerance = 1e-6, info = info)
    # both report the robust variance for non-integer weights, and keep the model-based one
    expect_equal(unname(vcov(fit)), unname(vcov(ref)), tolerance = 1e-6, info = info)
    expect_equal(unname(fit$naive.var), unname(ref$naive.var), tolerance = 1e-6, info = info)
    score <- residuals(fit, type = "score")
    expect_equal(unname(score[kept]), unname(residuals(ref, type = "score")),
                 tolerance = 1e-6, info = info)
    expect_equal(unname(score[!kept]), rep(0, sum(!kept)), info = info)
    expect_equal(unname(residuals(fit, type = "schoenfeld")),
                 unname(residuals(ref, type = "schoenfeld")), tolerance = 1e-6, info = info)
    expect_equal(unname(residuals(fit)[kept]), unname(residuals(ref)), tolerance = 1e-6,
                 info = info)
    new <- d[c(2, 3, 12), ]
    expect_equal(summary(survfit(fit, newdata = new), times = c(2, 4))$surv,
                 summary(survfit(ref, newdata = new), times = c(2, 4))$surv,
                 tolerance = 1e-6, info = info)
    expect_equal(nobs(fit), sum(d$status[kept] == 1), info = info)
  }
})

test_that("a network with zero-weight rows is the network fitted to the data without them", {
  d <- zero_weight_data()
  kept <- d$w > 0
  fit <- qx_ph(Surv(time, status) ~ x + start, data = d, weights = w, hidden = 2,
               decay = 0.1, seed = 4)
  ref <- qx_ph(Surv(time, status) ~ x + start, data = d[kept, ], weights = w, hidden = 2,
               decay = 0.1, seed = 4)
  expect_equal(fit$loglik, ref$loglik, tolerance = 1e-8)
  expect_equal(fit$weights, ref$weights, tolerance = 1e-8)
  expect_equal(predict(fit, newdata = d, type = "lp"), predict(ref, newdata = d, type = "lp"))
  expect_equal(unname(fit$linear.predictors),
               unname(predict(ref, newdata = d, type = "lp", reference = "zero")),
               tolerance = 1e-6)
  expect_true(all(is.finite(residuals(fit, type = "score"))))
  # the cross-validation score counts the rows as the fit does
  eta <- fit$linear.predictors
  expect_equal(quillex:::qx_partial_loglik(eta, d$time, d$status, d$w),
               quillex:::qx_partial_loglik(eta[kept], d$time[kept], d$status[kept], d$w[kept]))
})

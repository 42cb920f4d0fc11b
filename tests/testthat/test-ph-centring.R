# Outputs of a proportional-hazards fit far from 0: the partial likelihood ignores a constant
# shift of every log relative risk, and so must the baseline hazard and everything built on
# it (survival, expected counts, curves, basehaz, residuals, standard errors).

# Efron's cumulative hazard at `times` of a case with log relative risk `eta_new`, written
# out from the fit's linear predictors `eta` (shifted by their maximum before exponentiating).
slow_efron_cumhaz <- function(eta, time, status, eta_new, times) {
  top <- max(eta)
  r <- exp(eta - top)
  u <- sort(unique(time[status == 1]))
  dh <- vapply(u, function(t) {
    d <- sum(time == t & status == 1)
    S <- sum(r[time >= t])
    SD <- sum(r[time == t & status == 1])
    sum(1 / (S - (seq_len(d) - 1) / d * SD))
  }, 0)
  outer(exp(eta_new - top), vapply(times, function(t) sum(dh[u <= t]), 0))
}

test_that("predictions do not move when a constant offset shifts every output by up to 1e4", {
  d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")])
  new <- d[c(3, 40, 99), ]
  at <- c(180, 365, 700)
  outputs <- function(K, hidden) {
    d$k <- new$k <- K
    # one start: among several that reach one minimum, rounding can pick another
    fit <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog + offset(k), data = d,
                 hidden = hidden, decay = 0.1, seed = 2, hessian = TRUE, restarts = 1)
    se <- predict(fit, newdata = new, type = "survival", times = at, se.fit = TRUE)
    curve <- survfit(fit, newdata = new)
    list(loglik = fit$loglik[2L], surv = se$fit, se = se$se.fit,
         expected = predict(fit, newdata = new, type = "expected"),
         curve = curve$surv, upper = curve$upper, base = qx_basehaz(fit)$hazard,
         martingale = residuals(fit), score = residuals(fit, type = "score"))
  }
  for (hidden in c(0, 2)) {
    ref <- outputs(0, hidden)
    for (K in c(75, 1e4, -1e4)) {
      got <- outputs(K, hidden)
      for (part in names(ref))
        expect_equal(got[[part]], ref[[part]], tolerance = 1e-6,
                     info = sprintf("hidden %d, shift %g: %s", hidden, K, part))
    }
  }
  # a time-varying network centres its outputs at each case's own time point
  varying <- function(K) {
    d$k <- new$k <- K
    fit <- qx_ph(Surv(time, status) ~ age + sex + offset(k), data = d, hidden = 2,
                 decay = 0.1, seed = 2, time_varying = TRUE, times = 4)
    list(surv = predict(fit, newdata = new, type = "survival", times = at),
         martingale = residuals(fit))
  }
  expect_equal(varying(1e4), varying(0), tolerance = 1e-6)
})

test_that("a network whose outputs settle far below 0 predicts the written-out baseline's survival", {
  d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")])
  fit <- suppressWarnings(qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = d,
                                hidden = 16, decay = 0, seed = 33, restarts = 1))
  eta <- fit$linear.predictors
  expect_lt(mean(eta), -50)
  rows <- c(1, 10, 50, 120)
  at <- c(100, 365, 600)
  H <- slow_efron_cumhaz(eta, d$time, d$status == 2, eta[rows], at)
  expect_equal(unname(predict(fit, newdata = d[rows, ], type = "cumhaz", times = at)), H,
               tolerance = 1e-4)
  expect_equal(unname(predict(fit, newdata = d[rows, ], type = "survival", times = at)),
               exp(-H), tolerance = 1e-4)
  expect_true(all(is.finite(residuals(fit))))
  # the expected counts add up to the events (up to the single precision of the outputs)
  expect_lt(abs(sum(residuals(fit))), 1e-4)
})

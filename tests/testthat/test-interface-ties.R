# Tied times through the formula interface: the fitted log partial likelihood and the
# predicted cumulative hazards must equal plainly written R versions with the same case order
# (latest first, censored before events at a tie, tied events in data order), for ordinary
# and time-varying models, networks included.

# Times rounded to two decimals, so most events share their time with others; the log
# relative risk is 1.5 x before time 0.5 and -1.5 x after, so a time-varying network has a
# strong time effect to find.
tied_sim <- function(n = 300, seed = 1) {
  set.seed(seed)
  x <- rnorm(n)
  g <- rbinom(n, 1, 0.5)
  early <- rexp(n) / exp(1.5 * x + 0.5 * g)
  t <- ifelse(early < 0.5, early, 0.5 + rexp(n) / exp(-1.5 * x + 0.5 * g))
  censor <- runif(n, 0, 3)
  data.frame(time = round(pmin(t, censor), 2), status = as.integer(t <= censor) + 1L,
             x = x, g = g)
}
tied <- tied_sim()
tied_model <- Surv(time, status) ~ x + g

# Cumulative hazard at `times` of cases whose network outputs at the time points are the
# rows of `eta_new`, from the training outputs `eta` (rows in core order, columns time
# points): each event i adds exp(eta_new[, v_i]) / (sum of exp(eta[k, v_i]) over k <= i still
# at risk at v_i), ties not pooled.
slow_cumhaz <- function(eta_new, eta, time, status, index, times) {
  add <- matrix(0, nrow(eta_new), length(time))
  for (i in which(status == 1)) {
    v <- index[i] + 1L
    at_risk <- seq_len(i)[index[seq_len(i)] + 1L >= v]
    add[, i] <- exp(eta_new[, v]) / sum(exp(eta[at_risk, v]))
  }
  sapply(times, function(t) rowSums(add[, time <= t, drop = FALSE]))
}

tie_fits <- list(
  linear = list(),
  network = list(hidden = 2, decay = 0.1, seed = 3),
  time_varying = list(hidden = 3, decay = 0.01, seed = 3, time_varying = TRUE, times = 6))

for (name in names(tie_fits)) {
  test_that(paste("on tied data the", name, "fit matches the slow partial likelihood"), {
    fit <- do.call(qx_ph, c(list(tied_model, data = tied), tie_fits[[name]]))
    ord <- ph_case_order(tied$time, tied$status)
    time <- tied$time[ord]
    status <- tied$status[ord] - 1
    if (fit$time_varying) {
      points <- fit$time_points
      eta <- predict(fit, type = "lp", times = points)
      expect_gt(min(apply(eta, 1, sd)), 0.1)
      index <- pht_time_index(time, points)
      ll <- slow_pht_loglik(eta[ord, ], status, index)
      null <- slow_pht_loglik(0 * eta[ord, ], status, index)
    } else {
      eta <- matrix(predict(fit, type = "lp"))
      index <- rep(0L, length(time))
      ll <- slow_ph_loglik(eta[ord, 1], status)
      null <- slow_ph_loglik(rep(0, length(time)), status)
    }
    expect_lt(abs(fit$loglik[2] / ll - 1), 1e-6)
    expect_lt(abs(fit$loglik[1] / null - 1), 1e-9)
    expect_equal(fit$value, fit$penalty - fit$loglik[2], tolerance = 1e-12)
    at <- c(sort(unique(tied$time)), 0.123, 0.505, 5)
    new <- tied[c(2, 50, 90), ]
    ours <- predict(fit, newdata = new, type = "cumhaz", times = at)
    eta_new <- if (fit$time_varying) predict(fit, newdata = new, type = "lp", times = points)
               else matrix(predict(fit, newdata = new, type = "lp"))
    expect_lt(max(abs(ours - slow_cumhaz(eta_new, eta[ord, , drop = FALSE], time, status,
                                         index, at))), 1e-6 * max(ours))
  })
}

test_that("tied events are ordered, not pooled: their order in the data changes the fit", {
  swapped <- tied[order(tied$time, -seq_len(nrow(tied))), ]
  a <- qx_ph(tied_model, data = tied)
  b <- qx_ph(tied_model, data = swapped)
  expect_gt(abs(a$loglik[2] - b$loglik[2]), 1e-3)
  ord <- ph_case_order(swapped$time, swapped$status)
  ll <- slow_ph_loglik(predict(b, type = "lp")[ord], swapped$status[ord] - 1)
  expect_lt(abs(b$loglik[2] / ll - 1), 1e-6)
})

test_that("at a tied time the censored case is in the event's risk set", {
  # A (event) and B (censored) share time 2; C has its event at time 1. The core's order is
  # B, A, C, so l = eta_A - log(e^A + e^B) + eta_C - log(e^A + e^B + e^C).
  d <- data.frame(time = c(2, 2, 1, 3), status = c(1, 0, 1, 0), x = c(0.3, -1, 2, 0.5))
  fit <- qx_ph(Surv(time, status) ~ x, data = d)
  eta <- predict(fit, type = "lp")
  e <- exp(eta)
  by_hand <- unname(eta[1] - log(e[1] + e[2] + e[4]) + eta[3] - log(sum(e)))
  expect_equal(fit$loglik[2], by_hand, tolerance = 1e-6)
})

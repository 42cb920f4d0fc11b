# Tied times through the formula interface: the fitted log partial likelihood and the
# predicted cumulative hazards must equal the Efron and Breslow forms written out in R
# (helper-ph.R) for ordinary and time-varying models, networks included, and a fit must not
# depend on the order of the rows.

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

tie_fits <- list(
  linear = list(),
  network = list(hidden = 2, decay = 0.1, seed = 3),
  time_varying = list(hidden = 3, decay = 0.01, seed = 3, time_varying = TRUE, times = 6))

for (name in names(tie_fits)) for (ties in c("efron", "breslow")) {
  test_that(paste("on tied data the", name, "fit matches the", ties, "partial likelihood"), {
    fit <- do.call(qx_ph, c(list(tied_model, data = tied, ties = ties), tie_fits[[name]]))
    status <- tied$status - 1
    if (fit$time_varying) {
      eta <- predict(fit, type = "lp", times = fit$time_points)
      expect_gt(min(apply(eta, 1, sd)), 0.1)
      slot <- findInterval(tied$time, fit$time_points)
    } else {
      eta <- matrix(predict(fit, type = "lp"))
      slot <- rep(1L, nrow(tied))
    }
    slow <- slow_tied_loglik(eta, tied$time, status, slot, ties = ties)
    null <- slow_tied_loglik(0 * eta, tied$time, status, slot, ties = ties)
    expect_lt(abs(fit$loglik[2] / slow$loglik - 1), 1e-6)
    expect_lt(abs(fit$loglik[1] / null$loglik - 1), 1e-9)
    expect_equal(fit$value, fit$penalty - fit$loglik[2], tolerance = 1e-12)
    # cumulative hazard of new cases: the written-out increments times exp(eta) at their point
    at <- c(sort(unique(tied$time)), 0.123, 0.505, 5)
    new <- tied[c(2, 50, 90), ]
    ours <- predict(fit, newdata = new, type = "cumhaz", times = at)
    eta_new <- if (fit$time_varying) predict(fit, newdata = new, type = "lp", times = fit$time_points)
               else matrix(predict(fit, newdata = new, type = "lp"))
    steps <- slow$steps
    step_slot <- if (fit$time_varying) findInterval(steps$time, fit$time_points)
                 else rep(1L, nrow(steps))
    terms <- exp(eta_new[, step_slot, drop = FALSE]) * rep(steps$hazard, each = nrow(new))
    expected <- sapply(at, function(t) rowSums(terms[, steps$time <= t, drop = FALSE]))
    expect_lt(max(abs(ours - expected)), 1e-6 * max(ours))
  })
}

test_that("a fit does not depend on the order of the rows", {
  shuffled <- tied[c(rev(seq_len(150)), sample(151:300)), ]
  for (settings in tie_fits[c("linear", "network")]) {
    a <- do.call(qx_ph, c(list(tied_model, data = tied), settings))
    b <- do.call(qx_ph, c(list(tied_model, data = shuffled), settings))
    expect_lt(abs(a$loglik[2] / b$loglik[2] - 1), 1e-6)
  }
})

test_that("at a tied time the censored case is in the event's risk set", {
  # A (event) and B (censored) share time 2; C has its event at time 1, so
  # l = eta_A - log(e^A + e^B + e^D) + eta_C - log(e^A + e^B + e^C + e^D).
  d <- data.frame(time = c(2, 2, 1, 3), status = c(1, 0, 1, 0), x = c(0.3, -1, 2, 0.5))
  fit <- qx_ph(Surv(time, status) ~ x, data = d)
  eta <- predict(fit, type = "lp")
  e <- exp(eta)
  by_hand <- unname(eta[1] - log(e[1] + e[2] + e[4]) + eta[3] - log(sum(e)))
  expect_equal(fit$loglik[2], by_hand, tolerance = 1e-6)
})

test_that("two tied events by hand: Efron halves their own share of the second sum", {
  # A and B die at time 1, C is censored later: Breslow
  # l = eta_A + eta_B - 2 log(e^A + e^B + e^C), Efron
  # l = eta_A + eta_B - log(e^A + e^B + e^C) - log((e^A + e^B) / 2 + e^C).
  d <- data.frame(time = c(1, 1, 2, 2), status = c(1, 1, 0, 1), x = c(0.4, -0.8, 1.1, 0.2))
  for (ties in c("efron", "breslow")) {
    fit <- qx_ph(Surv(time, status) ~ x, data = d, ties = ties)
    eta <- predict(fit, type = "lp")
    e <- exp(eta)
    first <- if (ties == "efron") log(e[1] + e[2] + e[3] + e[4]) + log((e[1] + e[2]) / 2 + e[3] + e[4])
             else 2 * log(sum(e))
    by_hand <- unname(eta[1] + eta[2] - first + eta[4] - log(e[3] + e[4]))
    expect_equal(fit$loglik[2], by_hand, tolerance = 1e-6, label = ties)
  }
})

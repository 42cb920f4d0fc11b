# Delta-method standard errors of a multi-state fit's state probabilities (linear and a
# network, model-based and robust) against the same written out in R (ms_delta_oracle: a
# numerical Jacobian of the Aalen-Johansen estimate over the weights and the baseline
# increments).

test_that("standard errors of pstate are the delta method written out", {
  skip_if_not_installed("numDeriv")
  d <- ms_data(n = 50, design = "illness", late = TRUE, seed = 5)
  for (hidden in c(0, 2)) {
    # the oracle reads the times as they are, so they are not merged within rounding
    fit <- qx_ph(Surv(start, stop, event) ~ x1 + x2, data = d, id = id, ties = "breslow",
                 hidden = hidden, decay = if (hidden > 0) 0.1 else 0, seed = 1,
                 hessian = TRUE, timefix = FALSE, robust = hidden > 0)
    new <- data.frame(x1 = c(-0.5, 1), x2 = c(0, 1))
    times <- c(0.5, 1.5)
    for (stype in 1:2) {
      oracle <- ms_delta_oracle(fit, d, new, times, stype)
      got <- predict(fit, new, type = "pstate", times = times, stype = stype, se.fit = TRUE)
      expect_equal(as.vector(aperm(got$fit, c(2, 1, 3))), oracle$fit, tolerance = 1e-12)
      expect_lt(max(abs(as.vector(aperm(got$se.fit, c(2, 1, 3))) - oracle$se)), 1e-6,
                label = paste("hidden", hidden, "stype", stype))
    }
  }
})

test_that("survfit carries the standard errors and log-scale limits within [0, 1]", {
  mg <- mgus_competing()
  fit <- qx_ph(Surv(etime, event) ~ age + sex + hgb, data = mg, id = id)
  new <- data.frame(age = c(60, 80), sex = c("F", "M"), hgb = c(12, 10))
  s <- survfit(fit, newdata = new)
  p <- predict(fit, new, type = "cif", times = 120, se.fit = TRUE)
  at <- findInterval(120, s$time)
  expect_equal(unname(s$std.err[at, , "pcm"]), unname(p$se.fit[, 1, "pcm"]))
  expect_true(all(s$lower <= s$pstate & s$pstate <= s$upper))
  expect_true(all(s$lower >= 0 & s$upper <= 1))
  z <- qnorm(0.975)
  expect_equal(s$upper[at, , "death"],
               s$pstate[at, , "death"] * exp(z * s$std.err[at, , "death"] / s$pstate[at, , "death"]))
})

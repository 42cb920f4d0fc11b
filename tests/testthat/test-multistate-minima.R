# A multi-state network whose starts reach several minima: its state probabilities and their
# standard errors are the mixture of the fits at each minimum (the law of total variance over
# the minima's shares), the combination rule on a fixture, and a fit whose starts all reach
# one minimum keeps the one-minimum limits.

test_that("the mixture of minima combines estimates and variances by total variance", {
  fits <- list(c(0.2, 0.5), c(0.4, 0.3))
  ses <- list(c(0.05, 0.1), c(0.03, 0.02))
  got <- quillex:::qx_mixture_moments(fits, ses, c(0.75, 0.25))
  # 0.75 (0.05^2 + 0.05^2) + 0.25 (0.03^2 + 0.15^2) and 0.75 (0.1^2 + 0.05^2) +
  # 0.25 (0.02^2 + 0.15^2)
  expect_equal(got$fit, c(0.25, 0.45))
  expect_equal(got$se, sqrt(c(0.0096, 0.0151)))
  expect_null(quillex:::qx_mixture_moments(fits, NULL, c(0.5, 0.5))$se)
  expect_identical(quillex:::qx_mixture_moments(fits[1], ses[1], 1), list(fit = fits[[1]], se = ses[[1]]))
})

test_that("a network's limits are the mixture of the fits at its distinct minima", {
  d <- ms_data(n = 150, design = "competing", seed = 1)
  f <- Surv(time, event) ~ x1 + x2
  fit <- qx_ph(f, data = d, id = id, hidden = 2, decay = 0.01, seed = 1, restarts = 6,
               hessian = TRUE)
  minima <- fit$minima
  expect_gt(length(minima$share), 2L)
  # each minimum refitted alone from its weights: a fit that stays there (within the
  # minimiser's tolerance), with its own baseline, Hessian and sandwich
  weights <- c(list(fit$weights), lapply(minima$members, `[[`, "weights"))
  alone <- lapply(weights, function(w)
    qx_ph(f, data = d, id = id, hidden = 2, decay = 0.01, restarts = 1, init = unname(w),
          hessian = TRUE))
  for (m in seq_along(alone)) expect_equal(alone[[m]]$weights, weights[[m]], tolerance = 1e-4)
  values <- vapply(alone, function(a) a$value, numeric(1))
  share <- minima$count * exp(-(values - values[1L]))
  expect_equal(minima$share, share / sum(share), tolerance = 1e-8)
  outputs <- vapply(alone, function(a) as.vector(scale(a$linear.predictors, scale = FALSE)),
                    double(2 * nrow(d)))
  expect_gt(min(dist(t(outputs), "maximum")), 0.01)

  new <- data.frame(x1 = c(-1, 0.5), x2 = c(0, 1))
  times <- c(0.5, 1.5, 3)
  got <- predict(fit, new, type = "pstate", times = times, se.fit = TRUE)
  each <- lapply(alone, predict, newdata = new, type = "pstate", times = times, se.fit = TRUE)
  mean <- Reduce(`+`, Map(function(e, s) s * e$fit, each, minima$share))
  var <- Reduce(`+`, Map(function(e, s) s * (e$se.fit^2 + (e$fit - mean)^2), each, minima$share))
  expect_equal(got$fit, mean, tolerance = 1e-4)
  expect_equal(got$se.fit, sqrt(var), tolerance = 1e-4)
  # the spread between minima widens the limits beyond the best minimum's own
  expect_gt(max(got$se.fit - each[[1L]]$se.fit), 1e-3)

  s <- survfit(fit, newdata = new)
  at <- findInterval(times, s$time)
  expect_equal(unname(s$pstate[at, , ]), unname(aperm(got$fit, c(2, 1, 3))), tolerance = 1e-12)
  expect_equal(unname(s$std.err[at, , ]), unname(aperm(got$se.fit, c(2, 1, 3))), tolerance = 1e-12)
  expect_equal(s$cumhaz, Reduce(`+`, Map(function(a, sh) sh * survfit(a, newdata = new)$cumhaz,
                                          alone, minima$share)), tolerance = 1e-4)
  risk <- riskRegression::predictRisk(fit, new, times = times, cause = "death")
  expect_equal(unname(risk), unname(got$fit[, , "death"]), tolerance = 1e-12)

  # an average over rows and a contrast: the mixture of each minimum's
  effect <- qx_effect(fit, "x2", at = 0:1, data = d, type = "cif", cause = "ill", times = 1.5)
  single <- lapply(alone, qx_effect, term = "x2", at = 0:1, data = d, type = "cif",
                   cause = "ill", times = 1.5)
  moments <- quillex:::qx_mixture_moments(lapply(single, `[[`, "fit"),
                                          lapply(single, `[[`, "se.fit"), minima$share)
  expect_equal(effect$fit, moments$fit, tolerance = 1e-4)
  expect_equal(effect$se.fit, moments$se, tolerance = 1e-4)
})

test_that("starts that all reach one minimum keep that minimum's delta-method limits", {
  skip_if_not_installed("numDeriv")
  d <- ms_data(n = 50, design = "illness", late = TRUE, seed = 5)
  fit <- qx_ph(Surv(start, stop, event) ~ x1 + x2, data = d, id = id, ties = "breslow",
               hidden = 2, decay = 0.1, seed = 1, restarts = 5, hessian = TRUE,
               timefix = FALSE)
  expect_equal(sum(fit$starts$values - min(fit$starts$values) < 1e-6), 5L)
  expect_null(fit$minima)
  new <- data.frame(x1 = c(-0.5, 1), x2 = c(0, 1))
  oracle <- ms_delta_oracle(fit, d, new, c(0.5, 1.5), 2L)
  got <- predict(fit, new, type = "pstate", times = c(0.5, 1.5), se.fit = TRUE)
  expect_lt(max(abs(as.vector(aperm(got$se.fit, c(2, 1, 3))) - oracle$se)), 1e-6)
})

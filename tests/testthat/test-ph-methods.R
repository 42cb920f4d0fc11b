# What a fit shows and reports: the printed lines, the minimiser's trace, the summary's
# tables, logLik's degrees of freedom, and fits that did not converge, which must say so
# instead of showing standard errors.

m_data <- lung_distinct()
m_model <- Surv(time, status) ~ age + sex + wt.loss

test_that("a network prints its size, data, starts and log partial likelihoods", {
  fit <- qx_ph(m_model, data = m_data, hidden = 2, decay = 0.1, restarts = 2, seed = 4)
  out <- capture.output(print(fit))
  first <- which(startsWith(out, "Proportional"))
  expect_identical(out[first + 0:2], c(
    "Proportional-hazards network: 3 inputs, 2 hidden units, skip connections (14 weights)",
    "n = 213, events = 151, decay 0.1, best of 2 starts (seed 4); converged",
    sprintf("log partial likelihood %.1f (null model %.1f)", fit$loglik[2], fit$loglik[1])))
  tv <- qx_ph(m_model, data = m_data, hidden = 1, decay = 0.1, seed = 4,
              time_varying = TRUE, times = 5)
  out <- capture.output(print(tv))
  first <- which(startsWith(out, "Time-varying"))
  expect_identical(out[first + 0:1], c(
    "Time-varying proportional-hazards network: 4 inputs, 1 hidden unit, skip connections (11 weights)",
    "time is the last input, at 5 time points"))
  # free weights: all but the output bias, and in a time-varying model its time skip weight
  expect_identical(attr(logLik(fit), "df"), 13L)
  expect_identical(attr(logLik(tv), "df"), 9L)
  expect_identical(names(coef(tv)), setdiff(tv$network$names, c("bias->out", "(time)->out")))
  expect_equal(AIC(fit), -2 * fit$loglik[2] + 2 * 13)
  expect_identical(nobs(fit), 151L)
  expect_equal(BIC(fit), -2 * fit$loglik[2] + log(151) * 13)
})

test_that("summary of a model without hidden units has coxph's columns and tests", {
  fit <- qx_ph(m_model, data = m_data)
  ref <- coxph(m_model, data = m_data)
  s <- summary(fit)
  expect_identical(colnames(s$coefficients),
                   c("coef", "exp(coef)", "se(coef)", "z", "Pr(>|z|)"))
  expect_identical(colnames(s$conf.int), colnames(summary(ref)$conf.int))
  expect_equal(s$conf.int, summary(ref)$conf.int, tolerance = 1e-3)
  expect_equal(s$coefficients[, "Pr(>|z|)"], summary(ref)$coefficients[, "Pr(>|z|)"],
               tolerance = 1e-3)
  expect_equal(s$logtest, summary(ref)$logtest, tolerance = 1e-5)
  out <- capture.output(print(s))
  expect_true("  n= 213, number of events= 151" %in% out)
  expect_match(out, "^Likelihood ratio test= [0-9.]+  on 3 df,   p=", all = FALSE)
})

test_that("trace prints the minimiser's lines; without it a fit prints nothing", {
  out <- capture.output(fit <- qx_ph(m_model, data = m_data, trace = TRUE))
  expect_match(out[1], "^initial  value [0-9.]+ $")
  expect_match(out[length(out) - 1], "^final  value [0-9.]+ $")
  expect_identical(out[length(out)], "converged")
  expect_silent(qx_ph(m_model, data = m_data))
})

test_that("a fit stopped at its iteration limit warns and shows no standard errors", {
  expect_warning(fit <- qx_ph(m_model, data = m_data, hidden = 2, seed = 1, maxit = 3),
                 "the minimiser stopped at its iteration limit (maxit = 3); increase maxit",
                 fixed = TRUE)
  expect_false(fit$convergence$converged)
  expect_true(fit$convergence$limit_reached)
  expect_warning(out <- capture.output(print(fit)), "iteration limit", fixed = TRUE)
  expect_true("Warning: the fit did not converge; standard errors are not shown." %in% out)
  expect_warning(lin <- qx_ph(m_model, data = m_data, maxit = 2), "iteration limit")
  expect_warning(out <- capture.output(print(lin)), "iteration limit")
  expect_false(any(grepl("se(coef)", out, fixed = TRUE)))
  expect_warning(s <- summary(lin), NA)
  expect_warning(out <- capture.output(print(s)), "iteration limit")
  expect_false(any(grepl("se(coef)", out, fixed = TRUE)))
})

test_that("collinear inputs: the later one is aliased (NA), the Hessian of the rest is fine", {
  d <- m_data
  d$neg_age <- -d$age
  expect_silent(fit <- qx_ph(Surv(time, status) ~ age + neg_age + sex, data = d))
  expect_true(fit$hessian_pd)
  expect_true(is.na(coef(fit)[["neg_age"]]))
  v <- expect_silent(vcov(fit))
  expect_true(all(v["neg_age", ] == 0))
  expect_false(anyNA(summary(fit)$coefficients[c("age", "sex"), "se(coef)"]))
})

test_that("a linear qx_ph fit without its Hessian holds none and says so", {
  # the element stays, NULL, so that fit$hessian does not match fit$hessian_pd
  fit <- qx_ph(Surv(time, status) ~ age + sex, data = survival::lung, hessian = FALSE)
  expect_true("hessian" %in% names(fit))
  expect_null(fit$hessian)
  expect_error(vcov(fit), "the fit has no Hessian; refit with hessian = TRUE for vcov()",
               fixed = TRUE)
})

# What an event-time fit shows and reports: the printed lines of a network, the minimiser's
# trace, logLik's degrees of freedom, reproducible seeds and starting weights, and fits that
# did not converge, which must say so instead of showing standard errors.

mt_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
mt_model <- Surv(time, status) ~ age + sex + ph.ecog

test_that("a network prints its distribution, size, data, starts and likelihoods", {
  net <- qx_surv(mt_model, data = mt_data, dist = "weibull", hidden = 2, decay = 0.1,
                 restarts = 2, seed = 4)
  out <- capture.output(print(net))
  first <- which(startsWith(out, "Event-time"))
  expect_identical(out[first + 0:1], c(
    "Event-time network (Weibull distribution): 3 inputs, 2 hidden units, skip connections (14 weights)",
    "n = 227, events = 164, decay 0.1, best of 2 starts (seed 4); converged"))
  expect_true(sprintf("Scale= %s", format(net$scale, digits = 4)) %in% out)
  expect_true(sprintf("Loglik(model)= %.1f   Loglik(intercept only)= %.1f", net$loglik[2],
                      net$loglik[1]) %in% out)
  expect_match(out, "^\tChisq= [0-9.]+ on 13 degrees of freedom, p= ", all = FALSE)
  # 14 weights and the scale; the intercept-only model has the output bias and the scale
  expect_identical(attr(logLik(net), "df"), 15L)
  expect_equal(AIC(net), -2 * net$loglik[2] + 2 * 15)
  expect_equal(BIC(net), -2 * net$loglik[2] + log(227) * 15)
  expect_identical(names(coef(net)), net$network$names)
  expect_error(vcov(net), "the fit has no Hessian; refit with hessian = TRUE for vcov()",
               fixed = TRUE)
  expect_identical(rownames(vcov(update(net, hessian = TRUE)))[15], "Log(scale)")
  shapes <- list(exponential = 14L, hazard = 17L, lognormal_scale = 20L)
  for (dist in names(shapes)) {
    other <- if (dist == "hazard")
      qx_surv(mt_model, data = mt_data, dist = dist, hidden = 2, decay = 0.1, seed = 4,
              grid = 5)
    else qx_surv(mt_model, data = mt_data, dist = dist, hidden = 2, decay = 0.1, seed = 4)
    expect_identical(attr(logLik(other), "df"), shapes[[dist]], label = dist)
  }
})

test_that("the same seed gives the same fit, and a fit's weights restart where it ended", {
  net <- qx_surv(mt_model, data = mt_data, dist = "loglogistic", hidden = 2, decay = 0.1,
                 restarts = 2, seed = 8)
  again <- qx_surv(mt_model, data = mt_data, dist = "loglogistic", hidden = 2, decay = 0.1,
                   restarts = 2, seed = 8)
  expect_identical(again$params, net$params)
  other <- qx_surv(mt_model, data = mt_data, dist = "loglogistic", hidden = 2, decay = 0.1,
                   restarts = 2, seed = 9)
  expect_false(identical(other$params, net$params))
  from <- qx_surv(mt_model, data = mt_data, dist = "loglogistic", hidden = 2, decay = 0.1,
                  init = net$weights)
  expect_lt(abs(from$value - net$value), 1e-6 * abs(net$value))
})

test_that("trace prints the minimiser's lines; without it a fit prints nothing", {
  out <- capture.output(fit <- qx_surv(mt_model, data = mt_data, trace = TRUE))
  expect_match(out[1], "^initial  value [0-9.]+ $")
  expect_match(out[length(out) - 1], "^final  value [0-9.]+ $")
  expect_identical(out[length(out)], "converged")
  expect_silent(qx_surv(mt_model, data = mt_data))
})

test_that("a fit stopped at its iteration limit warns and shows no standard errors", {
  expect_warning(fit <- qx_surv(mt_model, data = mt_data, dist = "lognormal", maxit = 2),
                 "qx_surv: the minimiser stopped at its iteration limit (maxit = 2); increase maxit",
                 fixed = TRUE)
  expect_false(fit$convergence$converged)
  expect_warning(out <- capture.output(print(fit)), "iteration limit", fixed = TRUE)
  expect_true("Warning: the fit did not converge; standard errors are not shown." %in% out)
  expect_warning(s <- summary(fit), NA)
  expect_true(all(is.na(s$table[, "Std. Error"])))
  expect_warning(out <- capture.output(print(s)), "iteration limit")
  expect_false(any(grepl("Std. Error", out, fixed = TRUE)))
})

test_that("collinear inputs: the later one is aliased (NA), the Hessian of the rest is fine", {
  d <- mt_data
  d$neg_age <- -2 * d$age
  expect_silent(fit <- qx_surv(Surv(time, status) ~ age + neg_age + sex, data = d))
  expect_true(fit$hessian_pd)
  expect_true(is.na(coef(fit)[["neg_age"]]))
  v <- expect_silent(vcov(fit))
  expect_true(all(v["neg_age", ] == 0))
  expect_false(anyNA(v))
})

test_that("concordance of new cases ranks them by the predicted risk", {
  fit <- qx_surv(mt_model, data = mt_data, dist = "lognormal")
  ref <- survreg(mt_model, data = mt_data, dist = "lognormal")
  new <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "inst")])
  new <- new[new$inst > 10, ]
  expect_equal(concordance(fit, newdata = new)$concordance,
               concordance(ref, newdata = new)$concordance, tolerance = 1e-6)
  haz <- qx_surv(mt_model, data = mt_data, dist = "hazard", grid = 5)
  risk <- predict(haz, newdata = new, type = "cumhaz", times = median(mt_data$time))[, 1]
  expect_equal(concordance(haz, newdata = new)$concordance,
               concordance(Surv(time, status) ~ risk, data = cbind(new, risk = risk),
                           reverse = TRUE)$concordance)
})

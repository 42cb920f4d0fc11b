# Standard errors and confidence limits of qx_surv predictions: survreg's for linear fits
# (lp, response, quantiles), and for survival, cumulative hazard and hazard the delta method
# against central differences of the prediction in the parameters (weights and theta).

us_data <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")])
us_new <- us_data[c(1, 5, 30, 100), ]
us_formula <- Surv(time, status) ~ age + sex + ph.ecog

test_that("linear fits give predict.survreg's standard errors", {
  for (dist in c("weibull", "lognormal", "loglogistic", "exponential")) {
    fit <- qx_surv(us_formula, data = us_data, dist = dist)
    ref <- survreg(us_formula, data = us_data, dist = dist)
    for (type in c("lp", "response", "quantile", "uquantile")) {
      ours <- predict(fit, us_new, type = type, p = c(0.1, 0.5, 0.9), se.fit = TRUE)
      theirs <- predict(ref, us_new, type = type, p = c(0.1, 0.5, 0.9), se.fit = TRUE)
      expect_equal(ours$se.fit, theirs$se.fit, tolerance = 1e-6, label = paste(dist, type),
                   check.attributes = FALSE)
      expect_identical(dim(ours$se.fit), dim(ours$fit))
    }
    own <- predict(fit, se.fit = TRUE)
    expect_equal(own$se.fit, predict(ref, type = "lp", se.fit = TRUE)$se.fit, tolerance = 1e-6)
    med <- predict(fit, us_new, type = "median", se.fit = TRUE)
    expect_equal(unname(med$se.fit),
                 unname(predict(ref, us_new, type = "quantile", p = 0.5, se.fit = TRUE)$se.fit),
                 tolerance = 1e-6)
  }
})

test_that("curves' standard errors are the delta method in the weights and theta", {
  times <- c(0, 100, 400)
  for (dist in c("weibull", "lognormal", "loglogistic", "exponential")) {
    fit <- qx_surv(us_formula, data = us_data, dist = dist, hidden = 2, decay = 0.1,
                   seed = 1, hessian = TRUE)
    V <- quillex:::qx_param_vcov(fit)
    at <- function(p) {
      f <- fit
      f$params[] <- p
      f$weights[] <- p[seq_along(f$weights)]
      if (!is.null(f$theta)) f$theta <- p[length(p)]
      f
    }
    for (type in c("cumhaz", "hazard")) {
      value <- function(p) c(predict(at(p), us_new, type = type, times = times[-1]))
      if (type == "hazard") value <- function(p)
        c(log(predict(at(p), us_new, type = type, times = times[-1])))
      p0 <- fit$params
      G <- sapply(seq_along(p0), function(k) {
        e <- replace(double(length(p0)), k, 1e-2)
        (value(p0 + e) - value(p0 - e)) / 2e-2
      })
      se_num <- sqrt(rowSums((G %*% V) * G))
      pred <- predict(fit, us_new, type = type, times = times, se.fit = TRUE)
      se <- if (type == "hazard") c(pred$se.fit[, -1] / pred$fit[, -1]) else c(pred$se.fit[, -1])
      expect_equal(se, se_num, tolerance = 1e-2, label = paste(dist, type))
      expect_identical(dimnames(pred$se.fit), dimnames(pred$fit))
    }
    s <- predict(fit, us_new, type = "survival", times = times, se.fit = TRUE)
    cumhaz <- predict(fit, us_new, type = "cumhaz", times = times, se.fit = TRUE)
    expect_equal(s$se.fit, s$fit * cumhaz$se.fit)
    expect_true(all(s$se.fit[, 1] == 0))
    # the curves carry those standard errors and the limits they give
    curves <- survfit(fit, newdata = us_new, conf.type = "log-log")
    k <- match(c(5, 11), curves$time)
    expect_equal(curves$std.err[k, ],
                 t(predict(fit, us_new, type = "cumhaz", times = c(5, 11), se.fit = TRUE)$se.fit),
                 check.attributes = FALSE)
    expect_true(all(curves$lower <= curves$surv & curves$surv <= curves$upper, na.rm = TRUE))
  }
})

test_that("limits of the linear Weibull curves follow the conf.type transforms", {
  fit <- qx_surv(us_formula, data = us_data, dist = "weibull")
  z <- qnorm(0.95)
  for (type in c("log", "log-log", "plain")) {
    curves <- survfit(fit, newdata = us_new, conf.int = 0.9, conf.type = type)
    S <- curves$surv
    se <- curves$std.err
    H <- -log(S)
    expected <- switch(type,
      log = list(S * exp(-z * se), pmin(S * exp(z * se), 1)),
      "log-log" = list(exp(-H * exp(z * se / H)), exp(-H * exp(-z * se / H))),
      plain = list(pmax(S - z * se * S, 0), pmin(S + z * se * S, 1)))
    expect_equal(curves$lower, expected[[1]], label = type)
    expect_equal(curves$upper, expected[[2]], label = type)
    expect_identical(curves$conf.int, 0.9)
  }
  hazard <- qx_surv(us_formula, data = us_data, dist = "hazard", decay = 0.01)
  expect_true(all(is.na(survfit(hazard, newdata = us_new)$lower)))
  expect_error(predict(hazard, us_new, type = "survival", times = 100, se.fit = TRUE),
               "not available for dist = \"hazard\"")
})

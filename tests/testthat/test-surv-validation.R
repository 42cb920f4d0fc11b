# Bad input to qx_surv and its methods stops in R with a message the user can act on, before
# anything reaches the core. One table: what was given, and the complete message it must give.

sv_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
sv_data$w <- 1
sv_data$w_neg <- ifelse(seq_len(nrow(sv_data)) %in% c(3, 8), -1, 1)
sv_data$w_na <- ifelse(seq_len(nrow(sv_data)) == 5, NA, 1)
sv_data$zero <- ifelse(seq_len(nrow(sv_data)) == 4, 0, sv_data$time)
sv_data$negative <- ifelse(seq_len(nrow(sv_data)) %in% c(4, 9), -sv_data$time, sv_data$time)
sv_fit <- qx_surv(Surv(time, status) ~ age + sex, data = sv_data)
sv_haz <- qx_surv(Surv(time, status) ~ age + sex, data = sv_data, dist = "hazard", grid = 4)

surv_bad_input <- list(
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, dist = "gamma")),
       "'dist' must be one of \"exponential\", \"weibull\", \"lognormal\", \"loglogistic\", \"hazard\", \"lognormal_scale\", not \"gamma\""),
  list(quote(qx_surv(time ~ age, data = sv_data)),
       "the response must be a survival object, as in Surv(time, status) ~ x"),
  list(quote(qx_surv(Surv(zero, status) ~ age, data = sv_data, dist = "weibull")),
       "dist = \"weibull\" takes the logarithm of the survival times, which must be positive; 1 row has a time of 0 or less"),
  list(quote(qx_surv(Surv(negative, status) ~ age, data = sv_data, dist = "lognormal_scale")),
       "dist = \"lognormal_scale\" takes the logarithm of the survival times, which must be positive; 2 rows have a time of 0 or less"),
  list(quote(qx_surv(Surv(negative, status) ~ age, data = sv_data, dist = "exponential")),
       "survival times must not be negative; 2 rows have a time below 0"),
  list(quote(qx_surv(Surv(time, status * 0) ~ age, data = sv_data)),
       "there are no events in the data: the likelihood has no maximum"),
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, dist = "hazard", grid = 0)),
       "'grid' must be a whole number of at least 1, not 0"),
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, dist = "hazard", grid = 2.5)),
       "'grid' must be a whole number of at least 1, not 2.5"),
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, grid = 10)),
       "'grid' applies only to dist = \"hazard\"; drop it"),
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, weights = w_neg)),
       "'weights' must not be negative; 2 rows have a negative weight"),
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, weights = w * 0)),
       "every case weight is 0; give at least one positive weight"),
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, weights = w_na,
                     na.action = na.pass)),
       "'weights' must be finite numbers, one per row of the data"),
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, hidden = -1)),
       "'hidden' must be a whole number of at least 0, not -1"),
  list(quote(qx_surv(Surv(time, status) ~ age, data = sv_data, init = 1:3)),
       "'init' must hold 2 finite starting weights (one per weight of the network, in the order of fit$weights), not a integer of length 3"),
  list(quote(predict(sv_fit, type = "survival")),
       "give the times at which type = \"survival\" is wanted (times = ...)"),
  list(quote(predict(sv_fit, type = "hazard", times = c(10, -1))),
       "'times' must be a vector of non-negative numbers"),
  list(quote(predict(sv_fit, type = "quantile", p = c(0.5, 1))),
       "'p' must be a vector of probabilities between 0 and 1 (exclusive)"),
  list(quote(predict(sv_haz, type = "lp")),
       "type = \"lp\" is not available for dist = \"hazard\"; use type = \"survival\", \"cumhaz\" or \"hazard\""),
  list(quote(predict(sv_haz, type = "median")),
       "type = \"median\" is not available for dist = \"hazard\"; use type = \"survival\", \"cumhaz\" or \"hazard\""),
  list(quote(predict(sv_fit, newdata = data.frame(age = 60))),
       "newdata lacks the variable 'sex' used by the model"),
  list(quote(vcov(qx_surv(Surv(time, status) ~ age, data = sv_data, hessian = FALSE))),
       "the fit has no Hessian; refit with hessian = TRUE for vcov()")
)

test_that("bad input to qx_surv stops with a message that says what to do", {
  for (case in surv_bad_input) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("rows with a missing weight are dropped by na.omit, zero weights kept", {
  fit <- qx_surv(Surv(time, status) ~ age + sex, data = sv_data, weights = w_na)
  expect_identical(fit$n, nrow(sv_data) - 1L)
  expect_identical(as.integer(fit$na.action), 5L)
  zero <- sv_data
  zero$w[1:10] <- 0
  weighted <- qx_surv(Surv(time, status) ~ age + sex, data = zero, weights = w)
  dropped <- qx_surv(Surv(time, status) ~ age + sex, data = zero[-(1:10), ])
  expect_equal(coef(weighted), coef(dropped), tolerance = 1e-6)
  expect_equal(logLik(weighted), logLik(dropped), tolerance = 1e-9, check.attributes = FALSE)
})

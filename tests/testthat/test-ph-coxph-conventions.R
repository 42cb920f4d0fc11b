# coxph's conventions where a plain fit would differ: times within rounding of each other are
# one time (timefix), a stratum of one level is one stratum, coefficients the data do not
# identify are NA, and the formula terms and arguments not fitted are refused by name.

cc_lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])

test_that("times within rounding of each other are tied, as coxph's timefix makes them", {
  d <- data.frame(time = c(0.1 + 0.2, 0.3, 0.5, 0.7, 0.3, 1), status = c(1, 1, 1, 0, 1, 1),
                  x = c(1, 0, 2, 1, 0, 3))
  for (timefix in c(TRUE, FALSE)) {
    ours <- qx_ph(Surv(time, status) ~ x, d, timefix = timefix)
    theirs <- coxph(Surv(time, status) ~ x, d, timefix = timefix)
    expect_equal(ours$loglik, theirs$loglik, tolerance = 1e-8)
    expect_equal(unname(coef(ours)), unname(coef(theirs)), tolerance = 1e-6)
  }
  expect_gt(abs(diff(c(qx_ph(Surv(time, status) ~ x, d)$loglik[2],
                       qx_ph(Surv(time, status) ~ x, d, timefix = FALSE)$loglik[2]))), 0.01)
})

test_that("the timefix of the response is survival's aeqSurv, to the last bit", {
  e <- sqrt(.Machine$double.eps)
  set.seed(2)
  t <- round(rexp(400) * 100, 1) * (1 + sample(c(0, 0.5, 2), 400, TRUE) * e)
  status <- rbinom(400, 1, 0.5)
  cases <- list(
    right = Surv(t, status),
    apart = Surv(c(3, 1, 2), c(1, 0, 1)),
    absolute = Surv(c(1e-9, 2e-9, 5, 5 + 1e-9), c(1, 0, 1, 1)),
    counting = Surv(t / 2, t + 1 + 1e-9 * (seq_along(t) %% 3), status),
    multistate = Surv(t, factor(sample(0:2, 400, TRUE))),
    missing = Surv(c(1, NA, 1 + e / 2), c(1, 1, 0)))
  for (name in names(cases))
    expect_identical(quillex:::qx_timefix(cases[[name]]), aeqSurv(cases[[name]]), info = name)
  closed <- Surv(c(1, 1), c(1 + e / 4, 3), c(1, 0))
  expect_error(quillex:::qx_timefix(closed), "effective length 0")
})

test_that("a stratum of one level fits as coxph fits it", {
  ours <- qx_ph(Surv(time, status) ~ age + ph.ecog + strata(sex), cc_lung, subset = sex == 1)
  theirs <- coxph(Surv(time, status) ~ age + ph.ecog + strata(sex), cc_lung, subset = sex == 1)
  expect_equal(ours$loglik, theirs$loglik, tolerance = 1e-8)
  expect_equal(unname(coef(ours)), unname(coef(theirs)), tolerance = 1e-6)
  expect_equal(survfit(ours, newdata = cc_lung[cc_lung$sex == 1, ][1:2, ])$surv,
               survfit(theirs, newdata = cc_lung[cc_lung$sex == 1, ][1:2, ])$surv,
               tolerance = 1e-6, ignore_attr = TRUE)
})

test_that("coefficients the data do not identify are NA, as coxph reports them", {
  within <- transform(cc_lung, sx = sex * 2 + 1)
  first <- min(cc_lung$time[cc_lung$status == 2])
  unseen <- rbind(transform(cc_lung, z = 0),
                  data.frame(time = first / 2, status = 1, age = 60, sex = 1, ph.ecog = 1,
                             z = 1))
  cases <- list(
    list(Surv(time, status) ~ age + sx + ph.ecog + strata(sex), within),
    list(Surv(time, status) ~ age + z + ph.ecog, unseen))
  for (case in cases) {
    ours <- expect_silent(qx_ph(case[[1]], case[[2]]))
    theirs <- coxph(case[[1]], case[[2]])
    expect_identical(is.na(coef(ours)), is.na(coef(theirs)))
    expect_equal(coef(ours), coef(theirs), tolerance = 1e-6)
    expect_equal(unname(vcov(ours)), unname(vcov(theirs)), tolerance = 1e-6)
    expect_equal(ours$loglik, theirs$loglik, tolerance = 1e-8)
  }
  # a coefficient running off to infinity is identified: coxph's warning, not NA
  set.seed(1)
  mono <- data.frame(time = 1:40, status = as.integer(seq_len(40) %% 3 != 2),
                     x = rep(1:0, each = 20), z = rnorm(40))
  expect_warning(fit <- qx_ph(Surv(time, status) ~ x + z, mono), "may be infinite")
  expect_false(anyNA(coef(fit)))
})

test_that("terms and arguments that are not fitted are refused with what to use instead", {
  refused <- list(
    list(quote(qx_ph(Surv(time, status) ~ ridge(age, ph.ecog, theta = 100), cc_lung)),
         "ridge() terms are not supported; weight decay shrinks the coefficients"),
    list(quote(qx_surv(Surv(time, status) ~ ridge(age, theta = 1), cc_lung)),
         "ridge() terms are not supported; weight decay"),
    list(quote(qx_ph(Surv(time, status) ~ pspline(age), cc_lung)),
         "pspline() terms are not supported; for a smooth effect use a spline basis, as in splines::ns(x, df = 4)"),
    list(quote(qx_ph(Surv(time, status) ~ age + frailty(sex), cc_lung)),
         "frailty() terms are not supported; for clustered rows use a cluster() term"),
    list(quote(qx_ph(Surv(time, status) ~ tt(age), cc_lung)),
         "tt() terms are not supported; for a risk that changes over follow-up use time_varying = TRUE"),
    list(quote(qx_ph(Surv(time, status) ~ age, cc_lung, tt = function(x, t, ...) x * t)),
         "the 'tt' argument (time-transformed covariates) is not supported"),
    list(quote(qx_ph(Surv(time, status) ~ age, cc_lung, ties = "exact")),
         "ties = \"exact\" (the exact partial likelihood) is not supported; use ties = \"efron\""))
  for (case in refused)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse1(case[[1]]))
})

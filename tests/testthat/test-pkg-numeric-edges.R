# Input at the numeric edges: counts beyond an integer, settings, times and weights beyond
# single precision, a one-point time grid, newdata far from the fit, numbers for factors and
# empty newdata. Each stops with a message naming the argument (or gives the right answer),
# never "NA/NaN/Inf in foreign function call".

ve_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
ve_with <- function(column, value, rows = 1L, data = ve_data) {
  data[[column]][rows] <- value
  data
}
ve_weighted <- function(value) cbind(ve_data, w = replace(rep(1, nrow(ve_data)), 1L, value))
ve_ph <- qx_ph(Surv(time, status) ~ age + sex, data = ve_data)
ve_surv <- qx_surv(Surv(time, status) ~ age + sex, data = ve_data)
ve_fit <- qx_fit(time ~ age + sex, data = ve_data)
ve_tv <- suppressWarnings(qx_ph(Surv(time, status) ~ age + sex, data = ve_data, hidden = 1,
                                time_varying = TRUE, times = 5, maxit = 20, seed = 1))

test_that("settings, times and weights beyond what the core holds stop naming them", {
  one_event_time <- transform(ve_data, time = ifelse(status == 2, 100, time + 200))
  far <- data.frame(age = 1e40, sex = 1)
  cases <- list(
    list(quote(qx_ph(Surv(time, status) ~ age, data = ve_data, maxit = 3e9)),
         "'maxit' must be a whole number of at most 2147483647"),
    list(quote(qx_surv(Surv(time, status) ~ age, data = ve_data, seed = 2^31)),
         "'seed' must be a whole number of at most 2147483647"),
    list(quote(qx_ph(Surv(time, status) ~ age, data = ve_data, hidden = 1e12)),
         "'hidden' must be a whole number of at most"),
    list(quote(qx_ph(Surv(time, status) ~ age, data = ve_data, decay = 1e40)),
         "'decay' must be at most 3.4e\\+38"),
    list(quote(qx_surv(Surv(time, status) ~ age, data = ve_data, decay = 1e40)),
         "'decay' must be at most 3.4e\\+38"),
    list(quote(qx_fit(time ~ age, data = ve_data, decay = 1e40)),
         "'decay' must be at most 3.4e\\+38"),
    list(quote(qx_surv(Surv(time, status) ~ age, data = ve_with("time", 1e300))),
         "the survival times must be 0 or between .* not 1e\\+300"),
    list(quote(qx_surv(Surv(time, status) ~ age, data = ve_with("time", 1e-300))),
         "the survival times must be 0 or between .* not 1e-300"),
    list(quote(qx_surv(Surv(time, status) ~ age, data = ve_with("time", 1e-310),
                       dist = "hazard")),
         "the survival times must be 0 or between .* not 1e-310"),
    list(quote(qx_surv(Surv(time, status) ~ age, data = ve_weighted(1e40), weights = w)),
         "'weights' must be 0 or between .* not 1e\\+40"),
    list(quote(qx_surv(Surv(time, status) ~ age, data = ve_weighted(1e300), weights = w)),
         "'weights' must be 0 or between .* not 1e\\+300"),
    list(quote(qx_fit(time ~ age, data = ve_weighted(1e-310), weights = w)),
         "'weights' must be 0 or between .* not 1e-310"),
    list(quote(quillex:::qx_check_case_weights(c(1, 2), 3L)),
         "'weights' must be numbers, one per row of the data \\(3\\)"),
    list(quote(qx_ph(Surv(time, status) ~ age, data = one_event_time, hidden = 1,
                     time_varying = TRUE)),
         "'times': every event happens at the same time"),
    list(quote(predict(ve_ph, far)), "newdata holds values of covariate 'age' so far"),
    list(quote(predict(ve_surv, far, type = "lp")), "newdata holds values of covariate 'age'"),
    list(quote(predict(ve_fit, far)), "newdata holds values of covariate 'age'"),
    list(quote(concordance(ve_ph, newdata = ve_data[0, ])), "newdata has no row with the response"),
    list(quote(concordance(ve_tv, newdata = ve_data[0, ])), "newdata has no row with the response"),
    list(quote(concordance(ve_surv, newdata = ve_with("time", NA, 1:3, ve_data[1:3, ]))),
         "newdata has no row with the response"))
  for (case in cases) {
    err <- tryCatch({ eval(case[[1L]]); NULL }, error = function(e) conditionMessage(e))
    expect_match(err, case[[2L]], info = deparse1(case[[1L]]))
    expect_false(grepl("foreign function call", err), info = deparse1(case[[1L]]))
  }
  # a weight of exactly 0 and times of 0 for the hazard model stay allowed
  expect_s3_class(qx_fit(time ~ age, data = ve_weighted(0), weights = w), "qx_fit")
})

test_that("far but representable newdata gives limits, not NaN", {
  s <- predict(ve_ph, data.frame(age = c(1e30, -1e30), sex = 1), type = "survival",
               times = c(1, 5, 1000))
  first <- min(ve_data$time[ve_data$status == 2])
  expect_false(anyNA(s))
  expect_equal(unname(s[1L, ]), c(1, 0, 0))   # the first event is at 5
  expect_equal(first, 5)
  expect_equal(unname(s[2L, ]), c(1, 1, 1))
})

test_that("a number given for a factor is read as its level, and empty newdata is empty", {
  d <- transform(ve_data, sex = factor(sex, labels = c("1", "2")))
  fit <- qx_ph(Surv(time, status) ~ age + sex, data = d)
  expect_equal(predict(fit, data.frame(age = c(50, 60), sex = c(2, 1))),
               predict(fit, data.frame(age = c(50, 60), sex = factor(c("2", "1")))))
  expect_error(predict(fit, data.frame(age = 50, sex = 3)),
               "newdata has level '3' of factor 'sex' not seen in fitting")
  for (type in c("lp", "risk", "survival")) {
    out <- expect_silent(predict(ve_tv, ve_data[0, ], type = type, times = c(100, 300)))
    expect_identical(dim(out), c(0L, 2L), info = type)
  }
  expect_identical(dim(expect_silent(predict(ve_surv, ve_data[0, ], type = "survival",
                                             times = 100))), c(0L, 1L))
})

test_that("a covariate of scale 1e-150 is not constant (the constant-covariate rule)", {
  tiny <- transform(ve_data, x = age * 1e-150)
  fit <- qx_ph(Surv(time, status) ~ x + sex, data = tiny)
  expect_equal(unname(coef(fit)[["x"]]) * 1e-150, unname(coef(ve_ph)[["age"]]),
               tolerance = 1e-6)
  # a truly constant column of that size is still constant: NA, as coxph gives it
  flat <- qx_ph(Surv(time, status) ~ x + sex, data = transform(tiny, x = 1e-150))
  expect_true(is.na(coef(flat)[["x"]]))
})

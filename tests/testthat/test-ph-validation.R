# Bad input stops in R with a message the user can act on, before anything reaches the core.
# One table: what was given, and the complete message it must give.

v_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
v_data$ecog <- factor(v_data$ph.ecog)
v_fit <- qx_ph(Surv(time, status) ~ age + ecog, data = v_data)
v_net <- qx_ph(Surv(time, status) ~ age + ecog, data = v_data, hidden = 1, seed = 1)
v_lung <- survival::lung
v_lung$k <- 3
v_lung$start <- 0

bad_input <- list(
  # a constant covariate beside others gets NA (test-peers-aliased.R); alone it stops
  list(quote(qx_ph(Surv(time, status) ~ k, data = v_lung)),
       "covariate 'k' is constant in the data; remove it from the formula"),
  list(quote(qx_ph(time ~ age, data = v_data)),
       "the response must be a survival object, as in Surv(time, status) ~ x"),
  list(quote(qx_surv(Surv(start, time, status) ~ age, data = v_lung)),
       "the response must be right-, left- or interval-censored: Surv(time, status), Surv(time, status, type = \"left\") or Surv(L, R, type = \"interval2\"); counting-process and multi-state responses are not supported"),
  list(quote(qx_ph(Surv(time, time + 1, type = "interval2") ~ age, data = v_lung)),
       "the response must be right-censored, Surv(time, status), counting-process, Surv(start, stop, event), or multi-state, with a factor event; interval-censored responses are not supported"),
  list(quote(suppressWarnings(qx_ph(Surv(time, ifelse(seq_along(time) == 7, 3, status - 1)) ~ age,
                                    data = v_data))),
       "status must be 0/1 (censored/event), 1/2 or FALSE/TRUE, as Surv reads it; 1 row holds another value"),
  list(quote(qx_ph(Surv(time, status * 0) ~ age, data = v_data)),
       "there are no events in the data: the partial likelihood is empty"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, subset = age > 200)),
       "no rows left in the data (after subset and na.action)"),
  list(quote(qx_ph(Surv(time, status) ~ age + ph.ecog, data = v_lung, na.action = na.fail)),
       "missing values in object"),
  list(quote(qx_ph(Surv(time, status) ~ age + ph.ecog, data = v_lung, na.action = na.pass)),
       "missing values among the covariates; drop those rows with na.action = na.omit"),
  list(quote(qx_ph(Surv(time, status) ~ age + ph.ecog, data = v_lung, subset = is.na(ph.ecog))),
       "no rows left in the data (after subset and na.action)"),
  list(quote(qx_ph(Surv(ifelse(age > 75, Inf, time), status) ~ age, data = v_data)),
       "survival times must be finite"),
  list(quote(qx_surv(Surv(time, status) ~ age + strata(sex), data = v_data,
                      dist = "exponential")),
       "strata() gives each stratum its own scale, but dist = \"exponential\" has a fixed scale; drop strata() or use the stratum as a covariate"),
  list(quote(qx_surv(Surv(time, status) ~ age + offset(sex), data = v_data)),
       "offset() terms are not supported by this model; remove them from the formula"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, weights = rep(-1, nrow(v_data)))),
       "'weights' must not be negative"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, weights = ifelse(age > 70, Inf, 1))),
       "'weights' must be finite numbers, one per row of the data"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, weights = rep(0, nrow(v_data)))),
       "every case weight is 0; give at least one positive weight"),
  list(quote(qx_ph(Surv(time, status) ~ age + offset(log(age - 39)), data = v_data)),
       "the offset() term holds missing or infinite values; offsets must be finite"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, ties = "exact")),
       "ties = \"exact\" (the exact partial likelihood) is not supported; use ties = \"efron\" (the default), which approximates it closely, or \"breslow\""),
  list(quote(predict(qx_ph(Surv(time, status) ~ age + strata(sex), data = v_data),
                     newdata = data.frame(age = 50, sex = 7), type = "survival", times = 100)),
       "newdata has stratum 'sex=7' not seen in fitting"),
  list(quote(qx_ph(Surv(time, status) ~ 1, data = v_data)),
       "the formula has no covariates; give at least one input"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, hidden = -1)),
       "'hidden' must be a whole number of at least 0, not -1"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, hidden = 2.5)),
       "'hidden' must be a whole number of at least 0, not 2.5"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, hidden = "2")),
       "'hidden' must be a whole number of at least 0, not \"2\""),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, decay = -0.1)),
       "'decay' must be a single non-negative number, not -0.1"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, decay = c(0.1, 0.2))),
       "'decay' must be a single non-negative number, not a numeric of length 2"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, skip = FALSE)),
       "a network without hidden units needs skip = TRUE: the inputs reach the output only through skip connections"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, maxit = 0)),
       "'maxit' must be a whole number of at least 1, not 0"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, restarts = 0)),
       "'restarts' must be a whole number of at least 1, not 0"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, seed = -3)),
       "'seed' must be a whole number of at least 0, not -3"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, trace = NA)),
       "'trace' must be TRUE or FALSE, not NA"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, hessian = "yes")),
       "'hessian' must be TRUE or FALSE, not \"yes\""),
  list(quote(qx_ph(Surv(time, status) ~ age + sex, data = v_data, init = c(0, 1))),
       "'init' must hold 3 finite starting weights (one per weight of the network, in the order of fit$weights), not a numeric of length 2"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, times = 10)),
       "'times' applies only to time-varying models; set time_varying = TRUE or drop it"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, time_varying = TRUE)),
       "a time-varying model needs hidden units (hidden > 0): without them the time input cancels from the partial likelihood"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, hidden = 1, time_varying = TRUE,
                   times = 1)),
       "'times (a count of time points)' must be a whole number of at least 2, not 1"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, hidden = 1, time_varying = TRUE,
                   times = c(100, 500))),
       "the first time point (100) lies after the earliest event time (5); give a time point at or before every event"),
  list(quote(qx_ph(Surv(time, status) ~ age, data = v_data, hidden = 1, time_varying = TRUE,
                   times = c(1, NA))),
       "'times' must be a count of time points or a vector of finite time points"),
  list(quote(predict(v_fit, newdata = v_data[, c("time", "age")])),
       "newdata lacks the variable 'ecog' used by the model"),
  list(quote(predict(v_fit, newdata = data.frame(time = 1))),
       "newdata lacks the variables 'age', 'ecog' used by the model"),
  list(quote(predict(v_fit, newdata = data.frame(age = 60, ecog = "9"))),
       "newdata has level '9' of factor 'ecog' not seen in fitting"),
  list(quote(predict(v_fit, newdata = v_data, type = "cumhaz")),
       "give the times at which type = \"cumhaz\" is wanted (times = ...)"),
  list(quote(vcov(v_net)),
       "the fit has no Hessian; refit with hessian = TRUE for vcov()"),
  list(quote(survfit(v_fit, newdata = data.frame(age = 60, ecog = c("1", "5")))),
       "newdata has level '5' of factor 'ecog' not seen in fitting")
)

test_that("bad input stops with a message that says what to do", {
  for (case in bad_input) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("na.action is honoured: na.omit drops the incomplete rows and records them", {
  fit <- qx_ph(Surv(time, status) ~ age + ph.ecog, data = survival::lung)
  keep <- !is.na(survival::lung$ph.ecog)
  expect_identical(fit$n, sum(keep))
  expect_identical(as.integer(fit$na.action), which(!keep))
  again <- qx_ph(Surv(time, status) ~ age + ph.ecog, data = survival::lung[keep, ])
  expect_identical(fit$weights, again$weights)
})

test_that("every status coding that Surv reads gives the same fit", {
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex")])
  ref <- qx_ph(Surv(time, status) ~ age + sex, data = d)
  for (fit in list(qx_ph(Surv(time, status - 1) ~ age + sex, data = d),
                   qx_ph(Surv(time, status == 2) ~ age + sex, data = d))) {
    expect_identical(fit$weights, ref$weights)
    expect_identical(fit$nevent, sum(d$status == 2))
  }
})

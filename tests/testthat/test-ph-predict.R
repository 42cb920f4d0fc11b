# Predictions of fitted proportional-hazards networks hold together: survival is exp(-cumhaz)
# and never increases, survfit's curves are predict's, new data give what the same rows gave
# in the fit, and fits are reproducible from their seed.

pred_data <- lung_distinct()
pred_model <- Surv(time, status) ~ age + sex + ecog + wt.loss
pred_fits <- list(
  linear = qx_ph(pred_model, data = pred_data),
  network = qx_ph(pred_model, data = pred_data, hidden = 2, decay = 0.1, seed = 1),
  time_varying = qx_ph(pred_model, data = pred_data, hidden = 2, decay = 0.1, seed = 1,
                       time_varying = TRUE, times = 8))

for (name in names(pred_fits)) {
  test_that(paste("predictions of the", name, "fit are consistent"), {
    fit <- pred_fits[[name]]
    new <- pred_data[c(3, 11, 40, 41), ]
    at <- c(0, 30, 200, 200.5, 400, 1000)
    cumhaz <- predict(fit, newdata = new, type = "cumhaz", times = at)
    surv <- predict(fit, newdata = new, type = "survival", times = at)
    expect_identical(dim(surv), c(4L, length(at)))
    expect_equal(surv, exp(-cumhaz))
    expect_true(all(cumhaz[, 1] == 0))
    expect_true(all(t(apply(surv, 1, diff)) <= 0))
    expect_true(all(surv[, length(at)] < surv[, 2]))
    # survfit's curves are predict's at every time of the fit, and survival's summary reads them
    curves <- survfit(fit, newdata = new)
    expect_s3_class(curves, "survfit")
    expect_equal(as.vector(t(curves$surv)),
                 as.vector(predict(fit, newdata = new, type = "survival", times = curves$time)))
    expect_equal(as.vector(t(summary(curves, times = c(200, 400))$surv)),
                 as.vector(surv[, c(3, 5)]))
    # new data give what the same rows gave in the fit; risk is exp(lp)
    times_lp <- if (fit$time_varying) c(100, 500)
    lp_all <- if (fit$time_varying) predict(fit, type = "lp", times = times_lp)
              else predict(fit, type = "lp")
    lp_new <- if (fit$time_varying) predict(fit, newdata = new, type = "lp", times = times_lp)
              else predict(fit, newdata = new, type = "lp")
    expect_equal(as.vector(lp_new), as.vector(as.matrix(lp_all)[c(3, 11, 40, 41), ]))
    risk <- if (fit$time_varying) predict(fit, newdata = new, type = "risk", times = times_lp)
            else predict(fit, newdata = new, type = "risk")
    expect_equal(risk, exp(lp_new))
  })
}

test_that("a time-varying model's risk changes with time, an ordinary model's does not", {
  fit <- pred_fits$time_varying
  lp <- predict(fit, newdata = pred_data[1:5, ], type = "lp", times = fit$time_points)
  expect_gt(min(apply(lp, 1, sd)), 1e-3)
  # the network sees the last time point at or before each time, the first before the grid
  mid <- (fit$time_points[3] + fit$time_points[4]) / 2
  at <- predict(fit, newdata = pred_data[1:5, ], type = "lp",
                times = c(0, fit$time_points[3], mid))
  expect_equal(unname(at), unname(lp[, c(1, 3, 3)]))
})

test_that("rows with missing covariates get NA predictions, and na.exclude pads the fit's", {
  d <- na.omit(survival::lung[, c("time", "status", "age", "ph.ecog")])
  fit <- qx_ph(Surv(time, status) ~ age + ph.ecog, data = d)
  new <- d[1:3, ]
  new$ph.ecog[2] <- NA
  lp <- predict(fit, newdata = new, type = "lp")
  expect_true(is.na(lp[2]) && !anyNA(lp[-2]))
  expect_equal(lp[c(1, 3)], predict(fit, type = "lp")[c(1, 3)])
  excl <- qx_ph(Surv(time, status) ~ age + ph.ecog, data = survival::lung,
                na.action = na.exclude)
  expect_length(predict(excl, type = "lp"), nrow(survival::lung))
  expect_identical(unname(which(is.na(predict(excl, type = "lp")))),
                   which(is.na(survival::lung$ph.ecog)))
  expect_identical(excl$n, sum(!is.na(survival::lung$ph.ecog)))
})

test_that("the same seed gives the identical fit, and the session's random numbers are kept", {
  args <- list(pred_model, data = pred_data, hidden = 2, decay = 0.1, restarts = 3)
  set.seed(11)
  before <- .Random.seed
  a <- do.call(qx_ph, c(args, seed = 5))
  expect_identical(.Random.seed, before)
  b <- do.call(qx_ph, c(args, seed = 5))
  c <- do.call(qx_ph, c(args, seed = 6))
  expect_identical(a$weights, b$weights)
  expect_identical(a$starts, b$starts)
  expect_false(identical(a$starts$values, c$starts$values))
  expect_identical(a$seed, 5L)
  expect_equal(min(a$starts$values), a$starts$values[a$starts$best])
  # without a seed one is drawn from the session's stream: set.seed makes it reproducible
  set.seed(2)
  d <- do.call(qx_ph, args)
  set.seed(2)
  e <- do.call(qx_ph, args)
  expect_identical(d$weights, e$weights)
  expect_identical(d$seed, e$seed)
})

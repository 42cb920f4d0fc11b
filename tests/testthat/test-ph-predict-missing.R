# newdata with missing covariates: NA predictions, as predict.coxph gives them, however few
# rows (a single row's missing value reads as logical in R), and na.action as predict.coxph's.

test_that("a single row with a missing covariate predicts NA in every family", {
  h <- survival::heart
  row <- h[5, ]
  row$age <- NA
  ph <- qx_ph(Surv(start, stop, event) ~ age + transplant, data = h)
  expect_equal(unname(predict(ph, newdata = row)),
               unname(predict(coxph(Surv(start, stop, event) ~ age + transplant, data = h),
                              newdata = row)))
  expect_true(is.na(predict(ph, newdata = row, type = "survival", times = 100)))
  l <- lung
  l$sex <- factor(l$sex)
  surv <- qx_surv(Surv(time, status) ~ age + sex, data = l, dist = "weibull")
  fit <- qx_fit(wt.loss ~ age + sex, data = l)
  for (v in c("age", "sex")) {
    one <- l[1, ]
    one[[v]] <- NA
    expect_true(is.na(predict(surv, newdata = one)), info = v)
    expect_true(is.na(predict(surv, newdata = one, type = "survival", times = 100)), info = v)
    expect_true(is.na(predict(fit, newdata = one)), info = v)
  }
})

test_that("na.action drops or pads the rows with missing covariates, as predict.coxph does", {
  rows <- lung[1:4, ]
  rows$ph.ecog[2] <- NA
  ph <- qx_ph(Surv(time, status) ~ age + ph.ecog, data = lung)
  ref <- coxph(Surv(time, status) ~ age + ph.ecog, data = lung)
  for (action in list(na.omit, na.exclude))
    expect_equal(predict(ph, newdata = rows, na.action = action),
                 predict(ref, newdata = rows, na.action = action), tolerance = 1e-6)
  se <- predict(ph, newdata = rows, se.fit = TRUE, na.action = na.exclude)
  expect_equal(se$se.fit, predict(ref, newdata = rows, se.fit = TRUE,
                                  na.action = na.exclude)$se.fit, tolerance = 1e-6)
  surv <- qx_surv(Surv(time, status) ~ age + ph.ecog, data = lung, dist = "weibull")
  expect_equal(unname(predict(surv, newdata = rows, na.action = na.omit)),
               unname(predict(survreg(Surv(time, status) ~ age + ph.ecog, data = lung),
                              newdata = rows[-2, ], type = "lp")), tolerance = 1e-5)
  fit <- qx_fit(wt.loss ~ age + ph.ecog, data = lung)
  expect_equal(rownames(as.matrix(predict(fit, newdata = rows, na.action = na.omit))),
               c("1", "3", "4"))
})

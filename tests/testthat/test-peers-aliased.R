# Aliased (collinear) and constant covariates get NA coefficients as coxph gives them, and the
# fit goes on without them; a covariate of tiny scale is not constant; a covariate that orders
# the events perfectly gets coxph's warning that its coefficient may be infinite.

al_data <- lung_distinct()
al_data$age2 <- 2 * al_data$age + 1
al_data$one <- 3
al_data$tiny <- al_data$wt.loss * 1e-150

test_that("aliased and constant covariates get NA, as coxph gives them", {
  f <- Surv(time, status) ~ age + one + sex + age2 + wt.loss
  fit <- expect_silent(qx_ph(f, data = al_data))
  ref <- coxph(f, data = al_data)
  expect_identical(is.na(coef(fit)), is.na(coef(ref)))
  expect_lt(max(abs(coef(fit) - coef(ref)), na.rm = TRUE), 1e-4)
  expect_equal(vcov(fit), vcov(ref), tolerance = 1e-4)
  expect_true(fit$convergence$converged)
  expect_identical(fit$aliased, c("one", "age2"))
  # the methods work on the fit without the aliased columns
  expect_equal(predict(fit, newdata = al_data[1:5, ]), predict(ref, newdata = al_data[1:5, ]),
               tolerance = 1e-4, check.attributes = FALSE)
  for (type in c("score", "schoenfeld", "dfbeta", "martingale"))
    expect_equal(residuals(fit, type = type), residuals(ref, type = type), tolerance = 1e-4,
                 check.attributes = FALSE, label = type)
  expect_output(print(fit), "age2 +NA")
  # the other families: NA in the same places, predictions from the rest
  sfit <- qx_surv(f, data = al_data)
  expect_identical(names(which(is.na(coef(sfit)))), c("one", "age2"))
  lfit <- qx_fit(mpg ~ wt + I(2 * wt) + hp, data = mtcars)
  ref_lm <- lm(mpg ~ wt + I(2 * wt) + hp, data = mtcars)
  expect_identical(is.na(coef(lfit)), is.na(coef(ref_lm)))
  expect_equal(predict(lfit, newdata = mtcars[1:4, ]),
               suppressWarnings(predict(ref_lm, newdata = mtcars[1:4, ])), tolerance = 1e-6)
})

test_that("a covariate of scale 1e-150 is fitted, not taken for a constant", {
  fit <- qx_ph(Surv(time, status) ~ age + tiny, data = al_data)
  ref <- qx_ph(Surv(time, status) ~ age + wt.loss, data = al_data)
  expect_equal(unname(coef(fit)), unname(coef(ref) * c(1, 1e150)), tolerance = 1e-6)
  expect_equal(coef(fit), coef(coxph(Surv(time, status) ~ age + tiny, data = al_data)),
               tolerance = 1e-4)
})

test_that("a monotone likelihood gets coxph's warning, not advice to restart", {
  d <- al_data
  d$early <- as.numeric(d$time < 200)
  expect_warning(fit <- qx_ph(Surv(time, status) ~ age + early, data = d),
                 "Loglik converged before variable early; coefficient may be infinite")
  expect_identical(fit$convergence$monotone, "early")
  expect_gt(coef(fit)[["early"]], 5)
  expect_false(grepl("restarts", fit$convergence$message))
  # finite maxima are not flagged
  expect_silent(qx_ph(Surv(time, status) ~ age + sex + ecog + wt.loss, data = d))
  expect_silent(qx_ph(Surv(time, status) ~ trt + celltype + karno + age + prior,
                      data = veteran_distinct()))
})

test_that("summaries show the aliased coefficients as NA rows, with the others' errors", {
  f <- Surv(time, status) ~ age + one + sex
  s <- summary(qx_surv(f, data = al_data))
  expect_identical(rownames(s$table), c("(Intercept)", "age", "one", "sex", "Log(scale)"))
  expect_true(all(is.na(s$table["one", ])))
  expect_output(print(s), "Std. Error")
  l <- summary(qx_fit(mpg ~ wt + I(2 * wt) + hp, data = mtcars))
  ref <- summary(lm(mpg ~ wt + I(2 * wt) + hp, data = mtcars))
  expect_identical(rownames(l$coefficients), c("(Intercept)", "wt", "I(2 * wt)", "hp"))
  expect_equal(l$coefficients[-3, 2], ref$coefficients[, 2], tolerance = 1e-4)
  expect_output(print(l), "Std. Error")
})

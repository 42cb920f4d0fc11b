# qx_cv's folds must each hold events for their held-out scores to mean anything.

test_that("qx_cv warns, naming them, of folds that hold no events", {
  d <- lung[1:40, ]
  d$status <- 1
  d$status[c(3, 17, 30)] <- 2
  expect_warning(
    qx_cv(Surv(time, status) ~ age + sex, data = d, hidden = 1, decay = 1, folds = 5,
          seed = 1, cores = 1, refit = FALSE, verbose = FALSE),
    "qx_cv: folds [0-9], [0-9] hold no events, .*use fewer folds \\(the data hold 3 events: folds = 3 at most\\)")
  expect_no_warning(
    qx_cv(Surv(time, status) ~ age + sex, data = d, hidden = 1, decay = 1, folds = 3,
          seed = 1, cores = 1, refit = FALSE, verbose = FALSE))
})

test_that("qx_cv's held-out scores of a weighted qx_ph are weighted coxph's, fold by fold", {
  d <- na.omit(lung[, c("time", "status", "age", "sex")])
  set.seed(3)
  d$w <- runif(nrow(d), 0.5, 2)
  cv <- qx_cv(Surv(time, status) ~ age + sex, data = d, weights = w, hidden = 0, decay = 0,
              folds = 3, seed = 1, cores = 1, refit = FALSE, verbose = FALSE)
  for (k in 1:3) {
    train <- d[cv$foldid[, 1] != k, ]
    ref <- coxph(Surv(time, status) ~ age + sex, data = train, weights = w)
    all <- coxph(Surv(time, status) ~ age + sex, data = d, weights = w, init = coef(ref),
                 control = coxph.control(iter.max = 0))
    expect_equal(cv$folds$deviance[cv$folds$fold == k], -2 * (all$loglik[1] - ref$loglik[2]),
                 tolerance = 1e-5, info = paste("fold", k))
  }
})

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

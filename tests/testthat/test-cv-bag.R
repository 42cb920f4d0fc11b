# Bagging (qx_bag): linear fits on the bootstrap samples against coxph with the samples'
# counts as case weights, the out-of-bag scores from those coxph fits, the averaged curves
# of survfit against predict, and the same result on one or several processes.

lung_cc <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")])
lung_model <- Surv(time, status) ~ age + sex + ph.ecog

test_that("a bag of linear fits is coxph on each sample, scored on the cases it left out", {
  bag <- qx_bag(lung_model, data = lung_cc, B = 6, ties = "breslow", seed = 3, cores = 1)
  expect_s3_class(bag, "qx_ensemble")
  expect_equal(dim(bag$inbag), c(nrow(lung_cc), 6L))
  expect_true(all(colSums(bag$inbag) == nrow(lung_cc)))
  times <- quillex:::qx_brier_setup(lung_cc$time, lung_cc$status - 1, rep(1, nrow(lung_cc)))$times
  oob <- matrix(0, nrow(lung_cc), length(times))
  for (b in 1:6) {
    counted <- transform(lung_cc, w = bag$inbag[, b])
    cox <- coxph(lung_model, data = counted[counted$w > 0, ], weights = w, ties = "breslow",
                 model = TRUE)
    expect_equal(unname(coef(bag$members[[b]])), unname(coef(cox)), tolerance = 1e-6)
    out <- bag$inbag[, b] == 0
    oob[out, ] <- oob[out, ] +
      t(summary(survfit(cox, newdata = lung_cc[out, ]), times = times, extend = TRUE)$surv)
  }
  left <- rowSums(bag$inbag == 0)
  scored <- left > 0
  oob <- oob[scored, ] / left[scored]
  risk <- 1 - rowMeans(oob)
  d <- lung_cc[scored, ]
  expect_equal(bag$oob$n, sum(scored))
  expect_equal(bag$oob$concordance,
               concordance(Surv(time, status) ~ risk, data = d, reverse = TRUE)$concordance,
               tolerance = 1e-6)
  setup <- list(time = lung_cc$time, status = lung_cc$status - 1, weights = rep(1, nrow(lung_cc)),
                brier = quillex:::qx_brier_setup(lung_cc$time, lung_cc$status - 1,
                                                 rep(1, nrow(lung_cc))))
  expect_equal(bag$oob$brier, quillex:::qx_brier_integrated(oob, which(scored), setup),
               tolerance = 1e-6)
})

test_that("a bag's curves, predictions and methods agree, on any number of processes", {
  one <- qx_bag(lung_model, data = lung_cc, B = 4, hidden = 2, decay = 0.02, seed = 2,
                cores = 1, hessian = TRUE)
  two <- qx_bag(lung_model, data = lung_cc, B = 4, hidden = 2, decay = 0.02, seed = 2,
                cores = 2, hessian = TRUE)
  expect_equal(predict(one, type = "lp"), predict(two, type = "lp"))
  expect_equal(one$oob, two$oob)
  # the fits' warnings reach the caller from forked processes as from one
  warned <- lapply(1:2, function(k) grep("iteration limit", capture_warnings(
    qx_bag(lung_model, data = lung_cc, B = 3, hidden = 2, decay = 1, maxit = 2, seed = 1,
           cores = k)), value = TRUE))
  expect_length(warned[[1]], 3L)
  expect_identical(warned[[2]], warned[[1]])
  # the decay scales with each sample's share of the events
  events <- vapply(1:4, function(b) sum(one$inbag[, b] * (lung_cc$status == 2)), 0)
  expect_equal(vapply(one$members, function(m) eval(m$call$decay), 0),
               0.02 * events / sum(lung_cc$status == 2))
  new <- lung_cc[1:3, ]
  curves <- survfit(one, newdata = new)
  at <- c(60, 300, 700)
  expect_equal(unname(t(summary(curves, times = at)$surv)),
               unname(predict(one, newdata = new, type = "survival", times = at)),
               tolerance = 1e-6)
  km <- survfit(Surv(time, status) ~ 1, data = lung_cc)
  expect_equal(curves$n.risk, km$n.risk)
  expect_true(all(curves$lower <= curves$surv & curves$surv <= curves$upper, na.rm = TRUE))
  expect_equal(concordance(one)$concordance,
               concordance(one, newdata = lung_cc)$concordance)
  expect_equal(qx_effect(one, "age", at = 60)$fit,
               mean(vapply(one$members, function(m)
                 qx_effect(m, "age", at = 60, data = lung_cc)$fit, 0)))
  # a stratum of one case (ph.ecog 3) is in every sample, so every fit predicts it
  strat <- qx_bag(Surv(time, status) ~ age + strata(ph.ecog), data = lung_cc, B = 4, seed = 1,
                  cores = 1)
  expect_true(all(strat$inbag[lung_cc$ph.ecog == 3, ] == 1))
  expect_equal(colSums(strat$inbag[lung_cc$ph.ecog == 2, ]), rep(sum(lung_cc$ph.ecog == 2), 4))
  expect_true(is.finite(strat$oob$brier))
  expect_error(qx_bag(lung_model, data = lung_cc, B = 3, id = time), "subjects")
  expect_error(qx_bag(Surv(time, time + 1, status) ~ age, data = lung_cc, B = 3),
               "right-censored")
})

test_that("qx_bag(cv) bags the chosen cell with the arguments the cross-validation gave", {
  cv <- qx_cv(lung_model, data = lung_cc, hidden = c(0, 2), decay = c(0.05, 1), folds = 3,
              seed = 1, cores = 1, ties = "breslow", maxit = 300)
  cell <- cv$table[cv$chosen, ]
  bag <- qx_bag(cv, B = 3, seed = 4, cores = 1)
  direct <- qx_bag(lung_model, data = lung_cc, B = 3, hidden = cell$hidden, decay = cell$decay,
                   ties = "breslow", maxit = 300, seed = 4, cores = 1)
  expect_equal(predict(bag, type = "lp"), predict(direct, type = "lp"))
  expect_identical(bag$members[[1]]$call$ties, "breslow")
  expect_error(qx_bag(cv, data = lung_cc), "drop 'data'")
  expect_error(qx_bag(qx_cv(lung_model, data = lung_cc, fitter = qx_surv, hidden = 0,
                            decay = 1, folds = 3, cores = 1, seed = 1)), "proportional-hazards")
})

test_that("a cross-validation predicts through the bag of its chosen cell and reads its refit", {
  args <- list(lung_model, data = lung_cc, hidden = c(0, 2), decay = c(0.05, 1), folds = 3,
               seed = 2, cores = 1)
  cv <- do.call(qx_cv, args)
  expect_s3_class(cv$bag, "qx_bag")
  direct <- qx_bag(cv, B = 10, seed = cv$bag$seed, cores = 1)
  new <- lung_cc[1:5, ]
  at <- c(150, 400)
  expect_equal(predict(cv, newdata = new, type = "survival", times = at),
               predict(direct, newdata = new, type = "survival", times = at))
  expect_equal(summary(survfit(cv, newdata = new), times = at)$surv,
               summary(survfit(direct, newdata = new), times = at)$surv)
  expect_identical(concordance(cv)$concordance, concordance(cv$bag)$concordance)
  if (requireNamespace("riskRegression", quietly = TRUE))
    expect_equal(as.vector(riskRegression::predictRisk(cv, newdata = new, times = 300)),
                 as.vector(1 - predict(direct, newdata = new, type = "survival", times = 300)))
  # what reads the model is the refit's
  expect_identical(vcov(cv), vcov(cv$fit))
  expect_identical(residuals(cv), residuals(cv$fit))
  expect_identical(qx_effect(cv, "age", at = 60), qx_effect(cv$fit, "age", at = 60))
  expect_true(any(grepl("cv$bag", capture.output(print(cv)), fixed = TRUE)))
  # the same bag from two processes
  two <- do.call(qx_cv, modifyList(args, list(cores = 2)))
  expect_identical(predict(two, newdata = new, type = "survival", times = at),
                   predict(cv, newdata = new, type = "survival", times = at))
  # no bag when asked for none, nor by default where qx_bag does not resample
  expect_null(do.call(qx_cv, c(args, bag = 0))$bag)
  args$data$id <- seq_len(nrow(lung_cc))
  expect_null(do.call(qx_cv, c(args, id = quote(id)))$bag)
  refused <- list(list(extra = list(bag = 1), msg = "bag = 1"),
                  list(extra = list(bag = 4, ensemble = 2), msg = "ensemble"),
                  list(extra = list(bag = 4, fitter = qx_surv), msg = "proportional-hazards"))
  for (case in refused)
    expect_error(do.call(qx_cv, modifyList(args, case$extra)), case$msg, fixed = TRUE,
                 info = case$msg)
  # the bag's fits warn once, together
  warned <- capture_warnings(qx_cv(lung_model, data = lung_cc, hidden = 2, decay = 1,
                                   folds = 3, seed = 1, cores = 1, maxit = 2))
  expect_length(grep("of the bag's 10 fits", warned, fixed = TRUE), 1L)
})

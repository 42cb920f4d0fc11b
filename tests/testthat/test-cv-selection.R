# Cross-validation (qx_cv): the held-out scores against coxph and the fits' own likelihoods,
# the folds' stratification and grouping, reproducibility on several processes, warnings
# gathered once, the choice rules, the refit, and the arguments it refuses.

lung_cc <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
lung_model <- Surv(time, status) ~ age + sex + ph.ecog

test_that("the qx_ph score is the cross-validated partial likelihood of coxph's fits", {
  # hidden = 0 starts from zero, so each fold's fit is the ridge Cox model of its decay:
  # refit it by hand and score it with coxph at fixed coefficients
  decay <- 2
  cv <- qx_cv(lung_model, data = lung_cc, hidden = 0, decay = decay, folds = 3, seed = 4,
              cores = 1, refit = FALSE)
  events <- sum(lung_cc$status == 2)
  for (k in 1:3) {
    train <- cv$foldid[, 1L] != k
    d_train <- lung_cc[train, ]
    fit <- qx_ph(lung_model, data = d_train, decay = decay * sum(d_train$status == 2) / events)
    at <- function(d) coxph(lung_model, data = d, init = coef(fit),
                            control = coxph.control(iter.max = 0))$loglik[1L]
    expect_equal(cv$folds$deviance[cv$folds$fold == k],
                 -2 * (at(lung_cc) - at(d_train)), tolerance = 1e-5)
  }
  expect_equal(cv$table$deviance, mean(cv$folds$deviance))
  expect_equal(cv$table$deviance_se, sd(cv$folds$deviance) / sqrt(3))
})

test_that("a time-varying network's pieces give its own partial likelihood", {
  # untied times: the fitted log partial likelihood is the exact one, which the pieces of
  # the follow-up at each time point must reproduce through qx_partial_loglik
  set.seed(11)
  n <- 150
  d <- data.frame(x = rnorm(n), g = rbinom(n, 1, 0.5))
  t <- rexp(n) * exp(-d$x * 0.8)
  cens <- rexp(n, 0.3)
  d$time <- pmin(t, cens)
  d$status <- as.integer(t <= cens)
  fit <- qx_ph(Surv(time, status) ~ x + g, data = d, hidden = 2, decay = 0.1,
               time_varying = TRUE, times = 5, seed = 2)
  setup <- quillex:::qx_cv_setup(Surv(time, status) ~ x + g, d, NULL, environment(), "ph")
  eta <- predict(fit, newdata = d, type = "lp", times = fit$time_points)
  pieces <- quillex:::qx_cv_ph_pieces(fit, eta, setup, rep(TRUE, n))
  expect_equal(quillex:::qx_cv_ph_loglik(pieces, setup), as.numeric(logLik(fit)),
               tolerance = 1e-5)
})

test_that("the per-case log-likelihood of qx_surv sums to the fit's log-likelihood", {
  lung_cc$w <- 0.5 + (seq_len(nrow(lung_cc)) %% 3) / 2
  for (dist in c("exponential", "weibull", "lognormal", "loglogistic", "hazard",
                 "lognormal_scale")) {
    fit <- qx_surv(Surv(time, status) ~ age + sex, data = lung_cc, dist = dist,
                   hidden = if (dist %in% c("hazard", "lognormal_scale")) 2 else 0,
                   decay = 0.1, weights = w, seed = 1)
    x <- quillex:::qx_new_design(fit, lung_cc)
    per_case <- quillex:::qx_surv_case_loglik(fit, x, lung_cc$time, lung_cc$status - 1L)
    expect_equal(sum(lung_cc$w * per_case), as.numeric(logLik(fit)), tolerance = 1e-5,
                 info = dist)
  }
})

test_that("the qx_fit deviance is -2 log-likelihood (residual sum of squares) in sample", {
  bin <- data.frame(y = as.integer(lung_cc$status == 2), lung_cc[c("age", "sex", "ph.ecog")])
  cases <- list(
    squared = list(formula = time ~ age + sex, data = lung_cc, args = list()),
    entropy = list(formula = y ~ age + sex + ph.ecog, data = bin,
                   args = list(loss = "entropy")),
    softmax = list(formula = Species ~ Petal.Length + Sepal.Width, data = iris,
                   args = list(loss = "softmax")))
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- do.call(qx_fit, c(list(case$formula, data = case$data, decay = 0.01, seed = 1),
                             case$args))
    setup <- quillex:::qx_cv_setup(case$formula, case$data, NULL, environment(), "fit")
    score <- quillex:::qx_cv_score_fit(fit, setup, rep(FALSE, nrow(case$data)))
    expected <- if (name == "squared") summary(fit)$rss[[1L]] else -2 * as.numeric(logLik(fit))
    expect_equal(score[["deviance"]], expected, tolerance = 1e-5, info = name)
  }
})

test_that("folds are balanced within every group and keep a subject's rows together", {
  set.seed(3)
  key <- rep(c("a 0", "a 1", "b 1"), c(37, 50, 13))
  fold <- quillex:::qx_cv_folds(key, seq_along(key), 5L)
  counts <- table(key, fold)
  expect_true(all(apply(counts, 1L, function(v) max(v) - min(v)) <= 1L))
  expect_true(max(table(fold)) - min(table(fold)) <= 1L)
  id <- rep(1:30, each = 3)
  fold <- quillex:::qx_cv_folds(rep("", 90), id, 4L)
  expect_true(all(tapply(fold, id, function(v) length(unique(v))) == 1L))
})

test_that("strata, weights and ids are read from the formula and the arguments", {
  d <- lung_cc
  d$w <- seq_len(nrow(d)) / 10
  d$subject <- rep(seq_len(ceiling(nrow(d) / 2)), each = 2)[seq_len(nrow(d))]
  setup <- quillex:::qx_cv_setup(Surv(time, status) ~ age + ph.ecog + strata(sex), d,
                                 list(weights = quote(w), id = quote(subject)), environment(),
                                 "ph")
  expect_identical(setup$inputs, 2L)
  # a cluster() term groups rows: it adds no input
  by_inst <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "inst")])
  clustered <- quillex:::qx_cv_setup(Surv(time, status) ~ age + ph.ecog + cluster(inst) +
                                       strata(sex), by_inst, NULL, environment(), "ph")
  expect_identical(clustered$inputs, 2L)
  expect_identical(as.integer(setup$strata), as.integer(factor(d$sex)))
  expect_identical(setup$weights, d$w)
  expect_identical(setup$unit, d$subject)
  expect_length(unique(setup$key), 4L)          # stratum x (any event of the subject)
  set.seed(5)
  fold <- quillex:::qx_cv_folds(setup$key, setup$unit, 4L)
  first <- !duplicated(setup$unit)
  counts <- table(setup$key[first], fold[first])
  expect_true(all(apply(counts, 1L, function(v) max(v) - min(v)) <= 1L))
})

test_that("qx_cv is reproducible on several processes and leaves the session's stream", {
  set.seed(99)
  before <- .Random.seed
  one <- qx_cv(lung_model, data = lung_cc, hidden = c(1, 2), decay = c(1, 20), folds = 3,
               seed = 8, cores = 1)
  expect_identical(.Random.seed, before)
  skip_on_os("windows")
  two <- qx_cv(lung_model, data = lung_cc, hidden = c(1, 2), decay = c(1, 20), folds = 3,
               seed = 8, cores = 2)
  expect_identical(two$table, one$table)
  expect_identical(two$foldid, one$foldid)
  expect_identical(two$fit$weights, one$fit$weights)
  # the refit is the chosen cell on all the data
  chosen <- one$table[one$chosen, ]
  expect_equal(one$fit$decay, chosen$decay)
  expect_equal(one$fit$network$hidden, chosen$hidden)
  expect_equal(one$fit$n, nrow(lung_cc))
  # the predictions are those of the bag of the chosen cell, the same from two processes
  expect_identical(predict(one, newdata = lung_cc[1:3, ], type = "risk"),
                   predict(one$bag, newdata = lung_cc[1:3, ], type = "risk"))
  expect_identical(predict(two, newdata = lung_cc[1:3, ], type = "risk"),
                   predict(one, newdata = lung_cc[1:3, ], type = "risk"))
})

test_that("grid warnings are gathered into one, and the rules pick their cells", {
  expect_warning(
    cv <- qx_cv(lung_model, data = lung_cc, hidden = c(2, 4), decay = c(0.01, 5, 50),
                folds = 3, maxit = 3, seed = 2, cores = 1, refit = FALSE),
    "of 18 grid fits warned or failed")
  expect_gt(nrow(cv$warnings), 0L)
  expect_true(all(grepl("iteration limit|not converged|converge", cv$warnings$message)))
  t <- cv$table
  low <- which.min(t$deviance)
  tied <- which(t$deviance <= t$deviance[low] + t$deviance_se[low] / 100)
  expect_identical(cv$best, tied[order(t$hidden[tied], -t$lambda[tied])][1L])
  near <- which(t$deviance <= t$deviance[low] + t$deviance_se[low])
  expect_identical(cv$one_se, near[order(-t$lambda[near], t$hidden[near])][1L])
  expect_identical(cv$chosen, cv$best)
  # heavy decay holds every size at the same linear model: the tie goes to the smallest
  heavy <- qx_cv(lung_model, data = lung_cc, hidden = c(2, 4, 8), decay = 500, folds = 3,
                 seed = 2, cores = 1, refit = FALSE)
  expect_lt(diff(range(heavy$table$deviance)), heavy$table$deviance_se[1L] / 100)
  expect_identical(heavy$table$hidden[heavy$best], 2L)
})

test_that("qx_cv chooses the distribution of qx_surv and runs time-varying networks", {
  cv <- qx_cv(lung_model, data = lung_cc, fitter = qx_surv, hidden = 0, decay = 0.1,
              dist = c("weibull", "lognormal", "exponential"), folds = 3, seed = 1,
              cores = 1, rule = "1se")
  expect_setequal(cv$table$dist, c("weibull", "lognormal", "exponential"))
  expect_s3_class(cv$fit, "qx_surv")
  expect_identical(cv$fit$dist, cv$table$dist[cv$chosen])
  tv <- qx_cv(lung_model, data = lung_cc, hidden = 2, decay = c(1, 10), folds = 3, seed = 1,
              cores = 1, time_varying = TRUE, times = 4)
  expect_true(all(is.finite(tv$table$deviance)))
  expect_true(tv$fit$time_varying)
  expect_true(all(tv$table$concordance > 0.5))
  out <- capture.output(print(tv), print(summary(tv)))
  expect_true(any(grepl("chosen", out)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cv))
})

test_that("qx_cv refuses what it cannot pass on", {
  refused <- list(
    list(args = list(hessian = TRUE), msg = "'hessian' cannot be passed through qx_cv"),
    list(args = list(subset = quote(age > 50)), msg = "subset the data"),
    list(args = list(init = 0), msg = "'init' cannot be passed"),
    list(args = list(bogus = 1), msg = "qx_ph has no argument 'bogus'"),
    list(args = list(dist = "weibull"), msg = "'dist' applies only to fitter = qx_surv"),
    list(args = list(folds = 1), msg = "'folds' must be a whole number of at least 2"),
    list(args = list(fitter = coxph), msg = "'fitter' must be one of"),
    list(args = list(hidden = -1), msg = "'hidden' must be a vector"),
    list(args = list(decay = -1), msg = "'decay' must be a vector"))
  for (case in refused)
    expect_error(do.call(qx_cv, c(list(lung_model, data = lung_cc, cores = 1), case$args)),
                 case$msg, fixed = TRUE, info = case$msg)
  expect_error(qx_cv(lung_model, lung_cc, NULL, NULL, qx_ph, NULL, 3, 1, "best", 1, 1, FALSE,
                     TRUE, 200), "by name")
})

test_that("the IPCW Brier score is riskRegression's and its integral the trapezoid rule", {
  skip_if_not_installed("riskRegression")
  # untied times: riskRegression's reverse Kaplan-Meier orders a censoring tied with an
  # event otherwise than survfit's, which moves its weights in the fourth decimal
  d <- transform(lung_cc, time = time + seq_along(time) / 1000, status = status - 1L)
  cox <- coxph(lung_model, data = d, x = TRUE)
  setup <- quillex:::qx_cv_setup(lung_model, d, NULL, environment(), "ph")
  times <- setup$brier$times
  surv <- t(summary(survfit(cox, newdata = d), times = times, extend = TRUE)$surv)
  ours <- quillex:::qx_brier_at(surv, rep(TRUE, nrow(d)), setup)
  score <- riskRegression::Score(list(cox = 1 - surv), formula = Surv(time, status) ~ 1,
                                 data = d, times = times, metrics = "brier",
                                 cens.model = "km", null.model = FALSE, se.fit = FALSE)
  expect_equal(ours, score$Brier$score$Brier, tolerance = 1e-10)
  grid <- c(0, times)
  expect_equal(quillex:::qx_brier_integrated(surv, rep(TRUE, nrow(d)), setup),
               sum(diff(grid) * (head(c(0, ours), -1) + ours) / 2) / max(times))
})

test_that("the default grid runs from the linear model to the sizes the events allow", {
  expect_identical(quillex:::qx_cv_default_sizes(7L, 1080), c(0L, 2L, 4L, 8L, 16L, 32L))
  expect_identical(quillex:::qx_cv_default_sizes(7L, 120), c(0L, 2L, 4L))
  expect_identical(quillex:::qx_cv_default_sizes(20L, 10), c(0L, 2L))
  setup <- quillex:::qx_cv_setup(lung_model, lung_cc, NULL, environment(), "ph")
  cells <- quillex:::qx_cv_grid(NULL, NULL, NULL, setup, "ph")
  expect_identical(unique(cells$hidden), quillex:::qx_cv_default_sizes(3L, setup$events))
  expect_identical(cells$hidden[cells$lambda == 0], 0L)
  expect_equal(cells$decay, cells$lambda * setup$events)
  expect_equal(range(cells$lambda[cells$hidden > 0]), c(1e-4, 10^-2.5))
  big <- quillex:::qx_cv_default_decays(c(16L, 32L))
  expect_equal(range(big$lambda), c(1e-3, 1e-2))
  both <- quillex:::qx_cv_grid(c(0, 2), 1, NULL, setup, "ph", c(FALSE, TRUE))
  expect_identical(both$time_varying, c(FALSE, FALSE, TRUE))
  expect_identical(both$hidden, c(0L, 2L, 2L))
})

test_that("each criterion picks its best cell, and the methods of the result are the refit's", {
  # without a bag the predictions too are the refit's (test-cv-bag.R has them from the bag)
  cv <- qx_cv(lung_model, data = lung_cc, hidden = c(0, 2), decay = c(0.5, 5, 50), folds = 3,
              seed = 3, cores = 1, criterion = "brier", bag = 0)
  t <- cv$table
  expect_lte(t$brier[cv$chosen], min(t$brier) + t$brier_se[which.min(t$brier)] / 100)
  expect_equal(t$brier, as.vector(tapply(cv$folds$brier, cv$folds$cell, mean)))
  by_c <- quillex:::qx_cv_choose(t, "concordance")$best
  expect_identical(t$concordance[by_c], max(t$concordance))
  # the refit keeps its Hessian, and the result answers as its refit
  expect_false(is.null(cv$fit$hessian))
  expect_identical(vcov(cv), vcov(cv$fit))
  new <- lung_cc[1:4, ]
  expect_identical(summary(survfit(cv, newdata = new))$surv,
                   summary(survfit(cv$fit, newdata = new))$surv)
  expect_identical(concordance(cv, newdata = new)$concordance,
                   concordance(cv$fit, newdata = new)$concordance)
  expect_identical(residuals(cv, type = "deviance"), residuals(cv$fit, type = "deviance"))
  expect_identical(qx_effect(cv, "age", at = c(50, 70)), qx_effect(cv$fit, "age", at = c(50, 70)))
  expect_identical(qx_contrast(cv, new, new[1L, ]), qx_contrast(cv$fit, new, new[1L, ]))
  out <- capture.output(print(cv))
  expect_true(any(grepl("smallest integrated Brier score", out)))
  expect_true(any(grepl("linear model", out)))
  if (requireNamespace("riskRegression", quietly = TRUE))
    expect_equal(as.vector(riskRegression::predictRisk(cv, newdata = new, times = 300)),
                 as.vector(1 - predict(cv$fit, newdata = new, type = "survival", times = 300)))
  expect_error(qx_cv(lung_model, data = lung_cc, fitter = qx_fit, criterion = "brier",
                     cores = 1), "scores survival curves")
  # qx_fit has no Brier score, nor a Hessian for a network: print and summary say neither
  fit_cv <- qx_cv(time ~ age + sex, data = lung_cc, fitter = qx_fit, hidden = 2, decay = 1,
                  folds = 3, seed = 1, cores = 1)
  out <- capture.output(print(summary(fit_cv)), print(fit_cv))
  expect_false(any(grepl("IBS|Hessian", out)))
  # a stratum of one case (ph.ecog 3) is unseen by the fit of its fold: the other held-out
  # cases still score the Brier score
  strat <- qx_cv(Surv(time, status) ~ age + strata(ph.ecog), data = lung_cc, hidden = 0,
                 decay = 1, folds = 3, seed = 1, cores = 1, refit = FALSE)
  expect_true(all(is.finite(strat$folds$brier)) && !any(strat$folds$failed))
  # a stratified qx_surv (scored through its event bounds) has its Brier score too
  strat <- qx_cv(Surv(time, status) ~ age + strata(sex), data = lung_cc, fitter = qx_surv,
                 hidden = 0, decay = c(0, 1), folds = 3, seed = 1, cores = 1, refit = FALSE,
                 criterion = "brier")
  expect_true(all(is.finite(strat$table$brier)))
  expect_error(predict(qx_cv(lung_model, data = lung_cc, hidden = 0, decay = 1, folds = 3,
                             cores = 1, refit = FALSE, seed = 1)), "refit = FALSE")
})

test_that("an ensemble averages its members' survival curves and bounds their errors", {
  cv <- qx_cv(lung_model, data = lung_cc, hidden = c(0, 2, 4), decay = c(0.1, 1),
              folds = 3, seed = 5, cores = 1, ensemble = 3)
  ens <- cv$fit
  expect_s3_class(ens, "qx_ensemble")
  k <- length(ens$members)
  expect_gt(k, 1L)
  expect_identical(cv$members[1L], cv$chosen)
  # members are distinct models: no two share a score within a hundredth of its error
  scores <- cv$table$deviance[cv$members]
  expect_true(all(abs(diff(sort(scores))) > max(cv$table$deviance_se[cv$members]) / 100))
  new <- lung_cc[1:5, ]
  each <- lapply(ens$members, predict, newdata = new, type = "survival", times = c(200, 400))
  expect_equal(predict(cv, newdata = new, type = "survival", times = c(200, 400)),
               Reduce(`+`, each) / k)
  expect_equal(predict(ens, newdata = new, type = "cumhaz", times = c(200, 400)),
               -log(Reduce(`+`, each) / k))
  curves <- survfit(ens, newdata = new[1:2, ])
  members <- lapply(ens$members, survfit, newdata = new[1:2, ])
  expect_equal(curves$surv, Reduce(`+`, lapply(members, `[[`, "surv")) / k)
  expect_equal(curves$surv * curves$std.err,
               Reduce(`+`, lapply(members, function(m) m$surv * m$std.err)) / k)
  lp <- Reduce(`+`, lapply(ens$members, predict, newdata = new, type = "lp")) / k
  expect_equal(concordance(ens, newdata = new)$concordance,
               concordance(Surv(new$time, new$status) ~ lp, reverse = TRUE)$concordance)
  expect_error(qx_cv(lung_model, data = lung_cc, fitter = qx_surv, ensemble = 2, cores = 1),
               "proportional-hazards")
  expect_equal(qx_effect(cv, "age", at = 60)$fit,
               mean(vapply(ens$members, function(m) qx_effect(m, "age", at = 60)$fit, 0)))
  # an average has no one set of weights: refused by name, not R's NULL or list summary
  for (f in list(coef, vcov, residuals, summary))
    expect_error(f(cv$fit), "members")
  expect_error(residuals(cv), "members")
})

test_that("time_varying = NA adds the time-varying kind of the best network and the smallest one's decays", {
  args <- list(lung_model, data = lung_cc, hidden = c(0, 2, 4), decay = c(0.05, 0.5), folds = 3,
               seed = 4, cores = 1, bag = 0, refit = FALSE)
  plain <- do.call(qx_cv, c(args, time_varying = FALSE))
  both <- do.call(qx_cv, c(args, time_varying = NA, times = 4))
  ordinary <- !both$table$time_varying
  # the ordinary grid is fitted and scored as without the time-varying kind
  expect_identical(both$table[ordinary, ], plain$table)
  # every decay of the smallest network is tried with time as an input, and only networks
  tried <- paste(both$table$hidden, both$table$lambda)[!ordinary]
  expect_true(all(paste(2, plain$table$lambda[plain$table$hidden == 2]) %in% tried))
  expect_true(all(tried %in% paste(plain$table$hidden, plain$table$lambda)[plain$table$hidden > 0]))
  expect_true(all(is.finite(both$table$deviance)))
  expect_identical(unique(both$folds$fold[both$folds$cell %in% which(!ordinary)]), 1:3)
})

test_that("time_varying = NA tries both kinds and refits the chosen one", {
  cv <- qx_cv(lung_model, data = lung_cc, hidden = c(0, 2), decay = 5, folds = 3, seed = 2,
              cores = 1, time_varying = NA, times = 4, criterion = "concordance")
  expect_identical(cv$table$time_varying, c(FALSE, FALSE, TRUE))
  expect_true(all(is.finite(cv$table$deviance)))
  expect_identical(cv$fit$time_varying, cv$table$time_varying[cv$chosen])
})

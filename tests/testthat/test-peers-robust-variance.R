# The robust (sandwich) variance: coxph's and survreg's robust standard errors on real data
# with clusters, non-integer weights and subjects of (start, stop] data; coxph's rule for
# when a fit is robust; the standard errors of predictions and dfbeta residuals of a robust
# fit; and the network's sandwich against a grouped jackknife of its refits.

rv_lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "inst")])
set.seed(5)
rv_lung$w <- runif(nrow(rv_lung), 0.5, 2)

rv_cox_cases <- list(
  list(f = Surv(time, status) ~ age + sex + ph.ecog + cluster(inst), data = rv_lung),
  list(f = Surv(time, status) ~ age + sex + ph.ecog, data = rv_lung, weights = TRUE),
  list(f = Surv(time, status) ~ age + ph.ecog + strata(sex) + cluster(inst), data = rv_lung,
       weights = TRUE, ties = "breslow"),
  list(f = Surv(start, stop, event) ~ age + transplant + surgery, data = survival::heart,
       id = TRUE, robust = TRUE),
  # repeated infections of one subject: robust by default
  list(f = Surv(tstart, tstop, status) ~ treat + age + inherit, data = survival::cgd,
       id = TRUE))

test_that("robust standard errors equal coxph's", {
  for (case in rv_cox_cases) {
    args <- list(case$f, data = case$data, ties = if (is.null(case$ties)) "efron" else case$ties)
    if (isTRUE(case$weights)) args$weights <- quote(w)
    if (isTRUE(case$id)) args$id <- quote(id)
    if (isTRUE(case$robust)) args$robust <- TRUE
    ours <- do.call(qx_ph, args)
    theirs <- do.call(survival::coxph, args)
    label <- deparse1(case$f)
    expect_false(is.null(theirs$naive.var), label = label)
    expect_lt(max(abs(coef(ours) / coef(theirs) - 1)), 1e-6, label = label)
    expect_lt(max(abs(sqrt(diag(vcov(ours))) / sqrt(diag(vcov(theirs))) - 1)), 1e-6,
              label = label)
    expect_lt(max(abs(sqrt(diag(ours$naive.var)) / sqrt(diag(theirs$naive.var)) - 1)), 1e-6,
              label = label)
    table <- summary(ours)$coefficients
    expect_equal(unname(table[, "robust se"]), unname(sqrt(diag(vcov(theirs)))),
                 tolerance = 1e-6)
    expect_equal(unname(table[, "se(coef)"]), unname(sqrt(diag(theirs$naive.var))),
                 tolerance = 1e-6)
  }
})

test_that("a fit is robust by coxph's rule, and robust = FALSE keeps the model-based variance", {
  integer_w <- rep(1:2, length.out = nrow(rv_lung))
  cases <- list(
    list(qx_ph(Surv(time, status) ~ age, rv_lung), FALSE),
    list(qx_ph(Surv(time, status) ~ age, rv_lung, weights = integer_w), FALSE),
    list(qx_ph(Surv(time, status) ~ age, rv_lung, weights = w), TRUE),
    # one event per subject at most: model-based, as coxph
    list(qx_ph(Surv(start, stop, event) ~ age, survival::heart, id = id), FALSE),
    list(qx_ph(Surv(time, status) ~ age, rv_lung, robust = TRUE), TRUE))
  for (case in cases) expect_identical(!is.null(case[[1]]$naive.var), case[[2]])
  expect_warning(plain <- qx_ph(Surv(time, status) ~ age + cluster(inst), rv_lung, robust = FALSE),
                 "cluster() given with robust = FALSE", fixed = TRUE)
  ref <- suppressWarnings(coxph(Surv(time, status) ~ age + cluster(inst), rv_lung, robust = FALSE))
  expect_equal(vcov(plain), vcov(ref), tolerance = 1e-6, ignore_attr = TRUE)
  # each row its own cluster with robust = TRUE
  one <- qx_ph(Surv(time, status) ~ age + sex, rv_lung, robust = TRUE)
  expect_equal(vcov(one), vcov(coxph(Surv(time, status) ~ age + sex, rv_lung, robust = TRUE)),
               tolerance = 1e-6, ignore_attr = TRUE)
})

test_that("predictions and dfbeta of a robust fit use the variances coxph uses", {
  ours <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog + cluster(inst), rv_lung)
  theirs <- coxph(Surv(time, status) ~ age + sex + ph.ecog + cluster(inst), rv_lung)
  new <- rv_lung[c(2, 30, 90), ]
  expect_equal(unname(predict(ours, new, type = "lp", se.fit = TRUE)$se.fit),
               unname(predict(theirs, new, type = "lp", se.fit = TRUE)$se.fit),
               tolerance = 1e-6)
  expect_equal(unname(residuals(ours, type = "dfbeta")),
               unname(residuals(theirs, type = "dfbeta")), tolerance = 1e-6)
  # the curves' limits: survfit.coxph's for robust fits, (start, stop] subjects too
  curves <- list(
    list(ours, theirs, new),
    list(qx_ph(Surv(start, stop, event) ~ age + surgery, survival::heart, id = id,
               robust = TRUE),
         coxph(Surv(start, stop, event) ~ age + surgery, survival::heart, id = id,
               robust = TRUE), survival::heart[c(1, 5), ]))
  for (case in curves) {
    a <- survfit(case[[1]], newdata = case[[3]])
    b <- survfit(case[[2]], newdata = case[[3]])
    expect_lt(max(abs(a$std.err / b$std.err - 1), na.rm = TRUE), 1e-6)
    expect_lt(max(abs(a$lower / b$lower - 1), na.rm = TRUE), 1e-6)
    expect_lt(max(abs(a$upper / b$upper - 1), na.rm = TRUE), 1e-6)
  }
})

test_that("robust standard errors of survreg with cluster() on litters of rats", {
  for (dist in c("exponential", "weibull", "lognormal", "loglogistic")) {
    ours <- qx_surv(Surv(time, status) ~ rx + cluster(litter), survival::rats, dist = dist)
    theirs <- survreg(Surv(time, status) ~ rx + cluster(litter), survival::rats, dist = dist)
    expect_lt(max(abs(sqrt(diag(vcov(ours))) / sqrt(diag(vcov(theirs))) - 1)), 1e-6,
              label = dist)
    expect_lt(max(abs(sqrt(diag(ours$naive.var)) / sqrt(diag(theirs$naive.var)) - 1)), 1e-6,
              label = dist)
    table <- summary(ours)$table
    expect_identical(colnames(table), colnames(summary(theirs)$table))
  }
  # the litters as subjects: the same clusters
  by_id <- qx_surv(Surv(time, status) ~ rx, survival::rats, id = litter, robust = TRUE)
  theirs <- survreg(Surv(time, status) ~ rx + cluster(litter), survival::rats)
  expect_lt(max(abs(sqrt(diag(vcov(by_id))) / sqrt(diag(vcov(theirs))) - 1)), 1e-6)
})

test_that("cluster() is refused where it cannot be used", {
  expect_error(qx_ph(Surv(time, status) ~ age + cluster(inst) + cluster(sex), rv_lung),
               "one cluster() term only", fixed = TRUE)
  expect_error(qx_ph(Surv(time, status) ~ age * cluster(inst), rv_lung),
               "cannot be part of an interaction", fixed = TRUE)
  expect_error(qx_ph(Surv(time, status) ~ age + cluster(inst), rv_lung, hidden = 2,
                     time_varying = TRUE, times = 5, seed = 1),
               "not available for time-varying models", fixed = TRUE)
  expect_error(qx_surv(Surv(time, status) ~ rx + cluster(litter), survival::rats,
                       dist = "hazard", grid = 5),
               "not available for dist = \"hazard\"", fixed = TRUE)
  expect_error(qx_fit(age ~ sex + cluster(inst), rv_lung), "cluster() terms are not supported",
               fixed = TRUE)
})

test_that("a network's sandwich agrees with a grouped jackknife of its refits", {
  set.seed(2)
  n <- 500
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), g = rep(1:100, each = 5))
  eta <- sin(d$x1) + d$x2^2 / 4 + rnorm(100, sd = 0.5)[d$g]
  time <- rexp(n, exp(eta))
  cens <- rexp(n, 0.3)
  d$status <- as.integer(time < cens)
  d$time <- pmin(time, cens)
  fit <- qx_ph(Surv(time, status) ~ x1 + x2 + cluster(g), d, hidden = 2, decay = 0.05,
               seed = 1, hessian = TRUE)
  expect_true(fit$convergence$converged)
  # each refit starts from the fitted weights alone
  settings <- quillex:::qx_settings(hidden = 2, decay = 0.05, seed = 1, hessian = FALSE,
                                    maxit = 1000, restarts = 1)
  refits <- t(vapply(1:100, function(k) {
    keep <- d$g != k
    quillex:::qx_ph_fit(fit$x[keep, ], d$time[keep], d$status[keep], settings,
                        init = fit$weights, scaling = fit$scaling)$weights[fit$free]
  }, double(sum(fit$free))))
  jackknife <- 99 / 100 * crossprod(sweep(refits, 2L, colMeans(refits)))
  ratio <- sqrt(diag(jackknife) / diag(fit$robust_var[fit$free, fit$free]))
  expect_lt(max(abs(ratio - 1)), 0.1)
  expect_equal(vcov(fit), fit$robust_var[fit$free, fit$free], ignore_attr = TRUE)
})

test_that("a parametric network's per-case scores add up to the gradient of its objective", {
  # right-censored, and a mixture of exact, right-, left- and interval-censored times with a
  # scale per stratum
  mixed <- transform(rv_lung, lo = ifelse(status == 2, floor(time / 30) * 30, time),
                     hi = ifelse(status == 2, floor(time / 30) * 30 + 30, NA))
  mixed$lo[mixed$lo == 0] <- NA
  mixed$hi[seq(1, nrow(mixed), 7)] <- mixed$lo[seq(1, nrow(mixed), 7)]
  responses <- list(Surv(time, status) ~ age + sex + ph.ecog,
                    Surv(lo, hi, type = "interval2") ~ age + ph.ecog + strata(sex))
  for (dist in c("exponential", "weibull", "lognormal", "loglogistic"))
    for (f in responses) {
      if (dist == "exponential" && grepl("strata", deparse1(f))) next  # one fixed scale
      # stopped early, away from the minimum, so that the gradient is not 0
      fit <- suppressWarnings(qx_surv(f, mixed, dist = dist, weights = w, hidden = 2,
                                      decay = 0.05, seed = 1, hessian = FALSE, maxit = 5))
      scores <- quillex:::qx_surv_scores(fit)
      n_w <- fit$network$n_weights
      penalty <- c(2 * fit$model$decay * fit$weights, double(ncol(scores) - n_w))
      expect_equal(unname(colSums(scores * fit$case_weights)), unname(penalty - fit$gradient),
                   tolerance = 1e-5, label = paste(dist, deparse1(f)))
    }
})

test_that("a stratified survreg with cluster() has survreg's robust standard errors", {
  for (dist in c("weibull", "lognormal")) {
    ours <- qx_surv(Surv(time, status) ~ rx + strata(sex) + cluster(litter), survival::rats,
                    dist = dist)
    theirs <- survreg(Surv(time, status) ~ rx + strata(sex) + cluster(litter), survival::rats,
                      dist = dist)
    expect_lt(max(abs(sqrt(diag(vcov(ours))) / sqrt(diag(vcov(theirs))) - 1)), 1e-6,
              label = dist)
  }
})

# Robust (sandwich) variances of multi-state fits: coxph's robust and model-based standard
# errors on mgus2's competing-risks and (start, stop] illness-death builds and on small data
# with ties, strata, weights, late entry and cluster(); coxph's rule for when a fit is robust;
# and a network's sandwich against a grouped jackknife of its refits.

test_that("robust and model-based standard errors are coxph's, and robust when coxph is", {
  small <- ms_data(n = 80, design = "illness", late = TRUE, seed = 7)
  small$cl <- small$id %% 12
  cases <- list(
    list(f = Surv(etime, event) ~ age + sex + hgb, data = mgus_competing(), id = TRUE),
    list(f = Surv(tstart, tstop, event) ~ age + sex, data = mgus_multistate(), id = TRUE,
         ties = "breslow"),
    list(f = Surv(start, stop, event) ~ x1 + x2 + strata(g) + cluster(cl), data = small,
         id = TRUE, weights = TRUE),
    list(f = Surv(start, stop, event) ~ x1 + x2, data = small, id = TRUE, robust = FALSE))
  for (cs in cases) {
    # coxph reads a multi-state fit's ties = "efron" as Efron's only when left to its default
    args <- list(cs$f, data = cs$data)
    if (!is.null(cs$ties)) args$ties <- cs$ties
    if (isTRUE(cs$id)) args$id <- quote(id)
    if (isTRUE(cs$weights)) args$weights <- quote(w)
    if (!is.null(cs$robust)) args$robust <- cs$robust
    ours <- do.call(qx_ph, args)
    theirs <- do.call(survival::coxph, args)
    label <- deparse1(cs$f)
    expect_equal(is.null(ours$naive.var), is.null(theirs$naive.var), label = label)
    expect_lt(max(abs(coef(ours) - coef(theirs)) / sqrt(diag(vcov(theirs)))), 1e-4,
              label = label)
    expect_lt(max(abs(sqrt(diag(vcov(ours)) / diag(vcov(theirs))) - 1)), 1e-6, label = label)
    if (!is.null(theirs$naive.var))
      expect_lt(max(abs(sqrt(diag(ours$naive.var) / diag(theirs$naive.var)) - 1)), 1e-6,
                label = label)
  }
  expect_warning(qx_ph(Surv(start, stop, event) ~ x1 + cluster(cl), data = small, id = id,
                       robust = FALSE), "cluster\\(\\) given with robust = FALSE")
})

test_that("a network's sandwich agrees with a grouped jackknife of its refits", {
  set.seed(4)
  n <- 1000
  g <- rep(1:200, each = 5)
  x1 <- runif(n, -2, 2)
  x2 <- rnorm(n)
  frailty <- rnorm(200, sd = 0.5)[g]
  t1 <- rexp(n, 0.2 * exp(sin(1.5 * x1) + frailty))
  t2 <- rexp(n, 0.1 * exp(0.5 * x2 + frailty))
  cens <- runif(n, 2, 10)
  time <- pmin(t1, t2, cens)
  d <- data.frame(id = seq_len(n), g, x1, x2, time,
                  event = factor(ifelse(time == cens, 0, ifelse(time == t1, 1, 2)), 0:2,
                                 c("censor", "c1", "c2")))
  fit <- qx_ph(Surv(time, event) ~ x1 + x2 + cluster(g), d, id = id, hidden = 2,
               decay = 0.05, seed = 1, hessian = TRUE)
  expect_true(fit$convergence$converged)
  settings <- quillex:::qx_settings(hidden = 2, decay = 0.05, seed = 1, hessian = FALSE,
                                    maxit = 1000, restarts = 1)
  # each refit leaves out one cluster, keeps the fit's scaling and starts from its weights
  refits <- t(vapply(1:200, function(k) {
    keep <- d$g != k
    part <- fit
    part$x <- fit$x[keep, , drop = FALSE]
    part$y <- fit$y[keep]
    part$istate <- fit$istate[keep]
    problem <- quillex:::qx_ms_refit_problem(part)
    quillex:::qx_ms_minimise(function(w, hessian = FALSE)
      quillex:::qx_ms_evaluate(problem, w, hessian), fit$weights, fit$free,
      settings)$weights[fit$free]
  }, double(sum(fit$free))))
  jackknife <- 199 / 200 * crossprod(sweep(refits, 2L, colMeans(refits)))
  ratio <- sqrt(diag(jackknife) / diag(fit$robust_var[fit$free, fit$free]))
  # a network's jackknife is noisy weight by weight: most within 5 %, none past 15 %
  expect_lt(stats::median(abs(ratio - 1)), 0.05)
  expect_lt(max(abs(ratio - 1)), 0.15)
  # the clusters share a frailty: the model-based variance misses the jackknife's
  expect_gt(max(abs(sqrt(diag(jackknife) / diag(fit$naive.var)) - 1)), 0.2)
  expect_equal(vcov(fit), fit$robust_var[fit$free, fit$free], ignore_attr = TRUE)
})

# Tied times, strata, case weights and offsets through qx_ph, against coxph with the same
# settings on data sets of the survival package: without hidden units the fits are the same
# model, so log-likelihood, coefficients, standard errors and survival curves of new cases
# must agree.

colon_deaths <- subset(survival::colon, etype == 2)
set.seed(11)
lung_w <- transform(survival::lung, w = runif(nrow(survival::lung), 0.2, 3))
risk_cases <- list(
  list(data = lung_w, formula = Surv(time, status) ~ age + sex + ph.ecog),
  list(data = lung_w, formula = Surv(time, status) ~ age + ph.ecog + strata(sex), weights = TRUE),
  list(data = lung_w, formula = Surv(time, status) ~ age + ph.ecog + offset(sex / 3), weights = TRUE),
  list(data = survival::veteran, formula = Surv(time, status) ~ karno + age + strata(celltype)),
  list(data = colon_deaths, formula = Surv(time, status) ~ rx + nodes + age + offset(0.1 * sex)),
  list(data = survival::mgus2, formula = Surv(futime, death) ~ age + sex + hgb + strata(pstat)),
  list(data = survival::pbc, formula = Surv(time, status == 2) ~ age + bili + albumin + strata(edema)))

for (case in risk_cases) for (ties in c("efron", "breslow")) {
  label <- paste(deparse1(case$formula), ties, if (isTRUE(case$weights)) "weighted")
  test_that(paste("qx_ph equals coxph:", label), {
    args <- list(case$formula, data = case$data, ties = ties)
    if (isTRUE(case$weights)) args$weights <- quote(w)
    ours <- do.call(qx_ph, args)
    theirs <- do.call(survival::coxph, args)
    se <- sqrt(diag(if (is.null(theirs$naive.var)) vcov(theirs) else theirs$naive.var))
    expect_lt(abs(ours$loglik[2] / theirs$loglik[2] - 1), 1e-8)
    expect_lt(abs(ours$loglik[1] / theirs$loglik[1] - 1), 1e-8)
    expect_lt(max(abs(coef(ours) - coef(theirs)) / se), 1e-4)
    # non-integer weights make both robust: vcov is the sandwich, naive.var the inverse Hessian
    expect_lt(max(abs(sqrt(diag(vcov(ours))) / sqrt(diag(vcov(theirs))) - 1)), 1e-4)
    expect_identical(is.null(ours$naive.var), is.null(theirs$naive.var))
    if (!is.null(ours$naive.var))
      expect_lt(max(abs(sqrt(diag(ours$naive.var)) / se - 1)), 1e-4)
    expect_equal(concordance(ours)$concordance, concordance(theirs)$concordance,
                 tolerance = 1e-8)
    new <- stats::na.omit(case$data[all.vars(case$formula)])[c(3, 20, 40), ]
    curves <- survfit(ours, newdata = new)
    expected <- survfit(theirs, newdata = new)
    expect_equal(curves$time, expected$time)
    expect_lt(max(abs(curves$surv - expected$surv)), 1e-6)
    if (!is.null(expected$strata)) expect_identical(unname(curves$strata), unname(expected$strata))
  })
}

test_that("a stratum without events is allowed and contributes nothing", {
  d <- survival::lung
  d$g <- ifelse(d$status == 1 & d$time > 800, "late", "main")  # the late rows are all censored
  fit <- qx_ph(Surv(time, status) ~ age + strata(g), data = d)
  main <- qx_ph(Surv(time, status) ~ age, data = d[d$g == "main", ])
  expect_equal(fit$loglik, main$loglik, tolerance = 1e-9)
  expect_equal(coef(fit), coef(main), tolerance = 1e-8)
})

test_that("zero weights drop a row's contribution and integer weights repeat it (Breslow)", {
  # under Efron's rule copies of an event are d tied events, a weight of d is one
  d <- survival::lung
  d$w <- rep(c(0, 1, 2), length.out = nrow(d))
  fit <- qx_ph(Surv(time, status) ~ age + sex, data = d, weights = w, ties = "breslow")
  copies <- d[rep(seq_len(nrow(d)), d$w), ]
  same <- qx_ph(Surv(time, status) ~ age + sex, data = copies, ties = "breslow")
  expect_equal(fit$loglik, same$loglik, tolerance = 1e-9)
  expect_equal(coef(fit), coef(same), tolerance = 1e-7)
})

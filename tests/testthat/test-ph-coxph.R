# qx_ph without hidden units is the Cox model: on data with distinct times it must reproduce
# coxph's coefficients, standard errors, log partial likelihoods, linear predictors (up to
# coxph's centring), concordance and predicted survival curves.

cox_cases <- list(
  lung = list(data = lung_distinct(),
              formula = Surv(time, status) ~ age + sex + ecog + wt.loss),
  veteran = list(data = veteran_distinct(),
                 formula = Surv(time, status) ~ trt + celltype + karno + age + prior))

rel_diff <- function(a, b) max(abs(a / b - 1))

for (name in names(cox_cases)) {
  test_that(paste("without hidden units qx_ph reproduces coxph on", name), {
    case <- cox_cases[[name]]
    fit <- qx_ph(case$formula, data = case$data)
    ref <- coxph(case$formula, data = case$data, model = TRUE)
    expect_true(fit$convergence$converged)
    expect_identical(names(coef(fit)), names(coef(ref)))
    expect_lt(rel_diff(coef(fit), coef(ref)), 1e-3)
    expect_lt(rel_diff(sqrt(diag(vcov(fit))), sqrt(diag(vcov(ref)))), 1e-3)
    expect_lt(rel_diff(fit$loglik, ref$loglik), 1e-6)
    expect_lt(rel_diff(logLik(fit), logLik(ref)), 1e-6)
    expect_equal(attr(logLik(fit), "df"), length(coef(ref)))
    expect_lt(abs(summary(fit)$logtest[["test"]] / summary(ref)$logtest[["test"]] - 1), 1e-4)
    expect_equal(concordance(fit)$concordance, concordance(ref)$concordance,
                 tolerance = 1e-6)
    # coxph leaves factor columns uncentred, so the two differ by one constant
    shift <- predict(fit, type = "lp") - predict(ref, type = "lp")
    expect_lt(diff(range(shift)), 1e-4 * diff(range(predict(ref, type = "lp"))))
    # Breslow's baseline: on distinct times coxph's curves are the same step functions
    new <- case$data[c(1, 7, 20), ]
    ours <- survfit(fit, newdata = new)
    theirs <- survfit(ref, newdata = new)
    expect_equal(ours$time, theirs$time)
    expect_equal(ours$n.risk, theirs$n.risk)
    expect_equal(ours$n.event, theirs$n.event)
    expect_lt(max(abs(ours$surv - theirs$surv)), 1e-5)
  })
}

test_that("coefficients and their covariance are on the original scale of the covariates", {
  d <- lung_distinct()
  fit <- qx_ph(Surv(time, status) ~ age + wt.loss, data = d)
  scaled <- qx_ph(Surv(time, status) ~ I(age / 10) + I(wt.loss * 2), data = d)
  expect_equal(unname(coef(scaled)), unname(coef(fit) * c(10, 0.5)), tolerance = 1e-5)
  expect_equal(unname(vcov(scaled)), unname(vcov(fit) * outer(c(10, 0.5), c(10, 0.5))),
               tolerance = 1e-4)
  # the weights act on the standardised inputs; the output bias is held at zero
  expect_equal(unname(fit$weights[-1] / fit$scaling$scale), unname(coef(fit)))
  expect_identical(fit$weights[[1]], 0)
  expect_identical(names(fit$weights), c("bias->out", "age->out", "wt.loss->out"))
})

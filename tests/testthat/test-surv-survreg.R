# qx_surv without hidden units is survreg's accelerated-failure-time model: on lung it must
# reproduce survreg's coefficients, standard errors (Log(scale) included), log-likelihoods,
# likelihood-ratio test, linear predictors, quantiles, survival probabilities and
# concordance, with and without case weights.

sr_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
sr_data$ecog <- factor(sr_data$ph.ecog)
sr_model <- Surv(time, status) ~ age + sex + ecog + wt.loss
sr_new <- sr_data[c(2, 15, 60, 61), ]

rel_diff <- function(a, b) max(abs(a / b - 1))

for (dist in c("exponential", "weibull", "lognormal", "loglogistic")) {
  test_that(paste("without hidden units qx_surv reproduces survreg,", dist), {
    fit <- qx_surv(sr_model, data = sr_data, dist = dist)
    ref <- survreg(sr_model, data = sr_data, dist = dist)
    expect_true(fit$convergence$converged)
    expect_identical(names(coef(fit)), names(coef(ref)))
    expect_lt(rel_diff(coef(fit), coef(ref)), 1e-3)
    expect_identical(rownames(vcov(fit)), rownames(vcov(ref)))
    expect_lt(rel_diff(sqrt(diag(vcov(fit))), sqrt(diag(vcov(ref)))), 1e-3)
    expect_lt(rel_diff(fit$loglik, ref$loglik), 1e-6)
    expect_lt(rel_diff(logLik(fit), logLik(ref)), 1e-6)
    expect_identical(attr(logLik(fit), "df"), attr(logLik(ref), "df"))
    expect_lt(abs(AIC(fit) / AIC(ref) - 1), 1e-6)
    expect_lt(abs(BIC(fit) / BIC(ref) - 1), 1e-6)
    expect_equal(fit$scale, ref$scale, tolerance = 1e-3)
    s <- summary(fit)
    expect_identical(colnames(s$table), colnames(summary(ref)$table))
    expect_lt(rel_diff(s$table[, 1:3], summary(ref)$table[, 1:3]), 1e-3)
    chisq <- 2 * diff(ref$loglik)
    expect_lt(abs(s$chi[["chisq"]] / chisq - 1), 1e-4)
    expect_identical(unname(s$chi[["df"]]), length(coef(ref)) - 1)
    expect_lt(rel_diff(fit$linear.predictors, ref$linear.predictors), 1e-5)
    expect_lt(rel_diff(predict(fit, newdata = sr_new, type = "lp"),
                       predict(ref, newdata = sr_new, type = "lp")), 1e-5)
    p <- c(0.1, 0.5, 0.9)
    expect_lt(rel_diff(predict(fit, newdata = sr_new, type = "quantile", p = p),
                       predict(ref, newdata = sr_new, type = "quantile", p = p)), 1e-4)
    expect_lt(rel_diff(predict(fit, newdata = sr_new, type = "median"),
                       predict(ref, newdata = sr_new, type = "quantile", p = 0.5)), 1e-4)
    at <- c(30, 200, 700)
    lp <- predict(ref, newdata = sr_new, type = "lp")
    theirs <- 1 - outer(lp, at, function(m, t) psurvreg(t, m, ref$scale, dist))
    expect_lt(max(abs(predict(fit, newdata = sr_new, type = "survival", times = at) - theirs)),
              1e-5)
    expect_equal(concordance(fit)$concordance, concordance(ref)$concordance,
                 tolerance = 1e-6)
  })
}

test_that("case weights act as repeated rows, as in survreg", {
  w <- rep(1:3, length.out = nrow(sr_data))
  fit <- qx_surv(sr_model, data = cbind(sr_data, w = w), dist = "weibull", weights = w)
  ref <- survreg(sr_model, data = cbind(sr_data, w = w), dist = "weibull", weights = w)
  expect_lt(rel_diff(coef(fit), coef(ref)), 1e-3)
  expect_lt(rel_diff(sqrt(diag(vcov(fit))), sqrt(diag(vcov(ref)))), 1e-3)
  expect_lt(rel_diff(fit$loglik, ref$loglik), 1e-6)
  repeated <- qx_surv(sr_model, data = sr_data[rep(seq_len(nrow(sr_data)), w), ],
                      dist = "weibull")
  expect_lt(rel_diff(coef(fit), coef(repeated)), 1e-5)
  expect_lt(rel_diff(logLik(fit), logLik(repeated)), 1e-8)
  # the lognormal's constant is added back per weighted event
  ln <- qx_surv(sr_model, data = cbind(sr_data, w = w), dist = "lognormal", weights = w)
  ln_ref <- survreg(sr_model, data = cbind(sr_data, w = w), dist = "lognormal", weights = w)
  expect_lt(rel_diff(ln$loglik, ln_ref$loglik), 1e-6)
})

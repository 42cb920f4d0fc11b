# Residuals and fitted values against the peers: qx_ph's against coxph's evaluated at the same
# coefficients (data without ties, where the partial likelihoods agree), qx_surv's against
# survreg's, qx_fit's against glm's; a network's score residuals sum to the gradient of its log
# partial likelihood; na.exclude pads; unsupported types and arguments stop.

rel_gap <- function(a, b) max(abs(unclass(a) - unclass(b))) / max(1, max(abs(unclass(b))))

test_that("qx_ph residuals of every type equal coxph's at the same coefficients", {
  d <- lung_distinct()
  f <- Surv(time, status) ~ age + sex + ecog + wt.loss
  fit <- qx_ph(f, data = d)
  ref <- suppressWarnings(coxph(f, data = d, init = coef(fit),
                                control = coxph.control(iter.max = 0)))
  for (type in c("martingale", "deviance", "score", "schoenfeld", "dfbeta", "dfbetas")) {
    ours <- residuals(fit, type = type)
    theirs <- residuals(ref, type = type)
    expect_identical(dim(ours), dim(theirs), label = type)
    expect_lt(rel_gap(ours, theirs), 1e-6, label = type)
  }
  expect_identical(rownames(residuals(fit, type = "schoenfeld")),
                   rownames(residuals(ref, type = "schoenfeld")))
  # scaled Schoenfeld residuals carry our covariance (single-precision Hessian)
  expect_lt(rel_gap(residuals(fit, type = "scaledsch"), residuals(ref, type = "scaledsch")),
            1e-5)
  expect_lt(rel_gap(fitted(fit), predict(ref, type = "expected")), 1e-6)
  expect_equal(unname(fitted(fit) + residuals(fit)), d$status - 1)
})

test_that("a network's score residuals sum to the gradient of its log partial likelihood", {
  d <- lung_distinct()
  # stopped early, so that the gradient is far from zero
  net <- suppressWarnings(qx_ph(Surv(time, status) ~ age + sex + wt.loss, data = d,
                                hidden = 2, decay = 0.1, seed = 3, maxit = 3, method = "bfgs"))
  score <- residuals(net, type = "score")
  expect_identical(colnames(score), names(net$weights)[net$free])
  loglik_gradient <- -(net$gradient - 2 * 0.1 * net$weights)[net$free]
  expect_lt(max(abs(colSums(score) - loglik_gradient)) / max(abs(loglik_gradient)), 1e-5)
  m <- residuals(net)
  expect_equal(sum(m), 0, tolerance = 1e-6)
  expect_error(residuals(net, type = "dfbeta"), "covariance of its weights")
  tv <- qx_ph(Surv(time, status) ~ age + sex, data = d, hidden = 2, time_varying = TRUE,
              times = 5, decay = 0.1, seed = 1)
  expect_equal(sum(residuals(tv)), 0, tolerance = 1e-5)
  expect_error(residuals(tv, type = "score"), "not available for a time-varying model")
})

test_that("qx_surv residuals and fitted values equal survreg's", {
  d <- lung_distinct()
  f <- Surv(time, status) ~ age + sex + ecog + wt.loss
  for (dist in c("weibull", "exponential", "lognormal", "loglogistic")) {
    fit <- qx_surv(f, data = d, dist = dist)
    ref <- survreg(f, data = d, dist = dist)
    for (type in c("response", "deviance", "working")) {
      ours <- residuals(fit, type = type)
      # survreg's deviance residual is NaN where rounding makes the gap to the saturated
      # log-likelihood negative; ours is 0 there
      theirs <- suppressWarnings(residuals(ref, type = type))
      expect_true(all(is.finite(ours)))
      ok <- !is.nan(theirs)
      expect_gt(mean(ok), 0.99)
      expect_lt(rel_gap(ours[ok], theirs[ok]), 1e-6, label = paste(dist, type))
    }
    expect_lt(rel_gap(fitted(fit), fitted(ref)), 1e-6, label = dist)
  }
  haz <- qx_surv(Surv(time, status) ~ age, data = d, dist = "hazard", grid = 5, seed = 1)
  expect_error(residuals(haz), "no location of log T")
})

test_that("qx_fit residuals of each type equal glm's, case weights included", {
  w <- rep(1:2, 16)
  cases <- list(binomial = list(loss = "entropy", formula = am ~ wt + hp),
                gaussian = list(loss = "squared", formula = mpg ~ wt + hp))
  for (family in names(cases)) {
    case <- cases[[family]]
    fit <- qx_fit(case$formula, data = mtcars, loss = case$loss, weights = w)
    ref <- glm(case$formula, data = mtcars, family = family, weights = w)
    for (type in c("response", "deviance", "pearson", "working"))
      expect_lt(rel_gap(residuals(fit, type = type), residuals(ref, type = type)), 1e-6,
                label = paste(family, type))
    expect_lt(rel_gap(fitted(fit), fitted(ref)), 1e-6)
  }
  soft <- qx_fit(Species ~ Petal.Length, data = iris, loss = "softmax", decay = 0.01)
  expect_error(residuals(soft, type = "deviance"), "not available for a softmax fit")
})

test_that("na.exclude pads residuals and fitted values; unsupported arguments stop", {
  d <- lung_distinct()
  d$age[c(3, 10)] <- NA
  fit <- qx_ph(Surv(time, status) ~ age + sex, data = d, na.action = na.exclude)
  for (r in list(residuals(fit), residuals(fit, type = "deviance"), fitted(fit))) {
    expect_length(r, nrow(d))
    expect_identical(unname(which(is.na(r))), c(3L, 10L))
  }
  expect_identical(dim(residuals(fit, type = "score")), c(nrow(d), 2L))
  sfit <- qx_surv(Surv(time, status) ~ age + sex, data = d, na.action = na.exclude)
  expect_identical(unname(which(is.na(residuals(sfit, type = "deviance")))), c(3L, 10L))
  expect_error(residuals(fit, collapse = d$sex), "does not support the argument 'collapse'")
  expect_error(residuals(sfit, rsigma = FALSE), "'rsigma'")
  expect_error(fitted(fit, weighted = TRUE), "'weighted'")
})

# Permutation importance: on held-out data of a simulation with two signal and two noise
# inputs the noise intervals cover 0 and the signal ones do not, for both families and both
# metrics; the training data overstate a noise input; a linear fit's loss is the drop of
# coxph's log partial likelihood at its coefficients.

sim_inputs <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n, -2, 2), x2 = rnorm(n), x3 = rnorm(n), x4 = runif(n))
  te <- rexp(n, 0.1 * exp(0.8 * sin(2 * d$x1) + 0.5 * d$x2^2))
  tc <- rexp(n, 0.05)
  d$time <- pmin(te, tc)
  d$status <- as.integer(te <= tc)
  d
}

test_that("held-out importance separates signal from noise inputs", {
  train <- sim_inputs(1500, 1)
  test <- sim_inputs(1500, 2)
  fits <- list(qx_ph(Surv(time, status) ~ x1 + x2 + x3 + x4, data = train, hidden = 4,
                     decay = 1, restarts = 3, seed = 1),
               qx_surv(Surv(time, status) ~ x1 + x2 + x3 + x4, data = train, hidden = 4,
                       decay = 1, restarts = 3, seed = 1))
  for (fit in fits) for (metric in c("loglik", "concordance")) {
    imp <- qx_importance(fit, data = test, metric = metric, seed = 1)
    expect_s3_class(imp, "qx_importance")
    expect_setequal(imp$term[1:2], c("x1", "x2"))
    signal <- imp$term %in% c("x1", "x2")
    expect_true(all(imp$lower[signal] > 0))
    expect_true(all(imp$lower[!signal] < 0 & imp$upper[!signal] > 0))
  }
  on_train <- qx_importance(fits[[1]], seed = 1)
  expect_gt(on_train$lower[on_train$term == "x4"], 0)
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(on_train))
})

test_that("a linear fit's importance is the drop of coxph's log partial likelihood", {
  d <- na.omit(lung[c("time", "status", "age", "sex", "ph.ecog")])
  f <- qx_ph(Surv(time, status) ~ age + sex + strata(ph.ecog), data = d)
  imp <- qx_importance(f, nperm = 3, seed = 7)
  cx <- coxph(Surv(time, status) ~ age + sex + strata(ph.ecog), data = d)
  drop_of <- function(v) {
    losses <- quillex:::qx_with_seed(7, vapply(1:3, function(k) {
      p <- d
      p[[v]] <- p[[v]][sample.int(nrow(p))]
      refit <- coxph(Surv(time, status) ~ age + sex + strata(ph.ecog), data = p,
                     init = coef(cx), control = coxph.control(iter.max = 0))
      cx$loglik[2] - refit$loglik[2]
    }, 0))
  }
  # age is the first covariate, so its permutations are the seed's first draws
  expect_equal(imp$importance[imp$term == "age"], mean(drop_of("age")), tolerance = 1e-5)
  expect_error(qx_importance(f, metric = "auc"), "should be one of")
})

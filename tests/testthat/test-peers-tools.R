# The scoring and tidying tools run on our fits beside the peers': riskRegression's Score
# (AUC and Brier score at three horizons) of a network, a linear fit and coxph, pec's
# predictSurvProb, broom's tidy, glance and augment. Skipped when a tool is not installed.

# status 0/1: Score reads lung's 1/2 coding as two competing causes
tl_data <- transform(lung_distinct(), status = status - 1)
tl_formula <- Surv(time, status) ~ age + sex + ph.ecog + wt.loss
tl_train <- tl_data[seq_len(nrow(tl_data)) %% 3 != 1, ]
tl_test <- tl_data[seq_len(nrow(tl_data)) %% 3 == 1, ]

test_that("Score compares a network with coxph by AUC and Brier score", {
  skip_if_not_installed("riskRegression")
  lin <- qx_ph(tl_formula, data = tl_train)
  net <- qx_ph(tl_formula, data = tl_train, hidden = 2, decay = 0.5, seed = 1)
  wei <- qx_surv(tl_formula, data = tl_train, dist = "weibull")
  cox <- coxph(tl_formula, data = tl_train, x = TRUE)
  horizons <- c(180, 365, 540)
  score <- riskRegression::Score(list(lin = lin, net = net, wei = wei, cox = cox),
                                 formula = Surv(time, status) ~ 1, data = tl_test,
                                 times = horizons, metrics = c("auc", "brier"))
  auc <- as.data.frame(score$AUC$score)
  brier <- as.data.frame(score$Brier$score)
  for (metric in list(auc = auc, brier = brier)) {
    by_model <- split(metric[[3]], metric$model)
    expect_equal(by_model$lin, by_model$cox, tolerance = 1e-4)
    expect_length(by_model$net, 3L)
    expect_true(all(is.finite(c(by_model$net, by_model$wei))))
  }
  expect_equal(sort(unique(auc$times)), horizons)
  # the risks Score reads are 1 - S(t), those of predictRisk for coxph
  ours <- riskRegression::predictRisk(lin, newdata = tl_test[1:4, ], times = horizons)
  expect_equal(ours, riskRegression::predictRisk(cox, newdata = tl_test[1:4, ], times = horizons),
               tolerance = 1e-4)
  expect_equal(riskRegression::predictRisk(lin, newdata = tl_test[1:4, ], diag = TRUE,
                                           times = tl_test$time[1:4]),
               unname(1 - predict(lin, newdata = tl_test[1:4, ], type = "survival")))
  expect_error(riskRegression::predictRisk(lin, newdata = tl_test, times = 100, iid = TRUE),
               "iid and average.iid are not available")
})

test_that("pec's predictSurvProb gives coxph's survival for a linear fit", {
  skip_if_not_installed("pec")
  lin <- qx_ph(tl_formula, data = tl_train)
  cox <- coxph(tl_formula, data = tl_train, x = TRUE)
  expect_equal(pec::predictSurvProb(lin, newdata = tl_test, times = c(100, 400)),
               pec::predictSurvProb(cox, newdata = tl_test, times = c(100, 400)),
               tolerance = 1e-4)
  expect_error(pec::predictSurvProb(lin, newdata = tl_test, times = 100, type = "x"), "'type'")
})

test_that("broom's tidy, glance and augment read every family as coxph's and survreg's", {
  skip_if_not_installed("broom")
  lin <- qx_ph(tl_formula, data = tl_train)
  cox <- coxph(tl_formula, data = tl_train)
  ours <- broom::tidy(lin, conf.int = TRUE, exponentiate = TRUE)
  theirs <- broom::tidy(cox, conf.int = TRUE, exponentiate = TRUE)
  expect_identical(names(ours), names(theirs))
  expect_identical(ours$term, theirs$term)
  expect_equal(as.data.frame(ours[, -1]), as.data.frame(theirs[, -1]), tolerance = 1e-3)
  g <- broom::glance(lin)
  gc <- broom::glance(cox)
  for (col in c("n", "nevent", "statistic.log", "p.value.log", "logLik", "AIC", "nobs"))
    expect_equal(g[[col]], gc[[col]], tolerance = 1e-4, check.attributes = FALSE, label = col)
  a <- broom::augment(lin)
  expect_equal(a$.fitted, unname(predict(cox)), tolerance = 1e-4)
  expect_equal(a$.resid, unname(residuals(cox)), tolerance = 1e-4)
  expect_equal(broom::augment(lin, newdata = tl_test)$.fitted,
               unname(predict(cox, newdata = tl_test)), tolerance = 1e-4)
  sv <- qx_surv(tl_formula, data = tl_train)
  ref <- survreg(tl_formula, data = tl_train)
  expect_equal(as.data.frame(broom::tidy(sv)[, -1]), as.data.frame(broom::tidy(ref)[, -1]),
               tolerance = 1e-4)
  expect_equal(broom::augment(sv)$.fitted, unname(predict(ref)), tolerance = 1e-6)
  net <- qx_ph(tl_formula, data = tl_train, hidden = 2, decay = 0.5, seed = 1)
  expect_identical(broom::tidy(net)$term, names(net$weights)[net$free])
  expect_equal(broom::glance(net)$logLik, as.numeric(logLik(net)))
  lm_fit <- qx_fit(mpg ~ wt + hp, data = mtcars)
  expect_equal(broom::tidy(lm_fit)$estimate, unname(coef(lm(mpg ~ wt + hp, mtcars))),
               tolerance = 1e-6)
  expect_error(broom::tidy(lin, quick = TRUE), "'quick'")
})

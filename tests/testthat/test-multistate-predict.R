# Predictions of multi-state fits: survfit's state probabilities and cumulative hazards
# against survfit(coxph) on mgus2 (competing risks and the (start, stop] illness-death build),
# Efron's baselines against the cause-specific coxph fits, a network's probabilities (in
# [0, 1], summing to 1, incidences non-decreasing), predict's types and predictRisk(cause =).

mgus_new <- data.frame(age = c(60, 70, 80), sex = c("F", "M", "F"), hgb = c(12, 14, 10))

test_that("Breslow state probabilities and cumulative hazards are survfit(coxph)'s", {
  cases <- list(list(f = Surv(etime, event) ~ age + sex + hgb, data = mgus_competing()),
                list(f = Surv(tstart, tstop, event) ~ age + sex, data = mgus_multistate()))
  for (cs in cases) {
    ref <- coxph(cs$f, data = cs$data, id = id, ties = "breslow")
    fit <- qx_ph(cs$f, data = cs$data, id = id, ties = "breslow")
    for (stype in 1:2) {
      a <- survfit(ref, newdata = mgus_new, stype = stype)
      b <- survfit(fit, newdata = mgus_new, stype = stype)
      expect_equal(b$time, a$time)
      expect_lt(max(abs(b$pstate - a$pstate)), 1e-6)
      expect_lt(max(abs(b$cumhaz - a$cumhaz)), 1e-6)
      expect_equal(b$n.risk, a$n.risk)
    }
  }
})

test_that("Efron's cumulative hazards are those of the cause-specific coxph fits", {
  # (survfit.coxphms's ctype = 2 hazards of the multi-state coxph fit are not these)
  mg <- mgus_competing()
  fit <- qx_ph(Surv(etime, event) ~ age + sex + hgb, data = mg, id = id)
  b <- survfit(fit, newdata = mgus_new)
  for (k in 1:2) {
    cause <- coxph(Surv(etime, as.integer(event) == k + 1L) ~ age + sex + hgb, data = mg)
    a <- survfit(cause, newdata = mgus_new)
    expect_lt(max(abs(b$cumhaz[, , k] - a$cumhaz[match(b$time, a$time), ])), 1e-6)
  }
})

test_that("a network's state probabilities are probabilities; predict and predictRisk agree", {
  d <- ms_data(n = 120, design = "illness", late = TRUE)
  fit <- qx_ph(Surv(start, stop, event) ~ x1 + x2, data = d, id = id, hidden = 2,
               decay = 0.05, seed = 2)
  new <- d[c(1, 5, 9), c("x1", "x2")]
  s <- survfit(fit, newdata = new)
  expect_s3_class(s, "survfitms")
  expect_true(all(s$pstate >= -1e-12 & s$pstate <= 1 + 1e-12))
  expect_lt(max(abs(apply(s$pstate, c(1, 2), sum) - 1)), 1e-12)
  expect_true(all(diff(s$pstate[, , "death"]) >= -1e-12))
  expect_output(print(summary(s, times = 1)), "Pr\\(death\\)")
  expect_equal(s[2, ]$pstate[, 1, ], s$pstate[, 2, ])
  times <- c(0.5, 1, 2)
  ps <- predict(fit, new, type = "pstate", times = times)
  at <- findInterval(times, s$time)
  expect_equal(unname(ps[, , "ill"]), unname(t(s$pstate[at, , "ill"])))
  expect_error(predict(fit, new, type = "cif", times = 1), "applies to competing risks")
  expect_equal(unname(predict(fit, d, type = "lp")), unname(fit$linear.predictors),
               tolerance = 1e-12)
  lp <- predict(fit, new, type = "lp")
  expect_equal(colnames(lp), fit$transition_map$label)
  expect_equal(predict(fit, new, type = "risk"), exp(lp))
  skip_if_not_installed("riskRegression")
  risk <- riskRegression::predictRisk(fit, new, times = times, cause = "death")
  expect_equal(unname(risk), unname(ps[, , "death"]))
})

test_that("the cumulative incidences of competing risks are predict's cif and Score reads them", {
  mg <- mgus_competing()
  fit <- qx_ph(Surv(etime, event) ~ age + sex + hgb, data = mg, id = id, hidden = 2,
               decay = 0.1, seed = 1)
  cif <- predict(fit, mgus_new, type = "cif", times = c(60, 120))
  expect_equal(dimnames(cif)[[3L]], c("pcm", "death"))
  ps <- predict(fit, mgus_new, type = "pstate", times = c(60, 120))
  expect_equal(cif, ps[, , c("pcm", "death")])
  skip_if_not_installed("riskRegression")
  expect_equal(riskRegression::predictRisk(fit, mgus_new, times = c(60, 120), cause = 1),
               unname(cif[, , "pcm"]))
  test <- na.omit(mg[seq(1, nrow(mg), 5), c("etime", "event", "age", "sex", "hgb")])
  test$status <- as.integer(test$event) - 1L
  score <- riskRegression::Score(list(net = fit), formula = Hist(etime, status) ~ 1,
                                 data = test, times = 120, cause = 1, metrics = "auc",
                                 null.model = FALSE)
  expect_true(all(score$AUC$score$AUC > 0.5 & score$AUC$score$AUC < 1))
})

test_that("with strata each new subject's curve is survfit(coxph)'s in its own stratum", {
  mg <- mgus_competing()
  f <- Surv(etime, event) ~ age + hgb + strata(sex)
  ref <- survfit(coxph(f, data = mg, id = id, ties = "breslow"), newdata = mgus_new[1:2, ])
  s <- survfit(qx_ph(f, data = mg, id = id, ties = "breslow"), newdata = mgus_new[1:2, ])
  block <- rep(names(ref$strata), ref$strata)
  for (k in 1:2) {
    rows <- block == c("F", "M")[k]
    at <- findInterval(ref$time[rows], s$time)
    expect_lt(max(abs(ref$pstate[rows, k, ] - s$pstate[at, k, ])), 1e-8)
  }
})

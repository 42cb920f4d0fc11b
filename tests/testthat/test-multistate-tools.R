# Residuals and concordance of multi-state fits against the survival package: martingale
# residuals as residuals.coxphms gives them (competing risks and illness-death, both tie rules),
# each transition's concordance as that of its cause-specific coxph fit.

test_that("martingale residuals are residuals.coxphms's", {
  cases <- list(list(f = Surv(etime, event) ~ age + sex + hgb, data = mgus_competing()),
                list(f = Surv(tstart, tstop, event) ~ age + sex, data = mgus_multistate()))
  for (cs in cases) for (ties in c("efron", "breslow")) {
    ref <- if (ties == "efron") coxph(cs$f, data = cs$data, id = id)
           else coxph(cs$f, data = cs$data, id = id, ties = "breslow")
    fit <- qx_ph(cs$f, data = cs$data, id = id, ties = ties)
    r <- residuals(fit)
    expect_equal(names(r), names(residuals(ref)))
    expect_lt(max(abs(r - residuals(ref))), 1e-6, label = paste(deparse(cs$f), ties))
  }
  expect_error(residuals(fit, type = "schoenfeld"), "not available for multi-state fits")
})

test_that("each transition's concordance is that of its cause-specific fit", {
  mg <- mgus_competing()
  fit <- qx_ph(Surv(etime, event) ~ age + sex + hgb, data = mg, id = id)
  cc <- concordance(fit)
  expect_named(cc, c("1:2", "1:3"))
  for (k in 1:2) {
    cause <- coxph(Surv(etime, as.integer(event) == k + 1L) ~ age + sex + hgb, data = mg)
    expect_equal(cc[[k]]$concordance, concordance(cause)$concordance, tolerance = 1e-10)
  }
})

test_that("qx_cv scores multi-state fits by the partial likelihoods of their transitions", {
  mg <- na.omit(mgus_competing()[, c("id", "etime", "event", "age", "sex", "hgb")])
  cv <- qx_cv(Surv(etime, event) ~ age + sex + hgb, data = mg, id = id, hidden = 0,
              decay = 0, folds = 3, cores = 1, verbose = FALSE, seed = 1)
  expect_s3_class(cv$fit, "qx_phms")
  # each fold's deviance: the cause-specific coxph fits of its training part, their log
  # partial likelihoods on all the data and on the training part at those coefficients
  at <- function(f, data, beta)
    coxph(f, data = data, init = beta, control = coxph.control(iter.max = 0))$loglik[2L]
  oracle <- vapply(1:3, function(fold) {
    train <- mg[cv$foldid[, 1L] != fold, ]
    sum(vapply(1:2, function(k) {
      f <- Surv(etime, as.integer(event) == k + 1L) ~ age + sex + hgb
      beta <- coef(coxph(f, data = train))
      -2 * (at(f, mg, beta) - at(f, train, beta))
    }, numeric(1)))
  }, numeric(1))
  expect_equal(cv$folds$deviance, oracle, tolerance = 1e-6)
  d <- mgus_multistate()
  cv2 <- qx_cv(Surv(tstart, tstop, event) ~ age + sex, data = d, id = id, hidden = 0,
               decay = 0, folds = 3, cores = 1, verbose = FALSE, seed = 2, refit = FALSE)
  expect_true(all(tapply(cv2$foldid[, 1L], d$id, function(f) length(unique(f))) == 1L))
  expect_true(is.finite(cv2$folds$deviance[1L]))
})

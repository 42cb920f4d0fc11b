# Residuals and concordance of multi-state fits against the survival package: martingale,
# score and Schoenfeld residuals as residuals.coxphms gives them (competing risks and
# illness-death, both tie rules, strata, weights, late entry), a network's scores,
# each transition's concordance as that of its cause-specific coxph fit.

test_that("martingale, score and Schoenfeld residuals are residuals.coxphms's", {
  small <- ms_data(n = 80, design = "illness", late = TRUE, seed = 7)
  cases <- list(list(f = Surv(etime, event) ~ age + sex + hgb, data = mgus_competing()),
                list(f = Surv(tstart, tstop, event) ~ age + sex, data = mgus_multistate()),
                list(f = Surv(start, stop, event) ~ x1 + x2 + strata(g), data = small,
                     weights = TRUE))
  for (cs in cases) for (ties in c("efron", "breslow")) {
    args <- list(cs$f, data = cs$data, id = quote(id))
    if (isTRUE(cs$weights)) args$weights <- quote(w)
    fit <- do.call(qx_ph, c(args, ties = ties))
    # coxph takes a multi-state fit's tie rule as Efron's only by default, and gives score
    # and Schoenfeld residuals of a multi-state fit only when it keeps x
    ref <- do.call(coxph, c(args, x = TRUE, if (ties == "breslow") list(ties = ties)))
    for (type in c("martingale", "score", "schoenfeld")) {
      r <- residuals(fit, type = type)
      theirs <- residuals(ref, type = type)
      expect_equal(dimnames(r), dimnames(theirs))
      expect_equal(names(r), names(theirs))
      expect_lt(max(abs(r - theirs)), 1e-6, label = paste(deparse(cs$f), ties, type))
    }
  }
})

test_that("a network's score residuals add up to the gradient of its log partial likelihood", {
  d <- ms_data(n = 80, design = "illness", late = TRUE, seed = 7)
  # stopped early, so that the gradient is far from 0
  fit <- expect_warning(qx_ph(Surv(start, stop, event) ~ x1 + x2 + strata(g), data = d,
                              id = id, weights = w, hidden = 2, decay = 0.1, seed = 1,
                              maxit = 20), "iteration limit")
  u <- residuals(fit, type = "score")
  free <- fit$free
  decay <- quillex:::qx_float(rep(0.1, sum(free)))
  expect_equal(colSums(u * d$w[as.integer(rownames(u))]),
               2 * decay * fit$weights[free] - fit$gradient[free], tolerance = 1e-6)
  sch <- residuals(fit, type = "schoenfeld")
  expect_equal(ncol(sch), sum(free))
  expect_equal(nrow(sch), sum(d$event != "censor"))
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

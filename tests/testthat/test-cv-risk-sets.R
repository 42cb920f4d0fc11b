# qx_cv's log partial likelihood from one sort of the data (qx_cv_risk_sets and
# qx_cv_fast_loglik) against coxph's at fixed linear predictors, over the cases a fold keeps:
# tied times under both rules, strata far apart on the linear predictor, case weights with
# zeros.

test_that("the one-sort partial likelihood is coxph's on every subset of cases", {
  set.seed(5)
  n <- 240
  d <- data.frame(time = round(rexp(n) * 20) + 1, status = rbinom(n, 1, 0.7),
                  g = factor(sample(c("a", "b", "c"), n, TRUE)),
                  w = sample(c(0, 0.5, 1, 3), n, TRUE))
  base <- rnorm(n)
  cases <- expand.grid(ties = c("efron", "breslow"), strata = c(FALSE, TRUE),
                       weighted = c(FALSE, TRUE), part = c("all", "fold"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    w <- if (case$weighted) d$w else rep(1, n)
    keep <- if (case$part == "all") rep(TRUE, n) else seq_len(n) %% 4 != 1
    strata <- if (case$strata) d$g
    # a stratum far above the others on eta: each stratum's sums must keep their own scale
    d$eta <- if (case$strata) base + ifelse(d$g == "c", 300, 0) else base
    rs <- quillex:::qx_cv_risk_sets(d$time, d$status, w, strata)
    ours <- quillex:::qx_cv_fast_loglik(d$eta, keep, rs, case$ties)
    kept <- d[keep & w > 0, ]
    kept$w <- w[keep & w > 0]
    model <- if (case$strata) Surv(time, status) ~ offset(eta) + strata(g)
             else Surv(time, status) ~ offset(eta)
    cox <- coxph(model, data = kept, weights = w, ties = case$ties)
    expect_equal(ours, cox$loglik[1L], tolerance = 1e-10, info = paste(case, collapse = " "))
  }
})

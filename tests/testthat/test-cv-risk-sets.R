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

test_that("a case far above the rest leaves the one-sort partial likelihood exact", {
  # the first event of stratum a lies 1,000 above the rest: the later risk sets of its stratum
  # lie far below its shift, and their reverse sums differ by less than stratum b's own
  set.seed(8)
  n <- 120
  d <- data.frame(time = round(rexp(n) * 20) + 1, status = rbinom(n, 1, 0.7),
                  g = factor(sample(c("a", "b"), n, TRUE)), eta = rnorm(n))
  first <- which(d$g == "a" & d$status == 1)[which.min(d$time[d$g == "a" & d$status == 1])]
  d$eta[first] <- d$eta[first] + 1000
  keep <- seq_len(n) %% 4 != 1 | seq_len(n) == first
  for (ties in c("efron", "breslow")) {
    rs <- quillex:::qx_cv_risk_sets(d$time, d$status, rep(1, n), d$g)
    k <- d[keep, ]
    slow <- slow_tied_loglik(k$eta, k$time, k$status, stratum = as.integer(k$g), ties = ties)
    expect_equal(quillex:::qx_cv_fast_loglik(d$eta, keep, rs, ties), slow$loglik,
                 tolerance = 1e-10, info = ties)
  }
})

test_that("the core's held-out scores refuse tie groups and rows that do not match", {
  rs <- quillex:::qx_cv_risk_sets(c(3, 1, 2, 2), c(1, 0, 1, 1), rep(1, 4), NULL)
  eta <- c(0.1, -0.2, 0.3, 0)
  expect_true(is.finite(quillex:::qx_cv_fast_loglik(eta, rep(TRUE, 4), rs, "efron")))
  bad <- list(list(order = c(1L, 2L, 3L, 9L)), list(first = rs$first[-1L]),
              list(last = rev(rs$last)), list(stratum_last = rs$stratum_last - 1L))
  for (change in bad)
    expect_error(quillex:::qx_cv_fast_loglik(eta, rep(TRUE, 4), modifyList(rs, change), "efron"),
                 "do not match", info = names(change))
  expect_error(.Call("qx_ph_held_out_concordance", 1:3, c(1, 2, 3), c(1L, 0L, 1L), integer(3),
                     c(1L, 2L, 5L), 3L, PACKAGE = "quillex"), "do not match")
})

# qx_cv's held-out concordance, counted in the core for right-censored times, against
# survival's concordance: times and scores heavily tied (events and censorings at one time),
# strata, both directions of the score, times equal to rounding (concordance's timefix) and
# missing scores.

test_that("the held-out concordance is survival's on tied times, tied scores and strata", {
  set.seed(3)
  n <- 300
  d <- data.frame(time = round(rexp(n) * 10) + 1, status = rbinom(n, 1, 0.6),
                  x = round(rnorm(n), 1), g = factor(sample(c("a", "b", "c"), n, TRUE)))
  # times that differ by rounding only are one time, as concordance takes them
  d$time[1:20] <- d$time[1:20] * (1 + 1e-12)
  d$x[c(5, 50)] <- NA
  cases <- expand.grid(reverse = c(TRUE, FALSE), strata = c(FALSE, TRUE))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    y <- Surv(d$time, d$status)
    ours <- quillex:::qx_cv_concordance(y, d$x, if (case$strata) d$g, reverse = case$reverse)
    model <- if (case$strata) y ~ x + strata(g) else y ~ x
    theirs <- concordance(model, data = d, reverse = case$reverse)$concordance
    expect_equal(ours, theirs, tolerance = 1e-12, info = paste(case, collapse = " "))
  }
})

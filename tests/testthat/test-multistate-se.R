# Delta-method standard errors of a multi-state fit's state probabilities (linear and a
# network) against the same written out in R: a numerical Jacobian of the Aalen-Johansen
# estimate over the weights (the baselines following them) and over the baseline increments,
# the weights' covariance from the Hessian (the sandwich for a robust fit) and the increments'
# variance wD / S^2 (Breslow).

test_that("standard errors of pstate are the delta method written out", {
  skip_if_not_installed("numDeriv")
  d <- ms_data(n = 50, design = "illness", late = TRUE, seed = 5)
  for (hidden in c(0, 2)) {
    # the oracle reads the times as they are, so they are not merged within rounding
    fit <- qx_ph(Surv(start, stop, event) ~ x1 + x2, data = d, id = id, ties = "breslow",
                 hidden = hidden, decay = if (hidden > 0) 0.1 else 0, seed = 1,
                 hessian = TRUE, timefix = FALSE, robust = hidden > 0)
    new <- data.frame(x1 = c(-0.5, 1), x2 = c(0, 1))
    times <- c(0.5, 1.5)
    problem <- quillex:::qx_ms_refit_problem(fit)
    base <- fit$baseline
    tr <- fit$transition_map
    z <- quillex:::qx_standardise(quillex:::qx_new_design(fit, new), fit$scaling)
    free <- fit$free
    time <- sort(unique(base$time))
    for (stype in 1:2) {
      # the estimate at free weights wf and baseline increments dL (rows of fit$baseline)
      pstate <- function(wf, dL) {
        w <- fit$weights
        w[free] <- wf
        eta <- quillex:::qx_ms_outputs(fit$network, w, z)
        inc <- array(0, c(length(time), nrow(new), nrow(tr)))
        for (k in seq_len(nrow(tr))) {
          h <- double(length(time))
          rows <- base$transition == k
          h[match(base$time[rows], time)] <- dL[rows]
          inc[, , k] <- outer(h, exp(eta[, k]))
        }
        P0 <- matrix(c(1, 0, 0), nrow(new), 3, byrow = TRUE)
        p <- quillex:::qx_aalen_johansen(inc, P0, tr$from, tr$to, stype)
        as.vector(p[findInterval(times, time), , ])
      }
      baseline_at <- function(wf) {
        w <- fit$weights
        w[free] <- wf
        quillex:::qx_ms_evaluate(problem, w)$increments[base$group, 1L]
      }
      wf <- fit$weights[free]
      Jw <- numDeriv::jacobian(function(v) pstate(v, baseline_at(v)), wf)
      JL <- numDeriv::jacobian(function(v) pstate(wf, v), base$hazard)
      # wD / S^2 of each baseline row, from the data directly
      eta <- quillex:::qx_ms_outputs(fit$network, fit$weights,
                                     quillex:::qx_standardise(fit$x, fit$scaling))
      varL <- vapply(seq_len(nrow(base)), function(r) {
        k <- base$transition[r]
        t <- base$time[r]
        inset <- fit$istate == tr$from[k] & d$start < t & d$stop >= t
        events <- fit$istate == tr$from[k] & d$stop == t & as.integer(d$event) - 1L == tr$to[k] - 1L
        sum(events) / sum(exp(eta[inset, k]))^2
      }, numeric(1))
      # the weights' variance: the inverse Hessian, or the sandwich of a robust fit
      V <- if (hidden == 0) solve(fit$hessian[free, free]) else fit$robust_var[free, free]
      oracle <- sqrt(diag(Jw %*% V %*% t(Jw)) + colSums(t(JL)^2 * varL))
      got <- predict(fit, new, type = "pstate", times = times, stype = stype, se.fit = TRUE)
      expect_equal(as.vector(aperm(got$fit, c(2, 1, 3))), pstate(wf, base$hazard),
                   tolerance = 1e-12)
      expect_lt(max(abs(as.vector(aperm(got$se.fit, c(2, 1, 3))) - oracle)), 1e-6,
                label = paste("hidden", hidden, "stype", stype))
    }
  }
})

test_that("survfit carries the standard errors and log-scale limits within [0, 1]", {
  mg <- mgus_competing()
  fit <- qx_ph(Surv(etime, event) ~ age + sex + hgb, data = mg, id = id)
  new <- data.frame(age = c(60, 80), sex = c("F", "M"), hgb = c(12, 10))
  s <- survfit(fit, newdata = new)
  p <- predict(fit, new, type = "cif", times = 120, se.fit = TRUE)
  at <- findInterval(120, s$time)
  expect_equal(unname(s$std.err[at, , "pcm"]), unname(p$se.fit[, 1, "pcm"]))
  expect_true(all(s$lower <= s$pstate & s$pstate <= s$upper))
  expect_true(all(s$lower >= 0 & s$upper <= 1))
  z <- qnorm(0.975)
  expect_equal(s$upper[at, , "death"],
               s$pstate[at, , "death"] * exp(z * s$std.err[at, , "death"] / s$pstate[at, , "death"]))
})

# Starting values: every start places the output bias and the scale from the marginal
# distribution of log time so that no case starts at a capped term of the likelihood (999999
# for z >= 7 in the log-normal, z > 80 in the Weibull and log-logistic). One long time among
# tightly clustered ones puts the log-normal's z at 7.3 when the scale is only the standard
# deviation of log time; the start must stay below the cap and the fit reach survreg's.

st_data <- local({
  set.seed(5)
  d <- data.frame(x = rnorm(60), status = rbinom(60, 1, 0.8))
  d$time <- exp(5 + 0.05 * d$x + rnorm(60, 0, 0.02))
  d$time[7] <- d$time[7] * exp(1.5)
  d$status[7] <- 1
  d
})

test_that("no case starts at a capped term, and the fit reaches survreg's", {
  r <- log(st_data$time)
  expect_gt(max((r - mean(r)) / sd(r)), 7)
  for (dist in c("weibull", "lognormal", "loglogistic", "lognormal_scale")) {
    out <- capture.output(fit <- qx_surv(Surv(time, status) ~ x, data = st_data, dist = dist,
                                         trace = TRUE))
    initial <- as.numeric(sub("^initial  value ([0-9.]+) $", "\\1", out[1]))
    expect_lt(initial, 1e4, label = dist)
    expect_true(fit$convergence$converged, label = dist)
    if (dist != "lognormal_scale") {
      ref <- survreg(Surv(time, status) ~ x, data = st_data, dist = dist)
      expect_lt(max(abs(coef(fit) / coef(ref) - 1)), 1e-3, label = dist)
    }
  }
})

test_that("starts of a network are placed as well: every start begins below the caps", {
  out <- capture.output(net <- qx_surv(Surv(time, status) ~ x, data = st_data,
                                       dist = "lognormal", hidden = 3, decay = 0.01,
                                       restarts = 4, seed = 2, trace = TRUE))
  initial <- as.numeric(sub("^initial  value ([0-9.]+) $", "\\1",
                            grep("^initial", out, value = TRUE)))
  expect_length(initial, 4)
  expect_true(all(initial < 1e4))
  expect_true(net$convergence$converged)
})

# The default time grid of a time-varying proportional-hazards fit: 50 quantiles of the
# event times (type 1, so every point is an event time), as documented for `times`.

test_that("a time-varying fit takes 50 quantiles of the event times by default", {
  lung <- survival::lung
  fit <- suppressWarnings(qx_ph(Surv(time, status) ~ age + sex, data = lung, hidden = 1,
                                time_varying = TRUE, maxit = 5, seed = 1))
  events <- lung$time[lung$status == 2]
  expect_gt(length(unique(events)), 50L)
  expect_identical(fit$time_points,
                   as.double(quantile(events, seq(0, 1, length.out = 50), type = 1,
                                      names = FALSE)))
})

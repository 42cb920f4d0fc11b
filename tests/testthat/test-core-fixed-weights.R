# Weights that a fit holds fixed (free == FALSE: a softmax fit's first class, the output bias
# of a proportional-hazards network, and in a time-varying one also the skip weight of the
# time input) are exactly 0 after the fit, whatever the random starts drew for them; the
# fits use several starts and hidden units, so that the best start is a random one.

test_that("every weight a fit holds fixed is exactly 0 afterwards", {
  lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  fits <- suppressWarnings(list(
    softmax = qx_fit(Species ~ Petal.Length + Petal.Width, data = iris, loss = "softmax",
                     hidden = 2, decay = 0.01, restarts = 3, seed = 4, maxit = 100),
    softmax_linear = qx_fit(Species ~ Sepal.Length + Petal.Width, data = iris,
                            loss = "softmax", decay = 0.01, restarts = 3, seed = 5),
    ph = qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung, hidden = 2,
               decay = 0.1, restarts = 3, seed = 6, maxit = 100),
    ph_time_varying = qx_ph(Surv(time, status) ~ age + sex, data = lung, hidden = 2,
                            decay = 0.1, time_varying = TRUE, times = 6, restarts = 2,
                            seed = 7, maxit = 50)))
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_true(any(!fit$free), info = name)
    expect_identical(unname(fit$weights[!fit$free]), rep(0, sum(!fit$free)), info = name)
  }
  # the held weights are the ones documented: the first class's output in softmax
  sm <- fits$softmax
  expect_identical(names(sm$weights)[!sm$free], grep("->setosa$", names(sm$weights), value = TRUE))
  expect_identical(names(fits$ph$weights)[!fits$ph$free], "bias->out")
  expect_setequal(names(fits$ph_time_varying$weights)[!fits$ph_time_varying$free],
                  c("bias->out", "(time)->out"))
})

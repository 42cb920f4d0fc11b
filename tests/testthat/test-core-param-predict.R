# Prediction of the parametric network: outputs, probabilities, hazards and grid outputs, the
# flags that leave outputs untouched, and a prediction beside a loaded training set.

predict_param <- function(x, w, want_hazard = 0L, want_grid = 0L, n_out = 1L, grid = 0L,
                          hazard = rep(-7, nrow(x)), grid_out = rep(-7, nrow(x) * grid)) {
  core("tolknntest", nrow(x), as.single(x), as.single(double(nrow(x) * n_out)), as.double(w),
       as.integer(want_hazard), as.integer(want_grid), as.single(hazard), as.double(grid_out))
}

test_that("outputs, probabilities, hazards and grid outputs are the network's, in single precision", {
  x <- cbind(c(0.5, -1, 2), c(1.5, 0.25, 3))   # the last input is the time
  net <- one_layer(2, 0, 1)
  set_param_net(net, dist = 5, grid = 4)
  w <- c(-0.3, 0.7, -0.2)
  r <- predict_param(x, w, 1L, 1L, grid = 4L)
  eta <- (w[1] + x[, 1] * w[2]) + x[, 2] * w[3]   # summed in connection order
  expect_identical(r[[3]], as_float(eta))
  tk <- sapply(1:4, function(k) as_float(as_float(k * x[, 2]) / 4))  # grid times
  eta_k <- w[1] + w[2] * x[, 1] + w[3] * tk
  expect_equal(matrix(r[[8]], 3), eta_k, tolerance = 1e-12)
  expect_equal(r[[7]], rowSums(exp(eta_k)) * x[, 2] / 4, tolerance = 1e-7)
  # flags of zero leave their outputs untouched
  r0 <- predict_param(x, w, 0L, 1L, grid = 4L)
  expect_identical(r0[[7]], rep(-7, 3))
  r0 <- predict_param(x, w, 1L, 0L, grid = 4L)
  expect_identical(r0[[8]], rep(-7, 12))
  core("unset_tolknet")

  cfg <- param_case("softmax")
  set_param_net(cfg$net, softmax = 1)
  r <- predict_param(cfg$x, cfg$params, n_out = 3L)
  p <- matrix(r[[3]], ncol = 3)
  expect_equal(rowSums(p), rep(1, nrow(p)), tolerance = 1e-6)
  expect_true(all(p > 0))
  core("unset_tolknet")
})

test_that("prediction needs a network and says so", {
  core("unset_tolknet")
  expect_error(predict_param(cbind(1), 0), "No model set")
  net <- one_layer(1, 0, 1)
  set_param_net(net)
  expect_silent(predict_param(cbind(1), c(0, 0)))
  core("unset_tolknet")
  expect_error(predict_param(cbind(1), c(0, 0)), "No model set")
})

test_that("a prediction leaves a loaded type-5 training set intact", {
  cfg <- param_case("hazard")
  load_param_case(cfg)
  before <- tolk_eval(cfg$params)
  newx <- cfg$x[1:5, ] * 2
  r <- predict_param(newx, cfg$params[seq_len(cfg$net$n_weights)], 1L, 1L, grid = cfg$grid)
  expect_true(all(is.finite(r[[7]])))
  expect_identical(tolk_eval(cfg$params), before)
  unload_param()
})

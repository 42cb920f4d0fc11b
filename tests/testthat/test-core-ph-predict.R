# pred_phnnet and pred_phtnnet: outputs against the slow network, the output layout of kind 2,
# single-precision results, and the host's arrays left as they were.

test_that("pred_phnnet gives the network output of each case in single precision", {
  set.seed(71)
  net <- one_layer(3, 2)
  w <- rnorm(net$n_weights)
  x <- matrix(rnorm(15), 5)
  set_ph_net(net, decay = 0.1)
  r <- core("pred_phnnet", 5L, as.single(x), w, single(5))
  expect_equal(r[[4]], slow_net_output(net, w, as_float(x)), tolerance = 1e-6)
  expect_identical(r[[4]], as_float(r[[4]]))
  expect_identical(r[[2]], as_float(c(x)))
  expect_identical(r[[3]], w)

  # an output of 0.1 in double comes back as the float nearest 0.1
  set_ph_net(one_layer(1, 0))
  out <- core("pred_phnnet", 1L, as.single(1), c(0.1, 0), single(1))[[4]]
  expect_identical(out, as_float(0.1))
  expect_false(out == 0.1)
})

test_that("pred_phtnnet gives each case at each time point, case i of time j at i + j n", {
  set.seed(72)
  net <- one_layer(3, 2)
  w <- rnorm(net$n_weights)
  x <- cbind(matrix(rnorm(8), 4), 99)
  times <- c(0.5, 1.25, 3)
  set_ph_net(net)
  r <- core("pred_phtnnet", 4L, as.single(x), w, single(12), 3L, as.single(times))
  expect_equal(matrix(r[[4]], 4), slow_pht_output(net, w, as_float(x), times),
               tolerance = 1e-6)
  expect_identical(r[[4]], as_float(r[[4]]))
  expect_identical(r[[2]], as_float(c(x)))
  expect_identical(r[[6]], times)
})

test_that("without cases nothing is written", {
  set_ph_net(one_layer(2, 1))
  w <- c(0.1, 0.2, 0.3, 0.4, 0.5, 0.6)
  expect_identical(core("pred_phnnet", 0L, single(1), w, as.single(7))[[4]], 7)
  expect_identical(core("pred_phtnnet", 0L, single(1), w, as.single(7), 2L,
                        as.single(c(1, 2)))[[4]], 7)
  core("unset_phtnet")
})

# The centred cross-products the core forms for least-squares fits of a network's output on
# its inputs (the hidden-unit share): against R's on the centred columns, whatever the
# threads, and on columns far from 0 where uncentred sums would lose the spread.

test_that("the centred cross-products are R's, the same whatever the threads", {
  set.seed(4)
  for (dims in list(c(1, 1), c(7, 3), c(5000, 6), c(70001, 9))) {
    n <- dims[1]; p <- dims[2]
    x <- matrix(rnorm(n * p, mean = 1e6), n, p)
    y <- drop(x %*% rnorm(p)) + rnorm(n)
    runs <- lapply(c(1L, 8L), function(k) {
      previous <- .Call("qx_set_threads", k, PACKAGE = "quillex")
      on.exit(.Call("qx_set_threads", previous, PACKAGE = "quillex"))
      .Call("qx_centred_cross", x, y, PACKAGE = "quillex")
    })
    expect_identical(runs[[1]], runs[[2]])
    xc <- sweep(x, 2, colMeans(x))
    scale <- max(1, abs(crossprod(xc)))
    expect_lt(max(abs(runs[[1]]$cross - crossprod(xc))) / scale, 1e-9)
    expect_lt(max(abs(runs[[1]]$xy - crossprod(xc, y - mean(y)))) / scale, 1e-9)
    expect_equal(runs[[1]]$means, colMeans(x), tolerance = 1e-14)
  }
  expect_error(.Call("qx_centred_cross", matrix(1, 2, 2), 1, PACKAGE = "quillex"),
               "one value per row")
})

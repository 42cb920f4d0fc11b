# The store the R interface loads from its design (qx_ph_load: standardised, sorted and
# rounded to single precision in the core; kind 1 straight into the objective's blocks of
# four cases) against the same cases set through set_phtrain and set_phttrain, and the rank
# test of the design against qr(), and the spread of its columns against R's sums.

# n cases (not a multiple of four, so the last block is padded) with covariates far from
# standardised, an order from their times, time points and time indices for kind 2.
design_case <- function(n = 37, seed = 1) {
  set.seed(seed)
  x <- cbind(a = rnorm(n, 50, 10), b = rexp(n), c = rbinom(n, 1, 0.4) * 3)
  time <- rexp(n); status <- rbinom(n, 1, 0.7)
  ord <- ph_case_order(time, status)
  scaling <- list(center = colMeans(x), scale = apply(x, 2, sd))
  points <- sort(quantile(time[status == 1], c(0.1, 0.4, 0.7, 0.9), names = FALSE))
  list(x = x, status = status, order = ord, scaling = scaling, points = points,
       index = as.integer(pht_time_index(time[ord], points)),
       z = sweep(sweep(x, 2, scaling$center), 2, scaling$scale, "/")[ord, ])
}

# A one-hidden-layer network whose first hidden unit reads its inputs in reverse order: the
# unit rule, which reads the store's rows.
reversed_inputs <- function(net, n_in) {
  first <- net$conn_start[n_in + 2L]
  net$conn_source[first + seq_len(n_in) + 1L] <- rev(seq_len(n_in))
  net
}

test_that("a store loaded from the design gives the values, gradients and Hessians of the rows", {
  cs <- design_case()
  on.exit(unload_ph())
  for (kind in 1:2) {
    n_in <- ncol(cs$x) + (kind == 2)
    nets <- list(layout = one_layer(n_in, 2), linear = one_layer(n_in, 0),
                 unit_rule = reversed_inputs(one_layer(n_in, 2), n_in))
    if (kind == 2) nets$linear <- NULL
    for (name in names(nets)) {
      net <- nets[[name]]
      label <- paste("kind", kind, name)
      set.seed(kind)
      p <- rnorm(net$n_weights, 0, 0.5)
      set_ph_net(net, 0.01)
      if (kind == 1) set_ph_train(cs$z, cs$status[cs$order])
      else set_pht_train(cbind(cs$z, 0), cs$status[cs$order], cs$index, cs$points)
      rows <- ph_eval(p)
      rows_hessian <- if (name != "unit_rule") ph_hessian(p)
      .Call("qx_ph_load", cs$x, cs$scaling$center, cs$scaling$scale, cs$order,
            as.integer(cs$status[cs$order]), if (kind == 2) as.double(cs$points),
            if (kind == 2) cs$index, PACKAGE = "quillex")
      expect_identical(ph_eval(p), rows, label = label)
      if (name != "unit_rule") expect_identical(ph_hessian(p), rows_hessian, label = label)
      # the value and gradient again after the Hessian, which built the rows of kind 1
      expect_identical(ph_eval(p), rows, label = paste(label, "after the Hessian"))
    }
  }
})

test_that("the store's outputs come back in the data's order, as pred_phnnet gives them", {
  cs <- design_case(seed = 2)
  net <- one_layer(ncol(cs$x), 3)
  p <- rnorm(net$n_weights, 0, 0.5)
  set_ph_net(net)
  on.exit(unload_ph())
  .Call("qx_ph_load", cs$x, cs$scaling$center, cs$scaling$scale, cs$order,
        as.integer(cs$status[cs$order]), NULL, NULL, PACKAGE = "quillex")
  got <- .Call("qx_ph_outputs", as.double(p), cs$order, PACKAGE = "quillex")
  z <- sweep(sweep(cs$x, 2, cs$scaling$center), 2, cs$scaling$scale, "/")
  expect_equal(got, core("pred_phnnet", nrow(z), as.single(z), as.double(p),
                         single(nrow(z)))[[4]], tolerance = 1e-7)
  expect_equal(got, slow_net_output(net, p, as_float(z)), tolerance = 1e-6)
  expect_error(.Call("qx_ph_outputs", as.double(p), rev(cs$order)[-1], PACKAGE = "quillex"),
               "order one row per case")
})

test_that("the rank test of the design is qr()'s on the standardised columns", {
  set.seed(3)
  x <- cbind(a = rnorm(50), b = rnorm(50, 100), c = 0, d = rnorm(50))
  x[, "c"] <- 2 * x[, "a"] - x[, "b"] / 10  # aliased with a and b
  x <- cbind(x, e = x[, "d"] + 1e-9 * rnorm(50))  # nearly aliased with d
  # independent of d by 1e-4 of its norm (kept by qr(), but too close for the cross-product's
  # test) and by 0.05 (kept by both)
  x <- cbind(x, f = x[, "d"] + 1e-4 * rnorm(50), g = x[, "a"] + 0.05 * rnorm(50))
  center <- colMeans(x); scale <- apply(x, 2, sd)
  for (keep in list(1:5, c(1L, 2L, 4L), c(3L, 1L, 2L), c(4L, 6L), c(1L, 7L, 2L), 1:7)) {
    z <- sweep(sweep(x[, keep, drop = FALSE], 2, center[keep]), 2, scale[keep], "/")
    ref <- qr(z, tol = 1e-7)
    got <- .Call("qx_design_rank", x, center, scale, keep, 1e-7, PACKAGE = "quillex")
    expect_identical(got[[1]], ref$rank, label = paste(keep, collapse = ","))
    expect_identical(got[[2]], ref$pivot, label = paste(keep, collapse = ","))
  }
  for (tol in c(NaN, NA, -1, Inf))
    expect_error(.Call("qx_design_rank", x, center, scale, 1:5, tol, PACKAGE = "quillex"),
                 "qx_design_rank: tol must be a finite number, 0 or more", info = format(tol))
})

test_that("the design's means and standard deviations are R's to the last bit", {
  # columns far from zero relative to their spread, a single row, integer codes, weights
  set.seed(4)
  cases <- list(list(n = 1003, level = 1e6, spread = 1e-3, weighted = FALSE),
                list(n = 1003, level = -3, spread = 1e5, weighted = TRUE),
                list(n = 1, level = 2, spread = 1, weighted = FALSE),
                list(n = 57, level = 0, spread = 1, weighted = TRUE, integer = TRUE))
  for (cs in cases) {
    x <- matrix(cs$level + cs$spread * rnorm(3 * cs$n), cs$n, 3,
                dimnames = list(NULL, c("a", "b", "c")))
    if (isTRUE(cs$integer)) storage.mode(x) <- "integer"
    w <- if (cs$weighted) runif(cs$n, 0, 3)
    center <- if (cs$weighted) colSums(x * w) / sum(w) else colMeans(x)
    ss <- vapply(1:3, function(j) sum((if (cs$weighted) w else 1) * (x[, j] - center[j])^2), 0)
    denominator <- if (cs$weighted) max(sum(w) - 1, 1) else max(cs$n - 1, 1)
    expect_identical(quillex:::qx_column_sd(x, center, w),
                     setNames(sqrt(ss / denominator), colnames(x)), label = cs$n)
    storage.mode(x) <- "double"
    expect_identical(quillex:::qx_column_means(x), colMeans(x), label = cs$n)
  }
})

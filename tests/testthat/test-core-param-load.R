# The parametric store loaded from doubles (qx_param_load) is the store set_tolktrain builds
# from the same values in single precision (qx_param_load_scaled: the store of the inputs
# standardised in R), and qx_param_store_outputs gives tolknntest's
# outputs at its cases; wrong shapes stop with an error, never reach the copy. The weights and
# times R keeps beside the store are rounded as writeBin rounds them.

test_that("qx_param_load builds set_tolktrain's store and the store's outputs are tolknntest's", {
  for (name in c("weibull", "softmax", "hazard", "lognormal_scale")) {
    cfg <- param_case(name, n = 30)
    w <- cfg$w * (1 + 1e-9)  # not representable in single precision: rounded by either load
    load_param_case(cfg, w = w)
    by_c <- tolk_eval(cfg$params)
    .Call("qx_param_load", cfg$x, cfg$y * 1, w, cfg$time, PACKAGE = "quillex")
    expect_identical(tolk_eval(cfg$params), by_c, label = name)
    rows <- core("tolknntest", nrow(cfg$x), as.single(cfg$x), single(nrow(cfg$x) * cfg$n_out),
                 as.double(cfg$params[seq_len(cfg$net$n_weights)]), 0L, 0L,
                 single(nrow(cfg$x)), double(1))[[3]]
    expect_identical(c(.Call("qx_param_store_outputs", cfg$params, PACKAGE = "quillex")),
                     as.double(rows), label = name)
    # the inputs on another scale, standardised by the core as it loads them
    center <- seq(-2, 3, length.out = ncol(cfg$x)); scale <- seq(0.3, 7, length.out = ncol(cfg$x))
    raw <- cfg$x * rep(scale, each = nrow(cfg$x)) + rep(center, each = nrow(cfg$x))
    .Call("qx_param_load", quillex:::qx_standardise(raw, list(center = center, scale = scale)),
          cfg$y * 1, w, cfg$time, PACKAGE = "quillex")
    by_r <- tolk_eval(cfg$params)
    .Call("qx_param_load_scaled", raw, center, scale, cfg$y * 1, w, cfg$time,
          PACKAGE = "quillex")
    expect_identical(tolk_eval(cfg$params), by_r, label = name)
    expect_lt(rel_err(by_r$gradient, by_c$gradient), 1e-5, label = name)
    unload_param()
  }
})

test_that("qx_param_load refuses inputs, targets, weights or times of the wrong shape", {
  cfg <- param_case("weibull", n = 10)
  load_param_case(cfg)
  on.exit(unload_param())
  x <- cfg$x; y <- cfg$y * 1; w <- cfg$w; t <- cfg$time
  bad <- list(list(x[, -1], y, w, t, "inputs"), list(x, cbind(y, y), w, t, "targets"),
              list(x, y, w[-1], t, "case weight"), list(x, y, w, as.integer(t), "time"),
              list(c(x), y, w, t, "inputs"))
  for (b in bad)
    expect_error(.Call("qx_param_load", b[[1]], b[[2]], b[[3]], b[[4]], PACKAGE = "quillex"),
                 b[[5]])
  expect_error(.Call("qx_param_store_outputs", 1, PACKAGE = "quillex"), "weights")
  expect_error(.Call("qx_param_load_scaled", x, 0, rep(1, ncol(x)), y, w, t,
                     PACKAGE = "quillex"), "centre per input")
})

test_that("the store's weights and times are rounded to single precision as writeBin rounds them", {
  set.seed(8)
  x <- c(rnorm(2000) * 10^runif(2000, -45, 45), NA, NaN, Inf, -Inf, 0, -0, 1e-300,
         3.4028235e38, 3.4028236e38, 1 + 2^-24, 1 + 3 * 2^-24)
  expect_identical(quillex:::qx_param_single(x),
                   readBin(writeBin(x, raw(), size = 4L), "double", n = length(x), size = 4L))
})

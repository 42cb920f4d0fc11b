# The parametric family's one-output networks on the blocked path, with the kernels'
# dispatchers held to each build in turn (qx_kernel_build): the register-blocked 512-bit and
# 256-bit builds of the Cox network's kernels give each other's value and gradient to the last
# bit and the four-lane plain build's to rounding, over hidden layers whose padded width takes
# every panel of both, partial chunks and a last block of fewer than four cases, on several
# threads, with case weights and with event bounds.

param_builds <- function() .Call("qx_kernel_builds", PACKAGE = "quillex")

# Value and gradient of the loaded model on the blocked path, on 3 threads, in `build`.
build_eval <- function(p, build) {
  old_build <- .Call("qx_kernel_build", build, PACKAGE = "quillex")
  old_on <- .Call("qx_param_blocked", TRUE, PACKAGE = "quillex")
  old_threads <- .Call("qx_set_threads", 3L, PACKAGE = "quillex")
  on.exit({
    .Call("qx_set_threads", old_threads, PACKAGE = "quillex")
    .Call("qx_param_blocked", old_on, PACKAGE = "quillex")
    .Call("qx_kernel_build", old_build, PACKAGE = "quillex")
  })
  tolk_eval(p)
}

test_that("every kernel build gives the blocked path's value and gradient of the others", {
  builds <- param_builds()
  skip_if_not("avx2" %in% builds)
  runs <- data.frame(name = c("squares_linear", "squares_logistic", "entropy", "exponential",
                              "loglogistic", "lognormal", "weibull", "weibull"),
                     n = c(2103, 1027, 1023, 2050, 1030, 1029, 2101, 1031),
                     n_in = c(4, 13, 1, 7, 3, 5, 2, 6),
                     hidden = c(37, 20, 5, 70, 12, 1, 16, 9),
                     skip = c(TRUE, FALSE, TRUE, TRUE, FALSE, TRUE, TRUE, TRUE),
                     bounded = c(rep(FALSE, 7), TRUE), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(runs))) {
    run <- runs[r, ]
    cfg <- param_case(run$name, n = run$n, n_in = run$n_in, seed = r)
    cfg$net <- one_layer(run$n_in, run$hidden, 1L, skip = run$skip)
    cfg$y <- cfg$y[, 1, drop = FALSE]
    cfg$decay <- runif(cfg$net$n_weights, 0.01, 0.1)
    cfg$n_params <- cfg$net$n_weights + (cfg$dist %in% 2:4)
    cfg$params <- c(rnorm(cfg$net$n_weights, 0, 0.5), if (cfg$dist %in% 2:4) 0.2)
    load_param_case(cfg)
    if (run$bounded) {
      kind <- rep(0:3, length.out = run$n)
      .Call("qx_param_bounds", as.integer(kind), log(cfg$time), ifelse(kind == 3L, 0.5, 0),
            integer(run$n), 1L, PACKAGE = "quillex")
    }
    got <- lapply(setNames(builds, builds), function(b) build_eval(cfg$params, b))
    unload_param()
    label <- sprintf("%s, H = %d, p = %d%s", run$name, run$hidden, run$n_in,
                     if (run$bounded) ", bounded" else "")
    if ("avx512" %in% builds) expect_identical(got$avx512, got$avx2, label = label)
    expect_lt(abs(got$plain$value - got$avx2$value) / abs(got$avx2$value), 1e-12, label = label)
    expect_lt(rel_err(got$plain$gradient, got$avx2$gradient), 1e-12, label = label)
  }
})

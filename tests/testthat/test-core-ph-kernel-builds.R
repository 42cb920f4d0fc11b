# The builds of the Cox network's forward pass and gradient sums, each forced in turn
# (qx_kernel_build): the 512-bit build gives the numbers of the 256-bit (AVX2) build to the
# last bit, the plain build the same to rounding; over hidden layers whose padded width takes
# every panel of both (8, 16, 32 units and a last four), inputs whose rows leave every
# remainder of the row groups, partial blocks and tiles of cases, with and without a schedule
# on several threads, and a store whose hidden outputs (16 MB and more) stream past the caches.

kernel_builds <- function() .Call("qx_kernel_builds", PACKAGE = "quillex")

# f() with the kernels' dispatchers held to `build`; the widest build is restored after.
with_build <- function(build, f) {
  old <- .Call("qx_kernel_build", build, PACKAGE = "quillex")
  on.exit(.Call("qx_kernel_build", old, PACKAGE = "quillex"))
  f()
}

build_cases <- data.frame(n = c(413, 1003, 997, 530, 301, 64, 53001),
                          p = c(1, 3, 13, 7, 2, 5, 2),
                          H = c(1, 5, 12, 20, 37, 70, 37),
                          skip = c(TRUE, TRUE, FALSE, TRUE, TRUE, TRUE, TRUE),
                          scheduled = c(FALSE, TRUE, FALSE, TRUE, TRUE, FALSE, TRUE))

# Loads case i of build_cases (random inputs, distinct times in store order) and returns its
# network and weights.
load_build_case <- function(i) {
  cs <- build_cases[i, ]
  set.seed(100 + i)
  x <- matrix(rnorm(cs$n * cs$p), cs$n, cs$p)
  net <- one_layer(cs$p, cs$H, skip = cs$skip)
  set_ph_net(net, 0.01)
  set_ph_train(x, rbinom(cs$n, 1, 0.7))
  if (cs$scheduled)
    .Call("qx_ph_schedule", c(0L, seq_len(cs$n)), c(1L, integer(cs$n - 1L)), rep(1, cs$n),
          double(cs$n), 0L, integer(cs$n + 1L), integer(0), PACKAGE = "quillex")
  list(net = net, p = rnorm(net$n_weights, 0, 0.5))
}

test_that("every kernel build gives the value and gradient of the others", {
  builds <- kernel_builds()
  old <- .Call("qx_set_threads", 3L, PACKAGE = "quillex")
  on.exit(.Call("qx_set_threads", old, PACKAGE = "quillex"))
  for (i in seq_len(nrow(build_cases))) {
    case <- load_build_case(i)
    got <- lapply(setNames(builds, builds), function(b) with_build(b, function() ph_eval(case$p)))
    unload_ph()
    label <- sprintf("case %d (H = %d, p = %d)", i, build_cases$H[i], build_cases$p[i])
    if ("avx512" %in% builds) expect_identical(got$avx512, got$avx2, label = label)
    fused <- got[[builds[length(builds)]]]
    expect_lt(abs(got$plain$value - fused$value) / abs(fused$value), 1e-12, label = label)
    expect_lt(rel_err(got$plain$gradient, fused$gradient), 1e-12, label = label)
  }
})

test_that("the widest build's gradient matches central differences", {
  case <- load_build_case(4)
  on.exit(unload_ph())
  got <- ph_eval(case$p)
  expect_lt(rel_err(got$gradient, central_gradient(function(q) ph_eval(q)$value, case$p)), 1e-7)
})

test_that("a network fit is the same in the 512-bit and the four-lane build, and to rounding in the plain one", {
  builds <- kernel_builds()
  skip_if_not("avx2" %in% builds)
  fits <- lapply(setNames(builds, builds), function(b) with_build(b, function()
    suppressWarnings(qx_ph(Surv(time, status) ~ age + sex + ph.karno + wt.loss,
                           data = survival::lung, hidden = 9, decay = 0.05, seed = 3,
                           maxit = 60))))
  if ("avx512" %in% builds) {
    expect_identical(fits$avx512$weights, fits$avx2$weights)
    expect_identical(fits$avx512$loglik, fits$avx2$loglik)
  }
  expect_lt(abs(fits$plain$loglik[2] - fits$avx2$loglik[2]) / abs(fits$avx2$loglik[2]), 1e-9)
})

test_that("a build is chosen by name among those this processor runs", {
  expect_error(.Call("qx_kernel_build", "sse9", PACKAGE = "quillex"), "build must be")
  expect_error(.Call("qx_kernel_build", NA_character_, PACKAGE = "quillex"), "build must be")
  widest <- kernel_builds()[length(kernel_builds())]
  expect_identical(with_build("plain", function()
    .Call("qx_kernel_build", "plain", PACKAGE = "quillex")), "plain")
  expect_identical(.Call("qx_kernel_build", widest, PACKAGE = "quillex"), widest)
  if (!"avx512" %in% kernel_builds())
    expect_error(.Call("qx_kernel_build", "avx512", PACKAGE = "quillex"), "does not run here")
})

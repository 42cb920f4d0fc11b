# Several threads for the per-case work of the proportional-hazards passes: the network's
# outputs and, with a risk-set schedule, the gradient sums, in chunks of cases added in chunk
# order, so that a fit is the same to the last bit whatever the number of threads.

threads_data <- function(n = 5000, seed = 3) {
  set.seed(seed)
  x <- matrix(rnorm(3 * n), n, 3, dimnames = list(NULL, c("a", "b", "c")))
  data.frame(x, time = round(rexp(n, exp(x[, 1] - x[, 2] * x[, 3])) * 50) + 1,
             status = rbinom(n, 1, 0.8))
}

test_that("a fit over several chunks of cases is the same on one thread and on several", {
  d <- threads_data()
  fits <- lapply(c(1L, 3L), function(k)
    suppressWarnings(qx_ph(Surv(time, status) ~ a + b + c, data = d, hidden = 4, decay = 0.1,
                           seed = 2, maxit = 40, threads = k)))
  expect_identical(fits[[1]]$weights, fits[[2]]$weights)
  expect_identical(fits[[1]]$loglik, fits[[2]]$loglik)
  expect_identical(.Call("qx_set_threads", 1L, PACKAGE = "quillex"), 1L)
})

test_that("the threaded, chunked gradient matches central differences", {
  d <- threads_data(n = 4000)
  net <- one_layer(3L, 3L)
  set_ph_net(net, rep(0.01, net$n_weights))
  store <- quillex:::qx_ph_store(as.matrix(d[c("a", "b", "c")]), d$time, d$status, FALSE,
                                 NULL, list(ties = "efron"))
  quillex:::qx_ph_load(store)
  old <- .Call("qx_set_threads", 4L, PACKAGE = "quillex")
  on.exit({ .Call("qx_set_threads", old, PACKAGE = "quillex"); unload_ph() })
  p <- rnorm(net$n_weights, 0, 0.4)
  got <- ph_eval(p)
  expect_lt(rel_err(got$gradient, central_gradient(function(q) ph_eval(q)$value, p)), 1e-7)
  expect_error(qx_ph(Surv(time, status) ~ a, data = d, threads = 0),
               "'threads' must be a whole number of at least 1")
})

# Several threads for the per-case work of the proportional-hazards passes: the network's
# outputs and, with a risk-set schedule, the gradient sums, in chunks of cases added in chunk
# order, so that a fit is the same to the last bit whatever the number of threads.

threads_data <- function(n = 5000, seed = 3) {
  set.seed(seed)
  x <- matrix(rnorm(3 * n), n, 3, dimnames = list(NULL, c("a", "b", "c")))
  data.frame(x, time = round(rexp(n, exp(x[, 1] - x[, 2] * x[, 3])) * 50) + 1,
             status = rbinom(n, 1, 0.8))
}

# A network of three hidden units over a, b and c, loaded with the Efron store of data d.
load_threads_net <- function(d) {
  net <- one_layer(3L, 3L)
  set_ph_net(net, rep(0.01, net$n_weights))
  store <- quillex:::qx_ph_store(as.matrix(d[c("a", "b", "c")]), d$time, d$status, FALSE,
                                 NULL, list(ties = "efron"))
  quillex:::qx_ph_load(store)
  net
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
  net <- load_threads_net(d)
  old <- .Call("qx_set_threads", 4L, PACKAGE = "quillex")
  on.exit({ .Call("qx_set_threads", old, PACKAGE = "quillex"); unload_ph() })
  p <- rnorm(net$n_weights, 0, 0.4)
  got <- ph_eval(p)
  expect_lt(rel_err(got$gradient, central_gradient(function(q) ph_eval(q)$value, p)), 1e-7)
  expect_error(qx_ph(Surv(time, status) ~ a, data = d, threads = 0),
               "'threads' must be a whole number of at least 1")
})

# 3500 cases: three whole chunks of cases and a partial one, so the chunked loops and scans
# meet a chunk boundary inside tie groups, strata and exits; without a schedule, with ties
# alone, and with ties, strata, weights, offsets and late entry.
test_that("value and gradient are the same to the last bit on 1, 3 and 8 threads", {
  d <- threads_data(n = 3500, seed = 5)
  d$time <- ceiling(d$time / 4)                      # heavy ties
  d$entry <- ifelse(seq_len(nrow(d)) %% 3 == 0, d$time * runif(nrow(d)), 0)
  d$stratum <- factor(seq_len(nrow(d)) %% 2)
  d$w <- runif(nrow(d), 0.2, 2)
  net <- one_layer(3L, 5L)
  p <- rnorm(net$n_weights, 0, 0.4)
  risks <- list(plain = NULL,
                ties = list(ties = "efron"),
                all = list(ties = "breslow", strata = d$stratum, weights = d$w,
                           offset = d$b / 3, entry = d$entry))
  old <- .Call("qx_set_threads", 1L, PACKAGE = "quillex")
  on.exit(.Call("qx_set_threads", old, PACKAGE = "quillex"))
  for (case in names(risks)) {
    set_ph_net(net, rep(0.01, net$n_weights))
    if (is.null(risks[[case]])) {
      o <- ph_case_order(d$time, d$status)
      set_ph_train(as.matrix(d[o, c("a", "b", "c")]), d$status[o])
    } else {
      store <- quillex:::qx_ph_store(as.matrix(d[c("a", "b", "c")]), d$time, d$status, FALSE,
                                     NULL, risks[[case]])
      quillex:::qx_ph_load(store)
    }
    got <- lapply(c(1L, 3L, 8L), function(k) {
      .Call("qx_set_threads", k, PACKAGE = "quillex")
      ph_eval(p)
    })
    if (case == "all") {
      # the scans across chunk boundaries against the sums written out, and differences
      eta <- slow_net_output(net, p, as_float(as.matrix(d[c("a", "b", "c")]))) + d$b / 3
      slow <- slow_tied_loglik(eta, d$time, d$status, w = d$w, stratum = d$stratum,
                               ties = "breslow", entry = d$entry)
      expect_equal(got[[3]]$value, ph_penalty(p, rep(0.01, net$n_weights)) - slow$loglik,
                   tolerance = 1e-10)
      expect_lt(rel_err(got[[3]]$gradient, central_gradient(function(q) ph_eval(q)$value, p)),
                1e-7)
    }
    unload_ph()
    expect_identical(got[[2]], got[[1]], label = paste(case, "on 3 threads"))
    expect_identical(got[[3]], got[[1]], label = paste(case, "on 8 threads"))
  }
  fits <- lapply(c(1L, 8L), function(k)
    suppressWarnings(qx_ph(Surv(entry, time, status) ~ a + b + c + strata(stratum), data = d,
                           weights = w, hidden = 3, decay = 0.1, seed = 4, maxit = 25,
                           threads = k)))
  expect_identical(fits[[2]]$weights, fits[[1]]$weights)
  expect_identical(fits[[2]]$loglik, fits[[1]]$loglik)
})

test_that("the gradient of a wide network (sums summed in tiles of cases) matches differences", {
  # 30 inputs and 68 hidden units: the gradient's sums outgrow the first-level cache, so they
  # are summed tile by tile; 1030 cases end the second chunk with a partial tile
  set.seed(8)
  n <- 1030
  x <- matrix(rnorm(30 * n), n, 30)
  time <- ceiling(rexp(n, exp(x[, 1] / 2)) * 10)
  status <- rbinom(n, 1, 0.7)
  net <- one_layer(30L, 68L)
  p <- rnorm(net$n_weights, 0, 0.1)
  old <- .Call("qx_set_threads", 1L, PACKAGE = "quillex")
  on.exit({ .Call("qx_set_threads", old, PACKAGE = "quillex"); unload_ph() })
  set_ph_net(net, rep(0.01, net$n_weights))
  quillex:::qx_ph_load(quillex:::qx_ph_store(x, time, status, FALSE, NULL,
                                             list(ties = "efron")))
  got <- ph_eval(p)
  .Call("qx_set_threads", 3L, PACKAGE = "quillex")
  expect_identical(ph_eval(p), got)
  # the gradient along random directions against central differences of the value
  for (k in 1:3) {
    d <- rnorm(length(p))
    d <- d / sqrt(sum(d^2))
    h <- 1e-5
    slope <- (ph_eval(p + h * d)$value - ph_eval(p - h * d)$value) / (2 * h)
    expect_equal(sum(got$gradient * d), slope, tolerance = 1e-6)
  }
})

test_that("a time-varying network's value and gradient are the same on 1 and 8 threads", {
  # kind 2 on 3500 cases and six time points, without a schedule and with ties, strata,
  # weights and late entry: the network's pass and the slots' shifts run in chunks of cases,
  # and with a schedule the gradient's sweep in chunks of tie groups
  d <- threads_data(n = 3500, seed = 6)
  d$time <- ceiling(d$time / 4)
  d$entry <- ifelse(seq_len(nrow(d)) %% 3 == 0, d$time * runif(nrow(d)), 0)
  net <- one_layer(4L, 4L)
  p <- rnorm(net$n_weights, 0, 0.4)
  x <- as.matrix(d[c("a", "b", "c")])
  old <- .Call("qx_set_threads", 1L, PACKAGE = "quillex")
  on.exit(.Call("qx_set_threads", old, PACKAGE = "quillex"))
  for (scheduled in c(FALSE, TRUE)) {
    set_ph_net(net, rep(0.01, net$n_weights))
    risk <- if (scheduled) list(ties = "efron", strata = factor(seq_len(nrow(d)) %% 2),
                                weights = runif(nrow(d), 0.2, 2), entry = d$entry)
            else list(ties = "breslow")
    store <- quillex:::qx_ph_store(x, d$time, d$status, TRUE, 6, risk)
    if (scheduled) quillex:::qx_ph_load(store)
    else set_pht_train(cbind(x[store$order, ], 0), store$status, store$index, store$points)
    got <- lapply(c(1L, 8L), function(k) {
      .Call("qx_set_threads", k, PACKAGE = "quillex")
      ph_eval(p)
    })
    if (scheduled)  # the scan across chunks of tie groups against differences of the value
      expect_lt(rel_err(got[[2]]$gradient, central_gradient(function(q) ph_eval(q)$value, p)),
                1e-7)
    unload_ph()
    expect_identical(got[[2]], got[[1]], label = paste("scheduled", scheduled))
  }
})

test_that("more threads than cores, and forked children of a threaded parent, give the same fit", {
  d <- threads_data(n = 3000)
  fit <- function(k) suppressWarnings(qx_ph(Surv(time, status) ~ a + b + c, data = d,
                                            hidden = 2, decay = 0.1, seed = 2, maxit = 15,
                                            threads = k))
  one <- fit(1L)
  many <- fit(4L * parallel::detectCores())
  expect_identical(many$loglik, one$loglik)
  expect_identical(many$weights, one$weights)
  # the parent's pool has workers now; a forked child must start its own, not wait on the
  # parent's (which it does not have): a child that waits is killed after a minute
  parent <- fit(2L)$loglik
  skip_on_os("windows")
  jobs <- lapply(1:2, function(i) parallel::mcparallel(fit(2L)$loglik))
  got <- list()
  pending <- jobs
  until <- Sys.time() + 60
  while (length(pending) && Sys.time() < until) {
    got <- c(got, parallel::mccollect(pending, wait = FALSE, timeout = 1))
    pending <- Filter(function(job) !as.character(job$pid) %in% names(got), pending)
  }
  for (job in pending) tools::pskill(job$pid, tools::SIGKILL)
  expect_identical(unname(got), list(parent, parent))
})

# 41 chunks of cases: on 2 threads a thread takes neighbouring chunks two at a time, the
# last run cut short by the end of the wave; a chunk skipped or run twice moves the sums.
test_that("threads taking runs of neighbouring chunks give the sums of one thread", {
  d <- threads_data(n = 41000, seed = 7)
  net <- load_threads_net(d)
  old <- .Call("qx_set_threads", 1L, PACKAGE = "quillex")
  on.exit({ .Call("qx_set_threads", old, PACKAGE = "quillex"); unload_ph() })
  p <- rnorm(net$n_weights, 0, 0.4)
  got <- lapply(c(1L, 2L, 5L), function(k) {
    .Call("qx_set_threads", k, PACKAGE = "quillex")
    ph_eval(p)
  })
  expect_identical(got[[2]], got[[1]])
  expect_identical(got[[3]], got[[1]])
})

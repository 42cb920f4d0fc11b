# Interrupts: a long call of the core, or an R function over one, running in a child R process
# gets SIGINT (Ctrl-C) from this process. It ends within a few seconds, R reports the
# interrupt (a condition of class "interrupt"), the work storage the call held is given back
# before the next call, and the next calls give the numbers of a fresh process. The children
# run side by side; each call would run for many seconds, most for minutes, if left alone.

# Child code: `setup` builds the problem, then `call` runs inside tryCatch with the memory
# before it and right after it recorded. Blocks of 64 kB and more are mapped on their own
# (MALLOC_MMAP_THRESHOLD_), so storage given back leaves the resident memory at once.
interrupt_code <- function(setup, call) {
  c(setup,
    "before <- rss_kb()",
    "writeLines('ready', file.path(child_dir, 'ready'))",
    sprintf("outcome <- tryCatch({ %s; 'finished' },", call),
    "  interrupt = function(c) list(class = class(c), at = as.numeric(Sys.time())))",
    "after <- rss_kb()",
    "result(list(outcome = outcome, memory = c(before, after), numbers = reference_numbers()))")
}

interrupt_cases <- list(
  tolkdovm = c(
    "set.seed(1); n <- 300000L; net <- one_layer(8, 8); W <- net$n_weights",
    "set_param_net(net, dist = 4, decay = 0.001)",
    "set_param_train(matrix(rnorm(8 * n), n), rbinom(n, 1, 0.6), time = rexp(n))",
    "start <- c(rnorm(W, 0, 0.1), 0); mask <- rep(1L, W + 1)",
    "call <- function() core('tolkdovm', W + 1L, start, double(1), 100000L, 0L, mask)"),
  phdoit = c(
    "set.seed(2); n <- 300000L; net <- one_layer(8, 8); W <- net$n_weights",
    "set_ph_net(net, 0.001); x <- as.single(matrix(rnorm(8 * n), n))",
    "status <- rbinom(n, 1, 0.6); start <- rnorm(W, 0, 0.1)",
    "call <- function() core('phdoit', n, x, status, W, start, double(1), 100000L, 0L,",
    "  rep(1L, W), double(n), double(W * W), 1L, 1L)"),
  phtdoit = c(
    "set.seed(3); n <- 100000L; net <- one_layer(8, 8); W <- net$n_weights",
    "set_ph_net(net, 0.001); x <- as.single(matrix(rnorm(8 * n), n))",
    "status <- rbinom(n, 1, 0.6); start <- rnorm(W, 0, 0.1)",
    "index <- as.integer(rev(sort(sample(0:19, n, replace = TRUE))))",
    "call <- function() core('phtdoit', n, x, status, W, start, double(1), 100000L, 0L,",
    "  rep(1L, W), double(n), double(W * W), 1L, 1L, 20L, index, as.single(1:20 / 10))"),
  lbfgs_param = c(
    "set.seed(13); n <- 300000L; net <- one_layer(8, 8); W <- net$n_weights",
    "set_param_net(net, dist = 3, decay = 0.001)",
    "set_param_train(matrix(rnorm(8 * n), n), rbinom(n, 1, 0.6), time = rexp(n))",
    "call <- function() lbfgs(c(rnorm(W, 0, 0.1), 0), maxit = 100000L, gradtol = 0, reltol = 0)"),
  lbfgs_ph = c(
    "set.seed(14); n <- 300000L; net <- one_layer(8, 8); W <- net$n_weights",
    "set_ph_net(net, 0.001); set_ph_train(matrix(rnorm(8 * n), n), rbinom(n, 1, 0.6))",
    "call <- function() lbfgs(rnorm(W, 0, 0.1), maxit = 100000L, gradtol = 0, reltol = 0)"),
  tolknnHessian = c(
    "set.seed(4); n <- 100000L; net <- one_layer(20, 40); W <- net$n_weights",
    "set_param_net(net, dist = 1, decay = 0.001)",
    "set_param_train(matrix(rnorm(20 * n), n), rbinom(n, 1, 0.6), time = rexp(n))",
    "w <- rnorm(W, 0, 0.1)",
    "call <- function() core('tolknnHessian', w, double(W * W))"),
  phtfunc2 = c(
    "set.seed(5); n <- 200000L; net <- one_layer(10, 60); W <- net$n_weights",
    "set_ph_net(net, 0.001); set_ph_train(matrix(rnorm(10 * n), n), rbinom(n, 1, 0.6))",
    "w <- rnorm(W, 0, 0.1)",
    "call <- function() core('phtfunc2', w, double(W * W))"),
  qx_ph = c(
    "set.seed(6); n <- 200000L",
    "d <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), matrix(rnorm(5 * n), n))",
    "call <- function() qx_ph(Surv(time, status) ~ ., data = d, hidden = 8, maxit = 10000)"),
  qx_ph_time_varying = c(
    "set.seed(7); n <- 50000L",
    "d <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), matrix(rnorm(3 * n), n))",
    "call <- function() qx_ph(Surv(time, status) ~ ., data = d, hidden = 4,",
    "  time_varying = TRUE, times = 20, maxit = 10000)"),
  qx_ph_hessian = c(
    "set.seed(8); n <- 500000L",
    "d <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), matrix(rnorm(6 * n), n))",
    "call <- function() qx_ph(Surv(time, status) ~ ., data = d, hidden = 8, maxit = 2,",
    "  hessian = TRUE)"),
  qx_surv = c(
    "set.seed(9); n <- 300000L",
    "d <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), matrix(rnorm(5 * n), n))",
    "call <- function() qx_surv(Surv(time, status) ~ ., data = d, hidden = 8, maxit = 10000)"),
  qx_surv_hessian = c(
    "set.seed(10); n <- 300000L",
    "d <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), matrix(rnorm(5 * n), n))",
    "call <- function() qx_surv(Surv(time, status) ~ ., data = d, hidden = 20, maxit = 1,",
    "  hessian = TRUE)"),
  qx_fit = c(
    "set.seed(11); n <- 300000L",
    "d <- data.frame(y = factor(sample(3, n, replace = TRUE)), matrix(rnorm(5 * n), n))",
    "call <- function() qx_fit(y ~ ., data = d, loss = 'softmax', hidden = 8, maxit = 10000)"))

# The time-varying Hessian holds some 30 MB of risk-set sums (8192 time points by 456 weights)
# while it walks the cases, all of it written by the first case.
memory_case <- c(
  "set.seed(12); n <- 300L; net <- one_layer(8, 40); W <- net$n_weights",
  "set_ph_net(net, 0.001)",
  "set_pht_train(matrix(rnorm(8 * n), n), rbinom(n, 1, 0.6),",
  "  as.integer(rev(sort(sample(0:8191, n, replace = TRUE)))), 1:8192 / 1000)",
  "w <- rnorm(W, 0, 0.1); ph_eval(w)  # the store's pages are all written now",
  "call <- function() core('phtfunc2', w, double(W * W))")

test_that("long calls and fits end promptly on SIGINT and leave the library as it was", {
  cases <- c(interrupt_cases, list(time_varying_hessian_memory = memory_case))
  children <- lapply(cases, function(setup) {
    start_child(interrupt_code(setup, "suppressWarnings(call())"),
                env = c(MALLOC_MMAP_THRESHOLD_ = "65536"))
  })
  # each child gets its signal a second and a half after it is ready
  sent <- rep(NA_real_, length(children))
  until <- Sys.time() + 300
  while (anyNA(sent) && Sys.time() < until) {
    for (k in which(is.na(sent))) {
      ready <- file.path(children[[k]]$dir, "ready")
      if (file.exists(ready) &&
          difftime(Sys.time(), file.mtime(ready), units = "secs") > 1.5) {
        sent[k] <- as.numeric(Sys.time())
        tools::pskill(child_pid(children[[k]]), tools::SIGINT)
      }
    }
    Sys.sleep(0.05)
  }
  fresh <- fresh_reference()
  for (k in seq_along(children)) {
    name <- names(cases)[k]
    out <- finish_child(children[[k]], timeout = 120)
    expect_true(is.list(out$outcome), label = paste(name, "was interrupted"))
    expect_true("interrupt" %in% out$outcome$class, label = paste(name, "reported the interrupt"))
    expect_lt(out$outcome$at - sent[k], 5, label = paste(name, "seconds to stop"))
    expect_identical(out$numbers, fresh, label = paste("the calls after", name))
    if (name == "time_varying_hessian_memory" && !under_asan())
      expect_lt(diff(out$memory), 20000, label = "kB held after the interrupt")
  }
})

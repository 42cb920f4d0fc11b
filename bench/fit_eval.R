# fit_eval.R - what one evaluation of a least-squares and an entropy network (qx_fit, H = 16,
# p = 10) costs beside one of a Cox network of the same size (qx_ph), N = 1e5, one thread: whole calls of
# 50 iterations from one start, over their evaluations (an upper bound of the evaluation's
# cost: model frame, design and store are in the call too), the median of three calls each,
# with the seconds of R's garbage collection in them; then one value + gradient of each alone
# on the store its fit loads (tolkdfunc, phtfunc), the median of 30.
# Target: qx_fit per evaluation no more than the Cox network's.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages({
  library(quillex)
  library(survival)
})
n <- pick(1e5, 1e4)
H <- 16L
d <- bench_data(n)$frame
d <- d[, c("time", "status", grep("^x", names(d), value = TRUE))]
set.seed(1)
xs <- as.matrix(d[, grep("^x", names(d))])
d$y <- drop(sin(xs[, 1]) + xs[, 2] * xs[, 3] / 2) + stats::rnorm(n)
d$label <- as.numeric(d$y > 0)
rhs <- paste(grep("^x", names(d), value = TRUE), collapse = " + ")
calls <- list(
  "qx_fit (squared loss)" = function() qx_fit(stats::as.formula(paste("y ~", rhs)), data = d,
                                              hidden = H, decay = 0.01, maxit = 50, seed = 1,
                                              threads = 1),
  "qx_fit (entropy)" = function() qx_fit(stats::as.formula(paste("label ~", rhs)), data = d,
                                         hidden = H, loss = "entropy", decay = 0.01,
                                         maxit = 50, seed = 1, threads = 1),
  "qx_ph (Cox network)" = function() qx_ph(stats::as.formula(paste("Surv(time, status) ~", rhs)),
                                           data = d, hidden = H, decay = 0.01, maxit = 50,
                                           seed = 1, restarts = 1, threads = 1))
per_eval <- vapply(calls, function(f) {
  runs <- vapply(1:3, function(i) {
    g0 <- gc.time()[1]
    t0 <- now()
    fit <- suppressWarnings(f())
    c(now() - t0, fit$convergence$evaluations, gc.time()[1] - g0)
  }, numeric(3))
  c(seconds = stats::median(runs[1, ]), evaluations = stats::median(runs[2, ]),
    gc = stats::median(runs[3, ]))
}, numeric(3))
ms <- 1e3 * per_eval["seconds", ] / per_eval["evaluations", ]
cox <- length(calls)
print_table(sprintf("One evaluation, N = %s, p = 10, H = 16, one thread", format(n, big.mark = ",", scientific = FALSE)),
            data.frame(fit = names(calls), "call s" = fmt(per_eval["seconds", ]),
                       "of it gc s" = fmt(per_eval["gc", ]),
                       evaluations = per_eval["evaluations", ], "ms per evaluation" = fmt(ms),
                       "/ Cox network" = c(ratio(ms[-cox], ms[cox]), "1"),
                       target = c(rep("1", cox - 1L), "-"),
                       check.names = FALSE),
            c("Whole calls of 50 iterations from one start over their evaluations (medians of three).",
              sprintf("Load average at the end: %s.", readLines("/proc/loadavg"))))

# ---- one value + gradient alone ------------------------------------------------------------
evals <- pick(30L, 5L)
inputs <- scale(xs)
one_eval <- function(y, entropy) {
  net <- quillex:::qx_network(ncol(inputs), H, 1L, TRUE, colnames(inputs))
  model <- quillex:::qx_param_model(net, 0L, 0.01, entropy = entropy,
                                    linear_output = !entropy)
  quillex:::qx_param_set_net(model)
  quillex:::qx_param_set_train(quillex:::qx_param_store(inputs, cbind(y), rep(1, n)))
  on.exit(unset("unset_tolktrain", "unset_tolknet"))
  set.seed(1)
  p <- stats::rnorm(net$n_weights, 0, 0.3)
  .Call("qx_param_blocked", TRUE, PACKAGE = "quillex")
  on.exit(.Call("qx_param_blocked", FALSE, PACKAGE = "quillex"), add = TRUE)
  set_threads(1L)
  stats::median(time_calls(function()
    .C("tolkdfunc", as.double(p), double(length(p)), double(1), PACKAGE = "quillex"), evals))
}
cox_eval <- function() {
  cs <- cox_cases(bench_data(n))
  net <- one_layer(cs$p, H)
  ph_net(net, 0.01)
  ph_train(cs)
  ph_stored_order_schedule(n)
  on.exit(unset("unset_phtrain", "unset_phtnet"))
  w <- start_weights(net)
  set_threads(1L)
  stats::median(time_calls(function() phtfunc(w), evals))
}
alone <- 1e3 * c(one_eval(d$y, FALSE), one_eval(d$label, TRUE), cox_eval())
print_table(sprintf("One value + gradient alone, N = %s, p = 10, H = 16, one thread",
                    format(n, big.mark = ",", scientific = FALSE)),
            data.frame(fit = names(calls), "ms" = fmt(alone),
                       "/ Cox network" = c(ratio(alone[-cox], alone[cox]), "1"),
                       check.names = FALSE),
            c(sprintf("Medians of %d evaluations at random weights on the blocked path (qx_fit's); the Cox network's over the scheduled sweeps qx_ph runs.", evals),
              sprintf("Load average at the end: %s.", readLines("/proc/loadavg"))))

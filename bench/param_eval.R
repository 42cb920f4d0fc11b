# param_eval.R - one value + gradient evaluation (tolkdfunc) of the one-hidden-layer networks
# of qx_fit and qx_surv (H = 16, p = 10, direct connections, decay 0.01) beyond the Weibull:
# least squares on a logistic output, the entropy, softmax over three classes, the log-normal,
# the log-normal with event bounds (a quarter each exact, right-, left- and interval-censored)
# and the hazard model on a grid of 20, on the store their fits load, by the per-case path of
# the entry points and by the blocked path (qx_param_blocked) on 1 and 8 threads.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

n <- pick(1e5, 1e4)
evals <- pick(15L, 3L)
H <- 16L

d <- bench_data(n)$frame
x <- as.matrix(d[, grep("^x", names(d))])
inputs <- scale(x)
label <- as.numeric(x[, 1] + x[, 2] > 0)
models <- list(
  "least squares, logistic output" = list(dist = 0L, entropy = FALSE, y = cbind(label)),
  "entropy" = list(dist = 0L, entropy = TRUE, y = cbind(label)),
  "log-normal" = list(dist = 3L, entropy = FALSE, y = cbind(d$status)),
  "softmax, 3 classes" = list(dist = 0L, entropy = FALSE, softmax = TRUE,
                              y = diag(3)[1L + (x[, 1] > 0) + (x[, 2] > 0), ]),
  "log-normal, bounded" = list(dist = 3L, entropy = FALSE, y = cbind(d$status), bounds = TRUE),
  "hazard, grid 20" = list(dist = 5L, entropy = FALSE, y = cbind(d$status), grid = 20L))
kind <- rep(0:3, length.out = n)
rows <- lapply(names(models), function(name) {
  m <- models[[name]]
  hazard <- m$dist == 5L
  z <- if (hazard) cbind(inputs, d$time / sqrt(mean(d$time^2))) else inputs
  net <- quillex:::qx_network(ncol(z), H, ncol(m$y), TRUE, colnames(z))
  model <- quillex:::qx_param_model(net, m$dist, 0.01, entropy = m$entropy,
                                    softmax = isTRUE(m$softmax),
                                    linear_output = m$dist > 0L || isTRUE(m$softmax),
                                    grid = if (hazard) m$grid else 0L)
  quillex:::qx_param_set_net(model)
  quillex:::qx_param_set_train(quillex:::qx_param_store(z, m$y, rep(1, n),
                                                        if (hazard) z[, ncol(z)] else d$time))
  if (isTRUE(m$bounds))
    .Call("qx_param_bounds", kind, log(d$time), ifelse(kind == 3L, log(1.5), 0), integer(n),
          1L, PACKAGE = "quillex")
  set.seed(1)
  p <- c(rnorm(net$n_weights, 0, 0.3), if (model$has_theta) 0.1)
  times <- param_path_times(p, evals)
  t_case <- times[["case"]]
  t_1 <- times[["blocked_1"]]
  t_8 <- times[["blocked_8"]]
  unset("unset_tolktrain", "unset_tolknet")
  data.frame(model = name, W = length(p), `per-case ms` = fmt(1e3 * t_case),
             `blocked 1T ms` = fmt(1e3 * t_1), `blocked 8T ms` = fmt(1e3 * t_8),
             `1T/per-case` = ratio(t_1, t_case), `8T/1T` = ratio(t_8, t_1), check.names = FALSE)
})
print_table(sprintf("Network objective + gradient, N = %s: per-case against blocked",
                    format(n, big.mark = ",", scientific = FALSE)),
            do.call(rbind, rows),
            c(sprintf("Medians of %d evaluations at random weights.", evals),
              "per-case: the entry points' path; blocked: the fits' (qx_param_blocked).",
              sprintf("load average at the end: %s", readLines("/proc/loadavg"))))

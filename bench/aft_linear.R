# aft_linear.R - linear Weibull and log-normal event-time models (no hidden units) fitted by
# tolkdovm, beside survival::survreg on the same data (p = 10). Quillex times the tolkdovm
# call on a training set already loaded.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages(library(survival))

sizes <- pick(c(1e4, 1e5, 1e6), c(1e3, 1e4))
reps_of <- function(n) if (n >= 1e6) 1L else pick(3L, 2L)
dists <- c(weibull = 4L, lognormal = 3L)

rows <- list(); notes <- character(0)
for (n in sizes) {
  data <- bench_data(n)
  notes <- c(notes, blocks_note(data))
  d <- data$frame
  x <- as_float(as.matrix(d[grep("^x", names(d))]))
  time <- as_float(d$time)
  status <- d$status
  net <- one_layer(ncol(x), 0)
  for (name in names(dists)) {
    say("aft_linear: n = %d, %s", as.integer(n), name)
    reps <- reps_of(n)
    core("set_tolknet", net$sizes, net$conn_start, net$conn_source, double(net$W),
         as.integer(net$first_output), 0L, 0L, 0L, dists[[name]], as.single(0), 0L, as.single(1))
    core("set_tolktrain", as.integer(n), as.single(c(x, status)), as.single(rep(1, n)),
         as.single(time))
    start <- c(-mean(log(time)), rep(0, ncol(x)), 0)
    fit <- NULL
    t_qx <- time_calls(function()
      fit <<- core("tolkdovm", length(start), start, double(1), 1000L, 0L,
                   rep(1L, length(start))), reps, warm = FALSE)
    unset("unset_tolktrain", "unset_tolknet")
    ll_qx <- -fit[[3]]
    if (name == "lognormal") ll_qx <- ll_qx - sum(status) * log(sqrt(2 * pi))
    ref <- NULL
    t_sr <- time_calls(function() ref <<- survreg(Surv(time, status) ~ x, dist = name),
                       reps, warm = FALSE)
    rows[[length(rows) + 1]] <- data.frame(
      N = format(n, big.mark = ",", scientific = FALSE), dist = name, reps = reps,
      `quillex s` = fmt_sec(median(t_qx)), `survreg s` = fmt_sec(median(t_sr)),
      `qx/survreg` = ratio(median(t_qx), median(t_sr)),
      `quillex loglik` = sprintf("%.6f", ll_qx),
      `rel. diff` = fmt_rel(rel_diff(ll_qx, ref$loglik[2])),
      `max coef diff` = fmt_rel(max(abs(fit[[2]][seq_len(net$W)] + coef(ref)),
                                    abs(fit[[2]][net$W + 1] + log(ref$scale)))),
      check.names = FALSE)
  }
}

print_table("Linear Weibull and log-normal fits: tolkdovm against survreg, p = 10",
            do.call(rbind, rows),
            c("Seconds are medians over reps fits; qx/survreg is the ratio of the medians.",
              "Both fit the same single-precision data. rel. diff = (quillex loglik - survreg",
              "loglik) / |survreg loglik|, the log-normal's constant added back; max coef diff",
              "compares quillex's weights and log-scale with survreg's -coef and log(scale).",
              notes))

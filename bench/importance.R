# importance.R - permutation importance on held-out data, by simulation: n = 1500 training
# and 1500 held-out cases with two signal inputs (log hazard 0.8 sin(2 x1) + 0.5 x2^2) and two
# pure-noise inputs (x3 normal, x4 uniform), a network of 4 hidden units at decay 1; in each
# replicate, whether each input's interval (2.5 and 97.5 % points over 20 permutations)
# covers 0, on the held-out data and, for contrast, on the training data. Not part of make
# bench; run from the checkout root:   R_LIBS=.lib Rscript bench/importance.R
suppressMessages({
  library(survival)
  library(quillex)
  library(parallel)
})
reps <- as.integer(Sys.getenv("IMPORTANCE_REPS", "50"))
cores <- 6L
simulate <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n, -2, 2), x2 = rnorm(n), x3 = rnorm(n), x4 = runif(n))
  te <- rexp(n, 0.1 * exp(0.8 * sin(2 * d$x1) + 0.5 * d$x2^2))
  tc <- rexp(n, 0.05)
  d$time <- pmin(te, tc)
  d$status <- as.integer(te <= tc)
  d
}
one <- function(r) {
  train <- simulate(1500, 2 * r - 1)
  test <- simulate(1500, 2 * r)
  fit <- suppressWarnings(qx_ph(Surv(time, status) ~ x1 + x2 + x3 + x4, data = train,
                                hidden = 4, decay = 1, restarts = 3, seed = r))
  rbind(cbind(where = "held-out", qx_importance(fit, data = test, seed = r)),
        cbind(where = "training", qx_importance(fit, data = train, seed = r)))
}
started <- proc.time()[["elapsed"]]
cat(sprintf("importance bench, %s, load average %s; %d replicates\n",
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
            paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " "), reps))
all <- do.call(rbind, mclapply(seq_len(reps), one, mc.cores = cores))
all$covers_0 <- all$lower <= 0 & all$upper >= 0
summary_table <- aggregate(cbind(importance, covers_0) ~ where + term, data = all, FUN = mean)
names(summary_table)[4] <- "share covering 0"
print(format(summary_table[order(summary_table$where, summary_table$term), ], digits = 3),
      row.names = FALSE)
cat("importance: mean loss of the held-out (or training) log partial likelihood when the\n",
    "input is permuted; share covering 0: replicates whose interval over the permutations\n",
    "holds 0 (the signal inputs x1, x2 should never, the noise inputs x3, x4 mostly should)\n",
    sprintf("%.0f s\n", proc.time()[["elapsed"]] - started), sep = "")

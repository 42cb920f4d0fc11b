# restarts.R - how many random starts a network needs: on node-positive rotterdam, mgus2 and
# flchain, at the cell qx_cv chooses, 20 seeds of one start and 20 seeds of `candidates`
# starts; for each, how many seeds end within 1 of the best penalised objective seen, whether
# the fit is the linear model (hidden_share), and the time beside one start. Not part of
# make bench (it measures the minimiser's reach, not speed); run from the checkout root:
#   R_LIBS=.lib Rscript bench/restarts.R
suppressMessages({
  library(survival)
  library(quillex)
  library(parallel)
})
cores <- 4L
seeds <- 1:20
candidates <- c(5L, 10L, 20L)

pos <- rotterdam[rotterdam$nodes > 0, ]
rott <- data.frame(rfstime = ifelse(pos$recur == 1, pos$rtime, pos$dtime),
                   rfs = pmax(pos$recur, pos$death),
                   pos[, c("hormon", "grade", "meno", "age", "nodes", "pgr", "er")])
sets <- list(
  rotterdam = list(formula = Surv(rfstime, rfs) ~ hormon + grade + meno + age + nodes + pgr + er,
                   data = rott),
  mgus2 = list(formula = Surv(futime, death) ~ age + sex + hgb + creat + mspike,
               data = na.omit(mgus2[c("futime", "death", "age", "sex", "hgb", "creat",
                                      "mspike")])),
  flchain = list(formula = Surv(futime, death) ~ age + sex + kappa + lambda + flc.grp +
                   creatinine,
                 data = na.omit(flchain[c("futime", "death", "age", "sex", "kappa", "lambda",
                                          "flc.grp", "creatinine")])))

cat(sprintf("restarts bench, %s, load average %s\n", format(Sys.time(), "%Y-%m-%d %H:%M UTC",
                                                              tz = "UTC"),
            paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")))
rows <- list()
for (name in names(sets)) {
  s <- sets[[name]]
  cv <- qx_cv(s$formula, data = s$data, seed = 1, cores = cores, verbose = FALSE,
              refit = FALSE)
  cell <- cv$table[cv$best, ]
  hidden <- cell$hidden
  decay <- cell$decay
  one <- function(seed, restarts) {
    t0 <- proc.time()[["elapsed"]]
    f <- suppressWarnings(qx_ph(s$formula, data = s$data, hidden = hidden, decay = decay,
                                restarts = restarts, seed = seed))
    c(value = f$value, inert = f$hidden_share$inert, seconds = proc.time()[["elapsed"]] - t0)
  }
  runs <- lapply(c(1L, candidates), function(r)
    do.call(rbind, mclapply(seeds, one, restarts = r, mc.cores = cores)))
  best20 <- min(runs[[1L]][, "value"])
  best <- min(vapply(runs, function(m) min(m[, "value"]), 0))
  for (k in seq_along(runs)) {
    m <- runs[[k]]
    rows[[length(rows) + 1L]] <- data.frame(
      data = name, n = nrow(s$data), hidden = hidden, decay = signif(decay, 4),
      restarts = c(1L, candidates)[k], within_1_of_20 = sum(m[, "value"] <= best20 + 1),
      within_1 = sum(m[, "value"] <= best + 1),
      linear = sum(m[, "inert"] == 1), worst_gap = round(max(m[, "value"]) - best, 2),
      seconds = round(mean(m[, "seconds"]), 2),
      cost = round(mean(m[, "seconds"]) / mean(runs[[1L]][, "seconds"]), 2))
  }
  print(do.call(rbind, rows[length(rows) - rev(seq_along(runs)) + 1L]), row.names = FALSE)
}
cat("\nwithin_1_of_20: seeds (of 20) whose penalised objective is within 1 of the best of the\n",
    "20 single starts; within_1: within 1 of the best seen over all starts of all rows;\n",
    "linear: seeds whose hidden units are inert (hidden_share); worst_gap: the worst seed's\n",
    "objective above the best seen; cost: mean time of a fit beside one of one start\n",
    sep = "")
print(do.call(rbind, rows), row.names = FALSE)

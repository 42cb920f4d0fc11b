# fixed_cost.R - what a small fit costs beyond its work: linear qx_ph, survfit(fit, newdata)
# and survfit(fit) on lung against coxph and survfit.coxph, and qx_cv at its default grid (5
# folds, refit, no bag: bench/tune.R times the defaults with it; one core) on lung and on
# node-positive rotterdam (1,546 cases) in coxph fits of the same data. Targets: <= 2 x, <= 2 x, <= 1 x; qx_cv <= 250 coxph fits on lung, <= 150
# on rotterdam. Timings of small calls are means over a loop of calls, repeated.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages({
  library(quillex)
  library(survival)
})

# seconds per call of f: the median over `reps` loops of `k` calls
per_call <- function(f, k, reps = pick(7L, 3L)) {
  f()
  median(vapply(seq_len(reps), function(i) { t0 <- now(); for (j in seq_len(k)) f(); (now() - t0) / k },
                numeric(1)))
}
f <- Surv(time, status) ~ age + sex + ph.ecog
cx <- coxph(f, data = lung)
q <- qx_ph(f, data = lung)
nd <- lung[1:5, ]
k <- pick(100L, 20L)
pairs <- list(
  "qx_ph (linear) / coxph" = c(per_call(function() qx_ph(f, data = lung), k),
                               per_call(function() coxph(f, data = lung), k), 2),
  "survfit(fit, newdata) / survfit.coxph" = c(per_call(function() survfit(q, newdata = nd), k),
                                              per_call(function() survfit(cx, newdata = nd), k), 2),
  "survfit(fit) / survfit(coxph)" = c(per_call(function() survfit(q), k),
                                      per_call(function() survfit(cx), k), 1))
print_table("Small calls on lung (228 cases, 3 covariates)", do.call(rbind, lapply(names(pairs), function(n) {
  v <- pairs[[n]]
  data.frame(call = n, "quillex ms" = fmt(1e3 * v[1]), "peer ms" = fmt(1e3 * v[2]),
             ratio = ratio(v[1], v[2]), target = fmt(v[3]), check.names = FALSE)
})), sprintf("Means over %d calls, median of the loops.", k))

rfs <- function(d) data.frame(time = ifelse(d$recur == 1, d$rtime, d$dtime), status = pmax(d$recur, d$death),
                              d[, c("hormon", "grade", "meno", "age", "nodes", "pgr", "er")])
sets <- list(lung = list(data = na.omit(lung[c("time", "status", "age", "sex", "ph.ecog")]), target = 250),
             rotterdam = list(data = rfs(rotterdam[rotterdam$nodes > 0, ]), target = 150))
cv_rows <- lapply(names(sets), function(n) {
  d <- sets[[n]]$data
  fo <- reformulate(setdiff(names(d), c("time", "status")), quote(Surv(time, status)))
  cox <- per_call(function() coxph(fo, data = d), pick(100L, 20L))
  cv <- median(time_calls(function() suppressWarnings(qx_cv(fo, data = d, seed = 1, cores = 1, verbose = FALSE,
                                                             bag = 0)),
                          pick(5L, 1L)))
  data.frame(data = n, cases = nrow(d), "coxph ms" = fmt(1e3 * cox), "qx_cv s" = fmt(cv),
             "in coxph fits" = fmt(cv / cox), target = sets[[n]]$target, check.names = FALSE)
})
print_table("qx_cv at its default grid, one core, in coxph fits", do.call(rbind, cv_rows),
            c("lung: age + sex + ph.ecog (18 cells x 5 folds + refit); rotterdam: node-positive, 7 covariates (24 cells).",
              sprintf("Load average at the end: %s.", readLines("/proc/loadavg"))))

# tune.R - the tuned network against coxph, gbm's Cox boosting and a tuned random survival
# forest on seven real data sets of the survival package: the network (and, where it helps,
# the time-varying network) chosen by qx_cv on each training part alone (default grid, 5
# folds, refit), then test C, integrated Brier score and tuning time as a multiple of one
# coxph fit. Protocol: 5-fold cross-validation repeated 3 times (folds stratified by the
# event), and node-positive rotterdam -> gbsg as an external split (2 seeds). Also the time
# of the whole default tuning of node-positive rotterdam on one core, in coxph fits.
# Needs quillex on R_LIBS; gbm and ranger are used when installed. BENCH_QUICK=1: one
# repeat of 3 folds on four data sets. BENCH_TUNE_CORES sets the processes over which the
# outer splits run (default nproc - 1, at most 8: a worker fitting forests on flchain holds
# about 1 GB); every qx_cv, gbm and ranger fit inside runs on one. The splits' results are
# kept in bench/scratch/tune-results.rds.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages({
  library(quillex)
  library(survival)
})
has_gbm <- requireNamespace("gbm", quietly = TRUE)
has_ranger <- requireNamespace("ranger", quietly = TRUE)
cores <- as.integer(Sys.getenv("BENCH_TUNE_CORES", max(1L, min(all_threads - 1L, 8L))))

# ---- data sets: time, status (0/1) and covariates, complete cases ---------------------------

rfs <- function(d) data.frame(time = ifelse(d$recur == 1, d$rtime, d$dtime),
                              status = pmax(d$recur, d$death),
                              d[, c("hormon", "grade", "meno", "age", "nodes", "pgr", "er")])
breast_vars <- c("hormon", "grade", "meno", "age", "nodes", "pgr", "er")
data_sets <- list(
  rotterdam_gbsg = list(
    train = rfs(rotterdam[rotterdam$nodes > 0, ]),
    test = data.frame(time = gbsg$rfstime, status = gbsg$status, gbsg[, breast_vars]),
    vars = breast_vars, time_varying = TRUE),
  flchain = list(
    data = with(flchain, data.frame(time = futime, status = death, age, sex, kappa, lambda,
                                    flc.grp, creatinine, mgus)),
    vars = c("age", "sex", "kappa", "lambda", "flc.grp", "creatinine", "mgus"),
    time_varying = FALSE),
  colon = list(
    data = with(colon[colon$etype == 2, ],
                data.frame(time, status, rx, sex, age, obstruct, perfor, adhere, nodes,
                           differ, extent, surg, node4)),
    vars = c("rx", "sex", "age", "obstruct", "perfor", "adhere", "nodes", "differ", "extent",
             "surg", "node4"), time_varying = TRUE),
  pbc = list(
    data = with(pbc[!is.na(pbc$trt), ],
                data.frame(time, status = as.integer(status == 2), age, sex, ascites, hepato,
                           spiders, edema, bili, albumin, protime, copper, ast, platelet,
                           stage)),
    vars = c("age", "sex", "ascites", "hepato", "spiders", "edema", "bili", "albumin",
             "protime", "copper", "ast", "platelet", "stage"), time_varying = TRUE),
  mgus2 = list(
    data = with(mgus2, data.frame(time = futime, status = death, age, sex, hgb, creat, mspike)),
    vars = c("age", "sex", "hgb", "creat", "mspike"), time_varying = TRUE),
  nwtco = list(
    data = with(nwtco, data.frame(time = edrel, status = rel, histol = factor(histol),
                                  instit = factor(instit), stage = factor(stage), age,
                                  study = factor(study))),
    vars = c("histol", "instit", "stage", "age", "study"), time_varying = FALSE),
  lung = list(
    data = with(lung, data.frame(time, status = status - 1L, age, sex, ph.ecog, ph.karno,
                                 pat.karno, meal.cal, wt.loss)),
    vars = c("age", "sex", "ph.ecog", "ph.karno", "pat.karno", "meal.cal", "wt.loss"),
    time_varying = TRUE))
for (n in names(data_sets)) for (part in c("data", "train", "test"))
  if (!is.null(data_sets[[n]][[part]])) data_sets[[n]][[part]] <- na.omit(data_sets[[n]][[part]])
if (quick) data_sets <- data_sets[c("rotterdam_gbsg", "pbc", "mgus2", "lung")]
repeats <- pick(3L, 1L)
n_folds <- pick(5L, 3L)
seeds <- pick(1:2, 1L)

# ---- measures -------------------------------------------------------------------------------

# Harrell's C of a risk score (higher = earlier event) on test data.
c_index <- function(test, risk) {
  concordance(Surv(test$time, test$status) ~ risk, reverse = TRUE)$concordance
}

# Integrated Brier score (Graf et al., inverse probability of censoring weights from the
# Kaplan-Meier of the test censoring times) of survival predictions `surv` (cases x times)
# at `times`, integrated by the trapezoid rule over (0, max(times)] and divided by its length.
ibs <- function(test, surv, times) {
  cens <- survfit(Surv(time, 1 - status) ~ 1, data = test)
  G <- function(t) {
    s <- summary(cens, times = t, extend = TRUE)$surv
    pmax(s, 1e-8)
  }
  g_own <- G(pmax(test$time - 1e-8, 0))
  bs <- vapply(seq_along(times), function(j) {
    t <- times[j]
    died <- test$time <= t & test$status == 1
    alive <- test$time > t
    mean(died * surv[, j]^2 / g_own + alive * (1 - surv[, j])^2 / G(t))
  }, numeric(1))
  sum(diff(c(0, times)) * (bs + c(bs[1L], bs[-length(bs)])) / 2) / max(times)
}

# Survival at `times` from a step function known at `at` (columns of `s`), 1 before `at[1]`.
step_at <- function(s, at, times) {
  k <- findInterval(times, at)
  cbind(1, s)[, k + 1L, drop = FALSE]
}

# ---- methods on one split: each returns list(c, ibs, seconds, ...) ---------------------------

fit_cox <- function(f, train, test, times) {
  t0 <- now()
  cox <- coxph(f, data = train, model = TRUE, x = TRUE)
  seconds <- now() - t0
  surv <- t(summary(survfit(cox, newdata = test), times = times, extend = TRUE)$surv)
  list(c = c_index(test, predict(cox, newdata = test)), ibs = ibs(test, surv, times),
       seconds = seconds)
}

# `at`: the times of the Brier score; `...` goes to qx_cv (and on to qx_ph).
fit_net <- function(f, train, test, at, seed, ...) {
  t0 <- now()
  cv <- suppressWarnings(qx_cv(f, data = train, seed = seed, cores = 1, verbose = FALSE, ...))
  seconds <- now() - t0
  surv <- predict(cv$fit, newdata = test, type = "survival", times = at)
  chosen <- cv$table[cv$chosen, ]
  list(c = concordance(cv$fit, newdata = test)$concordance, ibs = ibs(test, surv, at),
       seconds = seconds, weak_edge = chosen$lambda == min(cv$table$lambda),
       big_edge = chosen$hidden == max(cv$table$hidden),
       heavy_edge = chosen$lambda == max(cv$table$lambda),
       warned = sum(cv$table$warned) / nrow(cv$folds), hidden = chosen$hidden,
       lambda = chosen$lambda)
}

fit_gbm <- function(f, train, test, times, seed) {
  set.seed(seed)
  t0 <- now()
  utils::capture.output(  # gbm's cross-validation prints its folds whatever `verbose` says
    g <- gbm::gbm(f, data = train, distribution = "coxph", n.trees = 1500, shrinkage = 0.01,
                  interaction.depth = 2, bag.fraction = 0.5, cv.folds = 3, n.cores = 1,
                  verbose = FALSE))
  best <- suppressWarnings(gbm::gbm.perf(g, method = "cv", plot.it = FALSE))
  seconds <- now() - t0
  lp_train <- predict(g, newdata = train, n.trees = best)
  lp <- predict(g, newdata = test, n.trees = best)
  H0 <- gbm::basehaz.gbm(train$time, train$status, lp_train, t.eval = times, cumulative = TRUE)
  surv <- exp(-outer(exp(lp), H0))
  list(c = c_index(test, lp), ibs = ibs(test, surv, times), seconds = seconds)
}

# Random survival forest of 100 trees, mtry and the minimal node size chosen among three
# settings by out-of-bag error (log-rank forests cost a minute per 100 trees on flchain).
fit_ranger <- function(f, train, test, times, seed, p) {
  t0 <- now()
  grid <- data.frame(mtry = pmax(1L, round(c(sqrt(p), p / 2, sqrt(p)))),
                     min.node.size = c(20L, 20L, 50L))
  rf <- NULL
  for (i in seq_len(nrow(grid))) {  # one forest held at a time: each takes ~0.5 GB on flchain
    fit <- ranger::ranger(f, data = train, num.trees = 100, mtry = grid$mtry[i],
                          min.node.size = grid$min.node.size[i], num.threads = 1,
                          seed = seed, verbose = FALSE)
    if (is.null(rf) || fit$prediction.error < rf$prediction.error) rf <- fit
    rm(fit)
  }
  seconds <- now() - t0
  pred <- predict(rf, data = test, num.threads = 1)
  surv <- step_at(pred$survival, rf$unique.death.times, times)
  list(c = c_index(test, rowSums(pred$chf)), ibs = ibs(test, surv, times), seconds = seconds)
}

# ---- the outer splits ------------------------------------------------------------------------

# Outer splits of a data set: (name, split id, train, test), stratified by the event.
outer_splits <- function(name, ds) {
  if (!is.null(ds$train))
    return(lapply(seeds, function(s) list(name = name, split = s, seed = s,
                                          train = ds$train, test = ds$test)))
  out <- list()
  for (r in seq_len(repeats)) {
    set.seed(1000 + r)
    fold <- integer(nrow(ds$data))
    for (e in 0:1) {
      rows <- which(ds$data$status == e)
      fold[rows] <- sample(rep_len(seq_len(n_folds), length(rows)))
    }
    for (k in seq_len(n_folds))
      out[[length(out) + 1L]] <- list(name = name, split = (r - 1L) * n_folds + k,
                                      seed = 100 * r + k, train = ds$data[fold != k, ],
                                      test = ds$data[fold == k, ])
  }
  out
}

run_split <- function(s) {
  ds <- data_sets[[s$name]]
  f <- reformulate(ds$vars, quote(Surv(time, status)))
  times <- seq(0, stats::quantile(s$test$time, 0.8), length.out = 21)[-1L]
  out <- list(cox = fit_cox(f, s$train, s$test, times),
              net = fit_net(f, s$train, s$test, times, s$seed))
  if (ds$time_varying)
    out$tv <- fit_net(f, s$train, s$test, times, s$seed, time_varying = TRUE, times = 10)
  if (has_gbm) out$gbm <- fit_gbm(f, s$train, s$test, times, s$seed)
  if (has_ranger) out$ranger <- fit_ranger(f, s$train, s$test, times, s$seed, length(ds$vars))
  out$name <- s$name
  out
}

splits <- unlist(lapply(names(data_sets), function(n) outer_splits(n, data_sets[[n]])),
                 recursive = FALSE)
say("tune: %d outer splits on %d processes", length(splits), cores)
t_all <- now()
results <- parallel::mclapply(splits, function(s) tryCatch(run_split(s), error = function(e) e),
                              mc.cores = cores, mc.preschedule = FALSE)
saveRDS(results, file.path(scratch, "tune-results.rds"))
failed <- vapply(results, function(r) is.null(r) || inherits(r, c("error", "try-error")), TRUE)
if (any(failed)) {
  say("tune: %d splits failed: %s", sum(failed),
      paste(unique(vapply(results[failed], function(r)
        if (inherits(r, "error")) conditionMessage(r) else "worker lost (out of memory?)",
        "")), collapse = "; "))
  results <- results[!failed]
}
say("tune: outer splits done in %.0f s", now() - t_all)

methods <- c(cox = "coxph", net = "network (tuned)", tv = "time-varying network",
             gbm = "gbm", ranger = "ranger (tuned)")
per_set <- split(results, vapply(results, function(r) r$name, ""))[names(data_sets)]
per_set <- per_set[!vapply(per_set, is.null, TRUE)]
col <- function(set, m, what) vapply(set, function(r) if (is.null(r[[m]])) NA_real_
                                                     else as.numeric(r[[m]][[what]]), 0)
mean_or_dash <- function(v, digits = 3) if (all(is.na(v))) "-" else fmt(mean(v, na.rm = TRUE), digits)
paired <- function(set, m) {
  d <- col(set, m, "c") - col(set, "cox", "c")
  if (all(is.na(d))) return("-")
  d <- d[!is.na(d)]
  sprintf("%+.4f (%.4f)", mean(d), stats::sd(d) / sqrt(length(d)))
}

c_table <- do.call(rbind, lapply(names(per_set), function(n) {
  set <- per_set[[n]]
  data.frame(data = n, splits = length(set),
             t(vapply(names(methods), function(m) mean_or_dash(col(set, m, "c")), "")),
             "net - cox" = paired(set, "net"), "tv - cox" = paired(set, "tv"),
             check.names = FALSE)
}))
names(c_table)[3:7] <- methods
print_table("Test C (mean over the outer splits)", c_table, c(
  "net - cox, tv - cox: mean paired difference of test C over the splits (standard error).",
  sprintf("Splits: %d x %d-fold cross-validation (stratified by the event); rotterdam -> gbsg: %d seed%s.",
          repeats, n_folds, length(seeds), if (length(seeds) > 1L) "s" else ""),
  "network: qx_cv(default grid, 5 folds, refit) on the training part alone; tv: the same with time_varying = TRUE, times = 10."))

ibs_table <- do.call(rbind, lapply(names(per_set), function(n) {
  set <- per_set[[n]]
  data.frame(data = n, t(vapply(names(methods), function(m) mean_or_dash(col(set, m, "ibs"), 4), "")),
             check.names = FALSE)
}))
names(ibs_table)[-1] <- methods
print_table("Integrated Brier score (mean over the outer splits; lower is better)", ibs_table,
            "IPCW (Kaplan-Meier of the test censoring), 20 times up to the 80 % quantile of the test times.")

time_table <- do.call(rbind, lapply(names(per_set), function(n) {
  set <- per_set[[n]]
  cox <- col(set, "cox", "seconds")
  rel <- function(m) { v <- col(set, m, "seconds"); if (all(is.na(v))) "-" else fmt(median(v / cox), 3) }
  data.frame(data = n, "coxph fit (s)" = fmt_sec(median(cox)), network = rel("net"),
             "time-varying" = rel("tv"), gbm = rel("gbm"), ranger = rel("ranger"),
             "chosen on weak-decay edge" = sprintf("%d/%d", sum(col(set, "net", "weak_edge")), length(set)),
             "on largest size" = sprintf("%d/%d", sum(col(set, "net", "big_edge")), length(set)),
             "on heavy-decay edge" = sprintf("%d/%d", sum(col(set, "net", "heavy_edge")), length(set)),
             "grid fits warned" = sprintf("%.0f %%", 100 * mean(col(set, "net", "warned"))),
             check.names = FALSE)
}))
print_table("Tuning time (median, in coxph fits of the same split) and where the choice fell",
            time_table, c(
  "network: the whole qx_cv (21 cells x 5 folds + refit), one process; gbm: 1500 trees with 3-fold cv; ranger: 3 forests of 100 trees.",
  "Edges are those of the network's default grid: decay 1e-4 per event (weak), 1 per event (heavy), the largest number of hidden units."))

# ---- the default tuning of node-positive rotterdam on one core ---------------------------------

train <- data_sets$rotterdam_gbsg$train
f <- reformulate(breast_vars, quote(Surv(time, status)))
cox_s <- median(time_calls(function() coxph(f, data = train), pick(50L, 10L)))
cv_s <- time_calls(function() suppressWarnings(qx_cv(f, data = train, seed = 1, cores = 1,
                                                    verbose = FALSE)),
                   pick(3L, 1L), warm = FALSE)
print_table("Default tuning of node-positive rotterdam (1,546 cases), one core", data.frame(
  "coxph fit (s)" = fmt_sec(cox_s), "qx_cv (s)" = fmt_sec(median(cv_s)),
  "in coxph fits" = fmt(median(cv_s) / cox_s, 3), target = "400", check.names = FALSE),
  "qx_cv: default grid (3 sizes x 7 decays), 5 folds, refit; median of the runs.")

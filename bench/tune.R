# tune.R - the tuned network against coxph, glmnet's lasso Cox model, gbm's Cox boosting and
# a tuned random survival forest on seven real data sets of the survival package. Every model
# is tuned inside the training part alone, as its users tune it: qx_cv (its former default
# grid; its present defaults, whose predictions average 10 bootstrap refits of the chosen
# cell; the single refit cv$fit of that cell; its present grid chosen by the integrated Brier
# score or averaged over its 5 best cells by the deviance or the Brier score; with
# time_varying = NA, which adds the time-varying kind of the grid's best network cell and of
# its smallest network's decays, and a bench-only variant of it that takes the 3 best network
# cells), cv.glmnet
# (lambda.min), gbm (cv.folds), ranger (out-of-bag error over three settings). Measures on
# the test part: Harrell's C, the cumulative/dynamic AUC and the Brier score at the
# quartiles of the data set's event times, the integrated Brier score (IPCW); fit+tuning
# time over one coxph fit. Protocol: 5-fold cross-validation repeated 3 times (folds
# stratified by the event), the same splits for every model; paired differences to coxph
# with the Nadeau-Bengio corrected standard error (variance times 1/J + n_test/n_train, J
# splits); node-positive rotterdam -> gbsg is one external split, its standard errors from
# 200 paired bootstrap samples of the test cases. Then the default tuning of node-positive
# rotterdam on one core, in coxph fits.
# Needs quillex on R_LIBS; glmnet, gbm and ranger are used when installed. BENCH_QUICK=1: one
# repeat of 3 folds on four data sets; BENCH_TUNE_REPEATS sets the repeats; BENCH_TUNE_CORES
# the processes over which the splits run (default nproc - 1, at most 8); every fit inside
# runs on one. The splits' results are kept in bench/scratch/tune-results.rds;
# BENCH_TUNE_REPORT=1 prints the tables of those kept (BENCH_TUNE_TV=0 leaves out the
# time-varying search; BENCH_TUNE_SETS=a,b keeps those data sets).
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages({
  library(quillex)
  library(survival)
})
has_glmnet <- requireNamespace("glmnet", quietly = TRUE)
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
if (nzchar(Sys.getenv("BENCH_TUNE_SETS"))) {
  data_sets <- data_sets[strsplit(Sys.getenv("BENCH_TUNE_SETS"), ",")[[1L]]]
} else if (quick) data_sets <- data_sets[c("rotterdam_gbsg", "pbc", "mgus2", "lung")]
repeats <- as.integer(Sys.getenv("BENCH_TUNE_REPEATS", pick(3L, 1L)))
n_folds <- pick(5L, 3L)
n_boot <- pick(200L, 50L)

# ---- measures ------------------------------------------------------------------------------

# Kaplan-Meier of the censoring times of `test`, as G(t) (left = TRUE: G(t-)).
censoring <- function(test) {
  km <- survfit(Surv(time, 1 - status) ~ 1, data = test)
  function(t, left = FALSE) pmax(c(1, km$surv)[findInterval(t, km$time, left.open = left) + 1L],
                                 1e-8)
}

# Brier score at each of `times` of survival predictions `surv` (cases x times), IPCW
# (Graf et al.) with the Kaplan-Meier of the test censoring times.
brier_at <- function(test, surv, times, G) {
  g_own <- G(test$time, left = TRUE)
  vapply(seq_along(times), function(j) {
    t <- times[j]
    mean((test$time <= t & test$status == 1) * surv[, j]^2 / g_own +
           (test$time > t) * (1 - surv[, j])^2 / G(t))
  }, numeric(1))
}

# Integrated Brier score over (0, max(times)] by the trapezoid rule, BS(0) = 0.
integrate_brier <- function(bs, times) {
  sum(diff(c(0, times)) * (c(0, bs[-length(bs)]) + bs) / 2) / max(times)
}

# Cumulative/dynamic AUC at each of `times` (Uno et al. 2007 weights): cases T_i <= t with an
# event weighted 1/G(T_i-), controls T_j > t; risk 1 - S(t | x), ties counted one half.
auc_at <- function(test, surv, times, G) {
  g_own <- G(test$time, left = TRUE)
  vapply(seq_along(times), function(j) {
    t <- times[j]
    case <- which(test$time <= t & test$status == 1)
    control <- which(test$time > t)
    if (!length(case) || !length(control)) return(NA_real_)
    r <- 1 - surv[, j]
    rc <- sort(r[control])
    below <- findInterval(r[case], rc, left.open = TRUE)
    upto <- findInterval(r[case], rc)
    w <- 1 / g_own[case]
    sum(w * (below + (upto - below) / 2)) / (sum(w) * length(control))
  }, numeric(1))
}

# Every measure of one model on a test set: C of `risk` (higher = earlier event), AUC and
# Brier at the quartiles `q`, IBS on the grid `grid`; `surv` holds S(t | x) at c(q, grid).
measures <- function(test, risk, surv, q, grid) {
  G <- censoring(test)
  nq <- length(q)
  sq <- surv[, seq_len(nq), drop = FALSE]
  sg <- surv[, nq + seq_along(grid), drop = FALSE]
  c(c = concordance(Surv(test$time, test$status) ~ risk, reverse = TRUE)$concordance,
    stats::setNames(auc_at(test, sq, q, G), paste0("auc", seq_len(nq))),
    stats::setNames(brier_at(test, sq, q, G), paste0("bs", seq_len(nq))),
    ibs = integrate_brier(brier_at(test, sg, grid, G), grid))
}

# Survival at `times` from a step function known at `at` (columns of `s`), 1 before `at[1]`.
step_at <- function(s, at, times) {
  k <- findInterval(times, at)
  cbind(1, s)[, k + 1L, drop = FALSE]
}

# S(t | x) at `times` (any order) from a survfit object of one curve per case.
curves_at <- function(sf, times) {
  at <- sort(unique(times))
  t(summary(sf, times = at, extend = TRUE)$surv)[, match(times, at), drop = FALSE]
}

# ---- models on one split: each returns list(risk, surv at `times`, seconds, ...) -----------

fit_cox <- function(f, train, test, times) {
  t0 <- now()
  cox <- coxph(f, data = train, model = TRUE, x = TRUE)
  seconds <- now() - t0
  list(risk = predict(cox, newdata = test), surv = curves_at(survfit(cox, newdata = test), times),
       seconds = seconds)
}

fit_glmnet <- function(f, train, test, times, seed) {
  x <- model.matrix(f, train)[, -1L, drop = FALSE]
  newx <- model.matrix(f, test)[, -1L, drop = FALSE]
  # glmnet refuses times of 0 (three in flchain): half the smallest positive time instead
  y <- Surv(pmax(train$time, min(train$time[train$time > 0]) / 2), train$status)
  set.seed(seed)
  t0 <- now()
  cv <- glmnet::cv.glmnet(x, y, family = "cox", nfolds = 5)
  seconds <- now() - t0
  sf <- survfit(cv, s = "lambda.min", x = x, y = y, newx = newx)
  surv <- curves_at(sf, times)
  list(risk = as.vector(predict(cv, newx = newx, s = "lambda.min")), surv = surv,
       seconds = seconds)
}

# A network's predictions: its risk score (the linear predictor; for a time-varying
# network or an average holding one, 1 - S at the median event time, the second of `times`)
# and survival. The predictions of a qx_cv result come from its bag (qx_cv_predictions).
net_result <- function(cv, model, test, times, seconds) {
  surv <- predict(model, newdata = test, type = "survival", times = times)
  fits <- if (inherits(model, "qx_ensemble")) model$members else list(model)
  risk <- if (any(vapply(fits, function(m) isTRUE(m$time_varying), TRUE))) 1 - surv[, 2L]
          else as.vector(predict(model, newdata = test, type = "lp"))
  list(risk = risk, surv = surv, seconds = seconds)
}

qx_cv_predictions <- function(cv) if (is.null(cv$bag)) cv$fit else cv$bag

refit_cell <- function(f, train, cell, seed) {
  suppressWarnings(qx_ph(f, data = train, hidden = cell$hidden, decay = cell$decay,
                         seed = seed, hessian = TRUE))
}

# qx_cv with its present defaults (predictions from its bag of the chosen cell), and from the
# same grid: the single refit of the chosen cell (cv$fit), the choice by the integrated Brier
# score and the ensembles of the 5 best cells by the deviance and by the Brier score (their
# refits timed on top).
fit_nets <- function(f, train, test, times, seed) {
  t0 <- now()
  cv <- suppressWarnings(qx_cv(f, data = train, seed = seed, cores = 1, verbose = FALSE))
  seconds <- now() - t0
  chosen <- cv$table[cv$chosen, ]
  single <- cv$fit
  out <- list(net = net_result(cv, qx_cv_predictions(cv), test, times, seconds))
  out$net$hidden <- chosen$hidden
  out$net$lambda <- chosen$lambda
  out$net$linear <- chosen$hidden == 0L || isTRUE(single$hidden_share$inert)
  out$single <- net_result(cv, single, test, times, seconds)
  refits <- list()
  refit_row <- function(r) {
    key <- as.character(r)
    if (is.null(refits[[key]]))
      refits[[key]] <<- if (r == cv$chosen) single else refit_cell(f, train, cv$table[r, ], seed)
    refits[[key]]
  }
  t1 <- now()
  b <- quillex:::qx_cv_choose(cv$table, "brier")$best
  out$brier <- net_result(cv, refit_row(b), test, times, seconds + now() - t1)
  out$brier$hidden <- cv$table$hidden[b]
  for (by in c("deviance", "brier")) {
    t1 <- now()
    first <- if (by == "deviance") cv$chosen else b
    rows <- quillex:::qx_cv_members(cv$table, first, by, 5L)
    ens <- quillex:::qx_ensemble(lapply(rows, refit_row), cv$table[rows, ], by)
    out[[if (by == "deviance") "ens" else "ensb"]] <- net_result(cv, ens, test, times,
                                                                 seconds + now() - t1)
  }
  out
}

# qx_cv with its former defaults: sizes 2, 4, 8 (at most twice the inputs), seven decays
# from 1e-4 to 1 per event, the deviance, the single refit.
fit_net_old <- function(f, train, test, times, seed) {
  p <- ncol(model.matrix(f, train)) - 1L
  events <- sum(train$status)
  t0 <- now()
  cv <- suppressWarnings(qx_cv(f, data = train, seed = seed, cores = 1, verbose = FALSE,
                               hidden = sort(unique(pmin(c(2L, 4L, 8L), 2L * p))),
                               decay = events * 10^seq(-4, 0, length.out = 7L), bag = 0))
  net_result(cv, cv$fit, test, times, now() - t0)
}

# qx_cv(time_varying = NA): the ordinary grid, then the time-varying kind of its best
# network cells (`cells` of them: the package's number, or a bench-only variant).
fit_tv <- function(f, train, test, times, seed, cells = NULL) {
  if (!is.null(cells)) {
    kept <- quillex:::qx_cv_tv_cells
    utils::assignInNamespace("qx_cv_tv_cells", cells, "quillex")
    on.exit(utils::assignInNamespace("qx_cv_tv_cells", kept, "quillex"))
  }
  t0 <- now()
  cv <- suppressWarnings(qx_cv(f, data = train, seed = seed, cores = 1, verbose = FALSE,
                               time_varying = NA, times = 10))
  out <- net_result(cv, qx_cv_predictions(cv), test, times, now() - t0)
  out$tv_chosen <- isTRUE(cv$table$time_varying[cv$chosen])
  out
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
  # basehaz.gbm's smoothed baseline is NA outside the training event times: 0 before the
  # first, the last value after the last
  at <- sort(unique(times))
  H0 <- gbm::basehaz.gbm(train$time, train$status, lp_train, t.eval = at, cumulative = TRUE)
  H0[is.na(H0) & at < min(train$time[train$status == 1])] <- 0
  H0 <- cummax(ifelse(is.na(H0), -Inf, H0))[match(times, at)]
  list(risk = lp, surv = exp(-outer(exp(lp), H0)), seconds = seconds)
}

# Random survival forest of 100 trees, mtry and the minimal node size chosen among three
# settings by out-of-bag error.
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
  list(risk = rowSums(pred$chf), surv = step_at(pred$survival, rf$unique.death.times, times),
       seconds = seconds)
}

# ---- the splits ---------------------------------------------------------------------------

# Splits of a data set: (name, split id, seed, train, test), stratified by the event.
outer_splits <- function(name, ds) {
  if (!is.null(ds$train))
    return(list(list(name = name, split = 1L, seed = 1L, train = ds$train, test = ds$test)))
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

# The quartiles of the event times of a data set (of its training part, for the external
# split) and the IBS grid: 20 times up to the 80 % quantile of its times.
eval_times <- function(ds) {
  d <- if (is.null(ds$data)) ds$train else ds$data
  list(q = unname(quantile(d$time[d$status == 1], c(0.25, 0.5, 0.75))),
       grid = seq(0, quantile(d$time, 0.8), length.out = 21)[-1L])
}

run_split <- function(s) {
  ds <- data_sets[[s$name]]
  f <- reformulate(ds$vars, quote(Surv(time, status)))
  et <- eval_times(ds)
  times <- c(et$q, et$grid)
  # a model that fails leaves its cells of the split empty (noted in `failed`)
  failed <- character(0)
  try_fit <- function(name, expr) tryCatch(expr, error = function(e) {
    failed <<- c(failed, sprintf("%s: %s", name, conditionMessage(e)))
    NULL
  })
  fits <- list(cox = fit_cox(f, s$train, s$test, times))
  if (has_glmnet) fits$glmnet <- try_fit("glmnet", fit_glmnet(f, s$train, s$test, times, s$seed))
  fits$old <- try_fit("old", fit_net_old(f, s$train, s$test, times, s$seed))
  fits <- c(fits, try_fit("net", fit_nets(f, s$train, s$test, times, s$seed)))
  if (ds$time_varying && tv_on) {
    fits$tv <- try_fit("tv", fit_tv(f, s$train, s$test, times, s$seed))
    fits$tv1 <- try_fit("tv1", fit_tv(f, s$train, s$test, times, s$seed, cells = 3L))
  }
  if (has_gbm) fits$gbm <- try_fit("gbm", fit_gbm(f, s$train, s$test, times, s$seed))
  if (has_ranger)
    fits$ranger <- try_fit("ranger", fit_ranger(f, s$train, s$test, times, s$seed,
                                                length(ds$vars)))
  list(failed = failed, name = s$name, split = s$split, n_train = nrow(s$train), n_test = nrow(s$test),
       test = s$test[c("time", "status")], q = et$q, grid = et$grid, fits = fits)
}
tv_on <- !Sys.getenv("BENCH_TUNE_TV") %in% c("0")
report_only <- !Sys.getenv("BENCH_TUNE_REPORT") %in% c("", "0")

splits <- unlist(lapply(names(data_sets), function(n) outer_splits(n, data_sets[[n]])),
                 recursive = FALSE)
saved <- file.path(scratch, "tune-results.rds")
t_all <- now()
if (report_only) {
  say("tune: the tables of the splits kept in %s", saved)
  results <- readRDS(saved)
} else {
  say("tune: %d splits on %d processes", length(splits), cores)
  results <- parallel::mclapply(splits, function(s) tryCatch(run_split(s), error = function(e) e),
                                mc.cores = cores, mc.preschedule = FALSE)
  saveRDS(results, saved)
}
failed <- vapply(results, function(r) is.null(r) || inherits(r, c("error", "try-error")), TRUE)
if (any(failed)) {
  say("tune: %d splits failed: %s", sum(failed),
      paste(unique(vapply(results[failed], function(r)
        if (inherits(r, "error")) conditionMessage(r) else "worker lost (out of memory?)",
        "")), collapse = "; "))
  results <- results[!failed]
}
say("tune: splits done in %.0f s", now() - t_all)
model_failures <- unlist(lapply(results, function(r) r$failed))
if (length(model_failures))
  say("tune: %d model fits failed: %s", length(model_failures),
      paste(unique(model_failures), collapse = "; "))

# ---- summaries ----------------------------------------------------------------------------

models <- c(cox = "coxph", glmnet = "glmnet", old = "qx_cv former defaults",
            net = "qx_cv defaults", single = "qx_cv single refit", brier = "qx_cv by IBS",
            ens = "qx_cv ensemble of 5", ensb = "qx_cv ensemble of 5 by IBS",
            tv = "qx_cv time_varying = NA", tv1 = "qx_cv time_varying = NA, 3 best cells",
            gbm = "gbm", ranger = "ranger")
models <- models[names(models) %in% unique(unlist(lapply(results, function(r) names(r$fits))))]

# The measures of every model of a split, on its test cases `rows` (a bootstrap sample).
split_measures <- function(r, rows = seq_len(nrow(r$test))) {
  test <- r$test[rows, ]
  lapply(r$fits, function(m)
    measures(test, m$risk[rows], m$surv[rows, , drop = FALSE], r$q, r$grid))
}
for (i in seq_along(results)) results[[i]]$m <- split_measures(results[[i]])
# the one external split's paired bootstrap samples of its test cases, the same for every
# model, measured once
boot_measures <- function(r) {
  set.seed(7)
  lapply(seq_len(n_boot), function(b) split_measures(r, sample(nrow(r$test), replace = TRUE)))
}
per_set <- split(results, vapply(results, function(r) r$name, ""))[names(data_sets)]
per_set <- per_set[!vapply(per_set, is.null, TRUE)]
for (n in names(per_set))
  if (length(per_set[[n]]) == 1L) per_set[[n]][[1L]]$boot <- boot_measures(per_set[[n]][[1L]])

value <- function(set, m, what) vapply(set, function(r)
  if (is.null(r$m[[m]])) NA_real_ else r$m[[m]][[what]], 0)

# Paired difference of model m to coxph on a measure: mean and its corrected standard error
# (Nadeau-Bengio over the splits, or the paired bootstrap of the one external split).
paired <- function(set, m, what) {
  if (all(is.na(value(set, m, what)))) return(c(NA, NA))
  if (length(set) == 1L) {
    r <- set[[1L]]
    boot <- vapply(r$boot, function(ms) ms[[m]][[what]] - ms$cox[[what]], 0)
    return(c(value(set, m, what) - value(set, "cox", what), stats::sd(boot)))
  }
  d <- value(set, m, what) - value(set, "cox", what)
  ratio <- mean(vapply(set, function(r) r$n_test / r$n_train, 0))
  c(mean(d), sqrt((1 / length(d) + ratio) * stats::var(d)))
}
diffs <- lapply(per_set, function(set) lapply(stats::setNames(nm = names(models)), function(m)
  rbind(c = paired(set, m, "c"), ibs = paired(set, m, "ibs"))))
show_diff <- function(d, digits = 4) if (is.na(d[1L])) "-" else
  sprintf("%+.*f (%.*f)", digits, d[1L], digits, d[2L])

# Spread over repeats: the standard deviation of the repeats' means.
spread <- function(set, m, what) {
  rep_id <- (vapply(set, function(r) r$split, 0L) - 1L) %/% n_folds
  if (length(unique(rep_id)) < 2L) return(NA_real_)
  stats::sd(tapply(value(set, m, what), rep_id, mean, na.rm = TRUE))
}

measure_table <- function(what, digits) do.call(rbind, lapply(names(per_set), function(n) {
  set <- per_set[[n]]
  data.frame(data = n, splits = length(set), t(vapply(names(models), function(m) {
    v <- value(set, m, what)
    if (all(is.na(v))) "-" else {
      s <- spread(set, m, what)
      paste0(fmt(mean(v, na.rm = TRUE), digits), if (is.finite(s)) sprintf(" ±%.4f", s) else "",
             if (anyNA(v)) sprintf(" (%d)", sum(!is.na(v))) else "")
    }
  }, "")), check.names = FALSE)
}))
diff_table <- function(what) do.call(rbind, lapply(names(per_set), function(n)
  data.frame(data = n, t(vapply(setdiff(names(models), "cox"),
                               function(m) show_diff(diffs[[n]][[m]][what, ]), "")),
             check.names = FALSE)))
named <- function(df, skip) { names(df)[-seq_len(skip)] <- models[names(df)[-seq_len(skip)]]; df }
protocol <- sprintf("Splits: %d x %d-fold cross-validation (stratified by the event), the same for every model; rotterdam -> gbsg: one external split.",
                    repeats, n_folds)

print_table("Test C (mean over the splits ± sd of the repeats' means)",
            named(measure_table("c", 4), 2), protocol)
print_table("Test C: paired difference to coxph (corrected standard error)",
            named(diff_table("c"), 1), c(
  "Standard errors: Nadeau-Bengio, sd of the split differences times sqrt(1/J + n_test/n_train); rotterdam -> gbsg: sd of 200 paired bootstrap samples of the test cases."))
print_table("Integrated Brier score (lower is better)", named(measure_table("ibs", 4), 2),
            "IPCW (Kaplan-Meier of the test censoring), 20 times up to the 80 % quantile of the data set's times, trapezoid rule.")
print_table("Integrated Brier score: paired difference to coxph (negative is better)",
            named(diff_table("ibs"), 1))
for (k in 1:3) {
  at <- c("first", "second", "third")[k]
  print_table(sprintf("AUC at the %s quartile of the event times", at),
              named(measure_table(paste0("auc", k), 3), 2),
              c("Cumulative/dynamic AUC (cases T <= t with an event, weighted 1/G(T-); controls T > t) of the risk 1 - S(t | x).",
                "(k): mean over the k splits whose test part has an event by that time."))
  print_table(sprintf("Brier score at the %s quartile of the event times", at),
              named(measure_table(paste0("bs", k), 4), 2))
}

time_table <- do.call(rbind, lapply(names(per_set), function(n) {
  set <- per_set[[n]]
  cox <- vapply(set, function(r) r$fits$cox$seconds, 0)
  rel <- function(m) {
    v <- vapply(set, function(r) if (is.null(r$fits[[m]])) NA_real_ else r$fits[[m]]$seconds, 0)
    if (all(is.na(v))) "-" else fmt(median(v / cox), 3)
  }
  data.frame(data = n, "coxph fit (s)" = fmt_sec(median(cox)),
             t(vapply(setdiff(names(models), "cox"), rel, "")),
             "defaults: linear choice" = sprintf("%d/%d", sum(vapply(set, function(r) r$fits$net$linear, TRUE)), length(set)),
             "hidden 0" = sprintf("%d/%d", sum(vapply(set, function(r) r$fits$net$hidden == 0L, TRUE)), length(set)),
             "time-varying chosen" = if ("tv" %in% names(models)) sprintf("%d/%d", sum(vapply(set, function(r) isTRUE(r$fits$tv$tv_chosen), TRUE)), sum(vapply(set, function(r) !is.null(r$fits$tv), TRUE))) else "-",
             check.names = FALSE)
}))
names(time_table)[2 + seq_len(length(models) - 1L)] <- models[-1L]
print_table("Fit + tuning time (median over the splits, in coxph fits of the same split) and the choice",
            time_table, c(
  "qx_cv defaults: the cross-validation, the refit and the bag of 10 fits; single refit: the same qx_cv (its cv$fit);",
  "by IBS and ensembles: the qx_cv of the defaults plus their own refits (one for a different cell, four for an ensemble).",
  "linear choice: hidden 0, or hidden units carrying under 1 % of the output (hidden_share)."))

# The targets of a model (the defaults, and the single refit beside them): no worse
# than coxph by two corrected standard errors on C and the IBS, ahead on C by two, and
# within 0.005 of the better forest/boosting on C with an IBS no worse.
target_table <- function(m) do.call(rbind, lapply(names(per_set), function(n) {
  set <- per_set[[n]]
  if (all(is.na(value(set, m, "c")))) return(NULL)  # a model not run on this set
  dc <- diffs[[n]][[m]]["c", ]
  di <- diffs[[n]][[m]]["ibs", ]
  peers <- intersect(c("gbm", "ranger"), names(models))
  best_c <- max(vapply(peers, function(p) mean(value(set, p, "c")), 0))
  best_i <- min(vapply(peers, function(p) mean(value(set, p, "ibs")), 0))
  c_m <- mean(value(set, m, "c"))
  i_m <- mean(value(set, m, "ibs"))
  data.frame(data = n, "C not behind coxph" = dc[1] > -2 * dc[2],
             "IBS not behind coxph" = di[1] < 2 * di[2], "C ahead of coxph" = dc[1] > 2 * dc[2],
             "C - best of gbm/ranger" = sprintf("%+.4f", c_m - best_c),
             "IBS - best of gbm/ranger" = sprintf("%+.4f", i_m - best_i),
             "near the forests" = c_m >= best_c - 0.005 && i_m <= best_i,
             check.names = FALSE)
}))
for (m in intersect(c("net", "single", "tv", "tv1"), names(models)))
  print_table(sprintf("Targets of %s", models[[m]]), target_table(m), c(
    "Targets: C and IBS no worse than coxph by two corrected standard errors on every set; ahead on C by two on at least three;",
    "within 0.005 of the better of gbm and ranger on C with an IBS no worse on at least four."))

# ---- the default tuning of node-positive rotterdam on one core ----------------------------

train <- na.omit(rfs(rotterdam[rotterdam$nodes > 0, ]))
f <- reformulate(breast_vars, quote(Surv(time, status)))
cox_s <- median(time_calls(function() coxph(f, data = train), pick(50L, 10L)))
tuning <- function(...) time_calls(function() suppressWarnings(qx_cv(f, data = train, seed = 1,
                                                                     cores = 1, verbose = FALSE, ...)),
                                   pick(3L, 1L), warm = FALSE)
cv_s <- c(defaults = median(tuning()), "time_varying = NA, times = 10" =
            median(tuning(time_varying = NA, times = 10)))
cells <- nrow(suppressWarnings(qx_cv(f, data = train, seed = 1, cores = 1, verbose = FALSE,
                                     refit = FALSE))$table)
print_table("Default tuning of node-positive rotterdam (1,546 cases), one core", data.frame(
  qx_cv = names(cv_s), "coxph fit (s)" = fmt_sec(cox_s), "qx_cv (s)" = fmt_sec(cv_s),
  "in coxph fits" = fmt(cv_s / cox_s, 3), target = c("400", "-"), check.names = FALSE),
  c(sprintf("qx_cv: default grid (%d cells), 5 folds, refit with its Hessian, bag of 10 fits; median of the runs;", cells),
    sprintf("time_varying = NA adds the time-varying kind of the best network cell and the smallest network's decays. Load average at the end: %s.",
            readLines("/proc/loadavg"))))

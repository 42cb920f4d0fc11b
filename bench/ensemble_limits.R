# ensemble_limits.R - the standard errors of an ensemble's contrasts (the mean of its members'
# delta-method standard errors) against the bootstrap: 200 resamples of the lung cases, every
# member of a three-member ensemble (a ridge Cox model, networks of 4 and 2 hidden units)
# refitted on each, the spread of the ensemble's contrasts beside the spreads of its members'.
# The rule holds where the ensemble varies less than its members do on average.
# Needs quillex on R_LIBS; BENCH_QUICK=1: 40 resamples. BENCH_CORES sets the processes (4).
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages({
  library(quillex)
  library(survival)
})
cores <- as.integer(Sys.getenv("BENCH_CORES", "4"))
n_boot <- pick(200L, 40L)
lung_cc <- na.omit(lung[c("time", "status", "age", "sex", "ph.ecog")])
f <- Surv(time, status) ~ age + sex + ph.ecog
events <- sum(lung_cc$status == 2)
cells <- data.frame(hidden = c(0, 4, 2), lambda = c(0.006, 0.0006, 0.002))

members <- function(d) lapply(seq_len(nrow(cells)), function(j)
  suppressWarnings(qx_ph(f, data = d, hidden = cells$hidden[j],
                         decay = cells$lambda[j] * sum(d$status == 2), seed = 1,
                         hessian = TRUE)))
ensemble_of <- function(ms) quillex:::qx_ensemble(ms, cells, "deviance")
patients <- data.frame(age = c(75, 60), sex = c(1, 2), ph.ecog = c(2, 0))
reference <- data.frame(age = 60, sex = 1, ph.ecog = 1)
# the contrasts: log hazard ratios of the two patients, and their survival differences at a year
contrasts <- function(fit) {
  a <- qx_contrast(fit, patients, reference)
  b <- qx_contrast(fit, patients, reference, type = "survival", times = 365)
  list(fit = c(a$fit, b$fit), se = c(a$se.fit, b$se.fit))
}
each <- function(ms) c(list(ensemble_of(ms)), ms)

full <- lapply(each(members(lung_cc)), contrasts)
set.seed(3)
boot <- parallel::mclapply(seq_len(n_boot), function(b) {
  d <- lung_cc[sample(nrow(lung_cc), replace = TRUE), ]
  rownames(d) <- NULL
  tryCatch(unlist(lapply(each(members(d)), function(m) contrasts(m)$fit)),
           error = function(e) rep(NA_real_, 16L))
}, mc.cores = cores)
boot <- do.call(rbind, boot)
sds <- matrix(apply(boot, 2L, sd, na.rm = TRUE), 4L)
rule <- full[[1L]]$se
out <- data.frame(contrast = c("lp, patient 1", "lp, patient 2", "S(365), patient 1",
                               "S(365), patient 2"),
                  "ensemble se (rule)" = fmt(rule, 3),
                  "members' se" = apply(sapply(full[-1L], `[[`, "se"), 1L, function(s)
                    paste(fmt(s, 3), collapse = ", ")),
                  "bootstrap sd: ensemble" = fmt(sds[, 1L], 3),
                  "bootstrap sd: members" = apply(sds[, -1L], 1L, function(s)
                    paste(fmt(s, 3), collapse = ", ")),
                  "ensemble / mean of members (bootstrap)" = fmt(sds[, 1L] / rowMeans(sds[, -1L]), 3),
                  check.names = FALSE)
print_table(sprintf("Ensemble contrasts: the rule against %d bootstrap refits (%d cases; failed %d)",
                    n_boot, nrow(lung_cc), sum(!stats::complete.cases(boot))), out, c(
  "Members: ridge Cox (0.006 per event), 4 hidden units (0.0006), 2 hidden units (0.002); one start each, seed 1.",
  "The rule bounds the ensemble's standard error when the ensemble varies at most as the mean of its members (ratio <= 1)."))

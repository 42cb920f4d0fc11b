# linear_fits.R - the linear Cox model as a user fits it: qx_ph(hidden = 0) from a formula, on
# the peers' data with times rounded to 1,000 distinct values, p = 10, beside coxph with the
# same tie rule and glmnet's Cox fit at lambda 1e-6 (which breaks ties by Breslow's rule).
# Efron's rule at N = 1e4 and 1e5, Breslow's at 1e5 and 1e6. Targets: Efron at 1e4 <= 1 x
# coxph(ties = "efron"); Breslow at 1e5 and 1e6 <= 1.5 x glmnet. Whole calls, medians.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages({
  library(survival)
  library(quillex)
})
have_glmnet <- requireNamespace("glmnet", quietly = TRUE)

cells <- pick(list(c(1e4, 1), c(1e5, 1), c(1e5, 2), c(1e6, 2)),
              list(c(1e3, 1), c(1e4, 2)))
rule <- c("efron", "breslow")
reps_of <- function(n) if (n >= 1e6) 3L else if (n >= 1e5) 5L else pick(15L, 3L)

rows <- lapply(cells, function(cell) {
  n <- cell[1]; ties <- rule[cell[2]]
  say("linear_fits: N = %s, %s", format(n, scientific = FALSE), ties)
  d <- bench_data(n)$frame
  d$time <- round(d$time / max(d$time) * 999) + 1
  xs <- grep("^x", names(d), value = TRUE)
  form <- stats::as.formula(paste("Surv(time, status) ~", paste(xs, collapse = " + ")))
  reps <- reps_of(n)
  fit <- NULL; cox <- NULL; gfit <- NULL
  t_qx <- median(time_calls(function() fit <<- qx_ph(form, data = d, ties = ties), reps))
  t_cox <- median(time_calls(function() cox <<- coxph(form, data = d, ties = ties), reps))
  t_glm <- NA; ll_glm <- NA
  if (ties == "breslow" && have_glmnet) {
    x <- as.matrix(d[, xs]); y <- Surv(d$time, d$status)
    t_glm <- median(time_calls(function() gfit <<- glmnet::glmnet(x, y, family = "cox",
                                                                   lambda = 1e-6, thresh = 1e-10),
                               reps))
    ll_glm <- coxph(form, data = d, ties = "breslow", init = as.numeric(as.matrix(gfit$beta)),
                    iter.max = 0)$loglik[2]
  }
  data.frame(N = format(n, big.mark = ",", scientific = FALSE), ties = ties, reps = reps,
             "qx_ph s" = fmt_sec(t_qx), "coxph s" = fmt_sec(t_cox),
             "qx/coxph" = ratio(t_qx, t_cox),
             "glmnet s" = if (is.na(t_glm)) "-" else fmt_sec(t_glm),
             "qx/glmnet" = if (is.na(t_glm)) "-" else ratio(t_qx, t_glm),
             target = if (ties == "efron") (if (n == 1e4) "1 x coxph" else "-") else "1.5 x glmnet",
             "loglik rel. diff coxph" = fmt_rel(rel_diff(fit$loglik[2], cox$loglik[2])),
             "glmnet's rel. diff" = if (is.na(ll_glm)) "-" else fmt_rel(rel_diff(ll_glm, cox$loglik[2])),
             check.names = FALSE)
})

print_table("Linear Cox fit from a formula: qx_ph(hidden = 0) against coxph and glmnet, p = 10",
            do.call(rbind, rows),
            c("Times rounded to 1,000 distinct values; whole calls from the data frame (glmnet from its matrix), medians of reps after a warm call.",
              "rel. diff: (log-likelihood - coxph's) / |coxph's|; glmnet's at its coefficients under Breslow's rule.",
              sprintf("Load average at the end: %s.", readLines("/proc/loadavg"))))

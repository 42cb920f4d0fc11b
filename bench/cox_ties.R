# cox_ties.R - tied data: the peers' data with times rounded to 1,000 distinct values. One
# evaluation of the objective and gradient (phtfunc) with Efron's tie rule through the
# risk-set schedule beside the same call without a schedule (ties in stored order), and the
# whole linear fit qx_ph(ties = "efron") beside survival::coxph(ties = "efron").
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages(library(survival))
library(quillex)

n <- pick(1e5, 1e4)
evals <- pick(20L, 5L)
reps <- pick(5L, 2L)
data <- bench_data(n)
d <- data$frame
d$time <- round(d$time / max(d$time) * 999) + 1
cs <- cox_cases(data)
cs$time <- d$time[order(-data$frame$time, data$frame$status)]
xs <- grep("^x", names(d), value = TRUE)

rows <- list()
for (H in c(0, 32)) {
  say("cox_ties: evaluation, H = %d", H)
  net <- one_layer(cs$p, H)
  ph_net(net, 0.01)
  ph_train(cs)
  w <- start_weights(net)
  plain <- median(time_calls(function() phtfunc(w), evals))
  store <- quillex:::qx_ph_store(cs$x, cs$time, cs$status, FALSE, NULL,
                                 list(ties = "efron"))
  quillex:::qx_ph_load(store)
  efron <- median(time_calls(function() phtfunc(w), evals))
  unset("unset_phtrain", "unset_phtnet")
  rows[[length(rows) + 1]] <- data.frame(
    step = sprintf("value + gradient, H = %d", H), quillex = fmt_sec(efron),
    reference = sprintf("%s (no schedule)", fmt_sec(plain)), ratio = sprintf("%.2f", efron / plain))
}

say("cox_ties: linear fits")
form <- as.formula(paste("Surv(time, status) ~", paste(xs, collapse = " + ")))
fit <- NULL
t_qx <- median(time_calls(function() fit <<- qx_ph(form, data = d), reps, warm = FALSE))
ref <- NULL
t_cox <- median(time_calls(function() ref <<- coxph(form, data = d, ties = "efron"), reps,
                           warm = FALSE))
rows[[length(rows) + 1]] <- data.frame(
  step = "linear fit, Efron", quillex = fmt_sec(t_qx), reference = sprintf("%s (coxph)", fmt_sec(t_cox)),
  ratio = sprintf("%.2f", t_qx / t_cox))
print_table(sprintf("Tied times (1,000 distinct values), N = %d, p = %d: Efron through the schedule",
                    as.integer(n), cs$p),
            do.call(rbind, rows),
            sprintf("log-likelihood of the linear fits: quillex %.6f, coxph %.6f (difference %.2g)",
                    fit$loglik[2], ref$loglik[2], fit$loglik[2] - ref$loglik[2]))

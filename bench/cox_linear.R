# cox_linear.R - the linear Cox model (no hidden units, direct connections only) fitted by
# phdoit, beside survival::coxph (Breslow) and glmnet's Cox fit at lambda 1e-6, on the peers'
# data with p = 10. Quillex times the phdoit call on cases already sorted latest first.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages(library(survival))
have_glmnet <- requireNamespace("glmnet", quietly = TRUE)

sizes <- pick(c(1e4, 1e5, 1e6), c(1e3, 1e4))
reps_of <- function(n) if (n >= 1e6) 1L else pick(5L, 3L)

notes <- character(0)
rows <- lapply(sizes, function(n) {
  say("cox_linear: n = %d", as.integer(n))
  data <- bench_data(n)
  notes <<- c(notes, blocks_note(data))
  cs <- cox_cases(data)
  reps <- reps_of(n)
  net <- one_layer(cs$p, 0)
  ph_net(net, 0)
  fit <- NULL
  t_qx <- time_calls(function() fit <<- phdoit(cs, net, rep(0, net$W), 1000L), reps, warm = FALSE)
  unset("unset_phtrain", "unset_phtnet")
  ll_qx <- -fit$value

  cox <- NULL
  t_cox <- time_calls(function() cox <<- coxph(Surv(cs$time, cs$status) ~ cs$x, ties = "breslow"),
                      reps, warm = FALSE)
  ll_cox <- cox$loglik[2]

  t_glm <- NA; ll_glm <- NA
  if (have_glmnet) {
    y <- Surv(cs$time, cs$status)
    gfit <- NULL
    t_glm <- time_calls(function() gfit <<- glmnet::glmnet(cs$x, y, family = "cox", lambda = 1e-6,
                                                            thresh = 1e-10), reps, warm = FALSE)
    ll_glm <- log_pl(drop(cs$x %*% as.numeric(as.matrix(gfit$beta))), cs$status)
  }
  data.frame(N = format(n, big.mark = ",", scientific = FALSE), reps = reps,
             `quillex s` = fmt_sec(median(t_qx)), `coxph s` = fmt_sec(median(t_cox)),
             `qx/coxph` = ratio(median(t_qx), median(t_cox)),
             `glmnet s` = fmt_sec(median(t_glm)), `qx/glmnet` = ratio(median(t_qx), median(t_glm)),
             `quillex loglik` = sprintf("%.6f", ll_qx),
             `rel. diff coxph` = fmt_rel(rel_diff(ll_qx, ll_cox)),
             `rel. diff glmnet` = fmt_rel(rel_diff(ll_qx, ll_glm)),
             check.names = FALSE)
})

print_table("Linear Cox fit: phdoit (hidden = 0) against coxph and glmnet, p = 10",
            do.call(rbind, rows),
            c("Seconds are medians over reps fits; ratios are quillex / peer of the medians.",
              "rel. diff = (quillex loglik - peer loglik) / |peer loglik|: positive when quillex",
              "reaches the higher log partial likelihood. Peers get the covariates rounded to",
              "single precision, as the core stores them, so all fits see the same data.", notes))

# multistate.R - fit time of a competing-risks model with two causes: the linear multi-state
# qx_ph beside coxph's multi-state fit, and a two-cause network (one network, an output per
# cause) beside two one-cause networks of the same size fitted separately, on simulated data
# whose cause-specific log hazards are non-linear in one covariate (N = 1e4, 1e5; one thread).
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages({ library(survival); library(quillex) })

sizes <- pick(c(1e4, 1e5), c(2e3, 1e4))
hidden <- 4L

# two causes with hazards exp(f_k(x)), f_1 = sin(2 x1) + 0.5 x2, f_2 = 0.5 x1^2 - 0.5 x3,
# independent censoring; times rounded so that some tie
ms_bench_data <- function(n, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  t1 <- rexp(n, 0.1 * exp(sin(2 * x[, 1]) + 0.5 * x[, 2]))
  t2 <- rexp(n, 0.1 * exp(0.5 * x[, 1]^2 - 0.5 * x[, 3]))
  cens <- rexp(n, 0.05)
  time <- round(pmin(t1, t2, cens), 2) + 0.01
  ev <- ifelse(cens < pmin(t1, t2), 0, ifelse(t1 < t2, 1, 2))
  data.frame(id = seq_len(n), time, x,
             event = factor(ev, 0:2, c("censor", "cause1", "cause2")), status1 = ev == 1,
             status2 = ev == 2)
}

rows <- lapply(sizes, function(n) {
  say("multistate: n = %d", as.integer(n))
  d <- ms_bench_data(n)
  f <- Surv(time, event) ~ x1 + x2 + x3 + x4 + x5
  lin <- NULL; cox <- NULL; net <- NULL; one <- list()
  t_lin <- time_calls(function() lin <<- qx_ph(f, data = d, id = id, threads = 1), 3L)
  t_cox <- time_calls(function() cox <<- coxph(f, data = d, id = id), 3L)
  t_net <- time_calls(function() net <<- suppressWarnings(
    qx_ph(f, data = d, id = id, hidden = hidden, decay = 0.01, seed = 1, threads = 1)), 1L,
    warm = FALSE)
  t_one <- time_calls(function() one <<- lapply(c("status1", "status2"), function(s)
    suppressWarnings(qx_ph(stats::as.formula(paste0("Surv(time, ", s, ") ~ x1 + x2 + x3 + x4 + x5")),
                           data = d, hidden = hidden, decay = 0.01, seed = 1, threads = 1))),
    1L, warm = FALSE)
  data.frame(n = as.integer(n),
             linear_s = fmt_sec(median(t_lin)), coxph_s = fmt_sec(median(t_cox)),
             linear_vs_coxph = ratio(median(t_lin), median(t_cox)),
             loglik_diff = fmt_rel(rel_diff(lin$loglik[2], cox$loglik[2])),
             net2_s = fmt_sec(t_net), two_nets_s = fmt_sec(t_one),
             net2_vs_two = ratio(t_net, t_one),
             net2_evals = net$convergence$evaluations,
             net2_converged = net$convergence$converged,
             two_converged = all(vapply(one, function(o) o$convergence$converged, logical(1))),
             two_evals = sum(vapply(one, function(o) o$convergence$evaluations, numeric(1))),
             net2_loglik = fmt(net$loglik[2], 7),
             two_loglik = fmt(sum(vapply(one, function(o) o$loglik[2], numeric(1))), 7))
})
print_table(sprintf("two causes: linear qx_ph vs coxph multi-state; network (H = %d, decay 0.01) with an output per cause vs two one-cause networks (one thread; load average %s)",
                    hidden, paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")),
            do.call(rbind, rows))

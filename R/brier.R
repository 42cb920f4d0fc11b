# The inverse-probability-of-censoring weighted Brier score of predicted survival curves and
# its integral over time (Graf et al. 1999), as qx_cv scores held-out cases with it: the
# censoring distribution G is the Kaplan-Meier curve of the censoring times of all the data,
# the evaluation times quantiles of its event times. Relies on survival::survfit only.

# What the Brier scores of cases of the data (time, 0/1 status, case weights) need: the
# evaluation times t_1 < ... < t_m, the quantiles 0.05, 0.10, ..., 0.90 of the event times;
# G(t_j) at each; and G(T_i-) at each case's own time, the left limit of the censoring
# curve (censorings tied with an event at T_i count as still at risk of censoring then).
qx_brier_setup <- function(time, status, weights) {
  if (!any(status == 1)) return(NULL)
  km <- survival::survfit(survival::Surv(time, 1 - status) ~ 1, weights = weights)
  G <- function(t, left = FALSE) c(1, km$surv)[findInterval(t, km$time, left.open = left) + 1L]
  times <- unique(stats::quantile(time[status == 1], seq(0.05, 0.9, by = 0.05), type = 1,
                                  names = FALSE))
  list(times = times, G_times = G(times), G_own = G(time, left = TRUE))
}

# The Brier scores at the evaluation times of the cases `rows` (logical or indices) with
# survival predictions `surv` (one row per case of `rows`, one column per evaluation time):
#   BS(t) = sum_i w_i [1(T_i <= t, d_i = 1) S_i(t)^2 / G(T_i-) + 1(T_i > t) (1 - S_i(t))^2 / G(t)]
#           / sum_i w_i.
# Cases censored before t carry no weight at t; their share is carried by the weights 1/G of
# the others.
qx_brier_at <- function(surv, rows, setup) {
  b <- setup$brier
  time <- setup$time[rows]
  status <- setup$status[rows]
  w <- setup$weights[rows]
  surv <- matrix(surv, nrow = length(time))
  alive <- outer(time, b$times, ">")
  died <- !alive & status == 1
  contrib <- matrix(0, nrow(surv), ncol(surv))
  contrib[died] <- (surv^2 / b$G_own[rows])[died]
  contrib[alive] <- ((1 - surv)^2 / rep(b$G_times, each = nrow(surv)))[alive]
  colSums(w * contrib) / sum(w)
}

# The integrated Brier score: BS(t) by the trapezoid rule from 0 (where BS = 0: every case
# alive, S = 1) to the last evaluation time t_m, divided by t_m.
qx_brier_integrated <- function(surv, rows, setup) {
  score <- qx_brier_at(surv, rows, setup)
  grid <- c(0, setup$brier$times)
  sum(diff(grid) * (c(0, score[-length(score)]) + score) / 2) / max(grid)
}

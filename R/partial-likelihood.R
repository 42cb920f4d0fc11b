# The log partial likelihood of given linear predictors, in plain vectorised R: Breslow's or
# Efron's handling of tied event times, case weights as coxph weights them, strata as separate
# risk sets and (start, stop] entry times. Used to score held-out folds (tune.R) and by the
# tests as an oracle of the fitted objective.

# Log partial likelihood of the linear predictors `eta` (offsets included) for right-censored
# or (entry, time] data. Row i is at risk at t when entry_i < t <= time_i and lies in t's
# stratum. At a distinct event time t of a stratum with d events, event weight sum w_D,
# S = sum over the risk set of w exp(eta) and S_D the same sum over the d events:
#   Breslow: sum_{events} w_i eta_i - w_D log S
#   Efron:   sum_{events} w_i eta_i - (w_D / d) sum_{j=0}^{d-1} log(S - (j / d) S_D).
# Risk-set sums come from cumulative sums over the rows sorted by time (and by entry, whose
# sums are taken away), so the cost is O(N log N) per stratum. eta is shifted by its maximum
# in each stratum before exponentiation and added back to every log S; a risk set whose sum
# that shift leaves too small is summed again at its own maximum.
qx_partial_loglik <- function(eta, time, status, weights = NULL, strata = NULL,
                              ties = c("efron", "breslow"), entry = NULL) {
  ties <- match.arg(ties)
  n <- length(eta)
  if (length(time) != n || length(status) != n)
    qx_stop("eta, time and status must have the same length")
  if (is.null(weights)) weights <- rep(1, n)
  if (is.null(strata)) strata <- rep(1L, n)
  # a row of weight 0 is as if absent (it would count in Efron's d)
  keep <- weights > 0
  if (!all(keep))
    return(qx_partial_loglik(eta[keep], time[keep], status[keep], weights[keep],
                             strata[keep], ties, if (!is.null(entry)) entry[keep]))
  groups <- split(seq_len(n), strata, drop = TRUE)
  sum(vapply(groups, function(rows) {
    qx_stratum_loglik(eta[rows], time[rows], status[rows] == 1, weights[rows],
                      if (!is.null(entry)) entry[rows], ties)
  }, numeric(1)))
}

# One stratum of qx_partial_loglik; `event` is logical.
qx_stratum_loglik <- function(eta, time, event, w, entry, ties) {
  if (!any(event)) return(0)
  shift <- max(eta)
  r <- w * exp(eta - shift)
  # tie groups: distinct event times, with the count, weight sum and risk sum of their events
  # (groups are numbered in order of appearance, so rowsum needs no sorting of them)
  t_event <- time[event]
  t_group <- unique(t_event)
  group <- match(t_event, t_group)
  d <- tabulate(group, length(t_group))
  w_d <- as.vector(rowsum(w[event], group, reorder = FALSE))
  s_d <- as.vector(rowsum(r[event], group, reorder = FALSE))
  s <- qx_sum_from(time, r, t_group)
  passed <- s
  if (!is.null(entry)) {
    left <- qx_sum_from(entry, r, t_group)
    s <- s - left
    passed <- passed + left
  }
  # a sum that underflowed (its risk set far below the stratum's largest eta) or that a row
  # far above the rest took with it as it left: formed again over its own risk set, at that
  # set's largest eta
  top <- rep(shift, length(t_group))
  for (g in which(s < 1e-200 * w_d / d | s < 1e-6 * passed)) {
    at <- time >= t_group[g] & (if (is.null(entry)) TRUE else entry < t_group[g])
    top[g] <- max(eta[at])
    r_g <- w * exp(eta - top[g])
    s[g] <- sum(r_g[at])
    s_d[g] <- sum(r_g[event & time == t_group[g]])
  }
  log_s <- if (ties == "breslow") w_d * log(s)
  else {
    j <- sequence(d) - 1L
    g <- rep(seq_along(d), d)
    terms <- log(s[g] - (j / d[g]) * s_d[g])
    w_d / d * as.vector(rowsum(terms, g, reorder = FALSE))
  }
  moved <- top != shift
  sum(w[event] * eta[event]) - sum(log_s) - shift * sum(w_d) -
    if (any(moved)) sum(w_d[moved] * (top[moved] - shift)) else 0
}

# For each point t of `at`: the sum of `r` over rows whose `key` is >= t.
qx_sum_from <- function(key, r, at) {
  o <- order(key)
  tail_sum <- c(rev(cumsum(rev(r[o]))), 0)
  tail_sum[findInterval(at, key[o], left.open = TRUE) + 1L]
}

# The cross-validated partial likelihood of qx_cv (tune.R) from one sort of the data: the
# cases are ordered by stratum and time once per cross-validation, and each grid fit's log
# partial likelihoods (of all the cases, of its training cases) are then cumulative sums over
# that order. Right-censored data of one event type; the other kinds of data are scored by
# qx_partial_loglik (partial-likelihood.R).

# The order of right-censored cases (times, 0/1 status, case weights, strata: a factor or
# NULL) by stratum, then time, and its tie groups (one stratum, one time): the first and
# last sorted position of each group and the last sorted position of the group's stratum.
qx_cv_risk_sets <- function(time, status, weights, strata) {
  n <- length(time)
  stratum <- if (is.null(strata)) rep(1L, n) else as.integer(strata)
  o <- order(stratum, time)
  st <- stratum[o]
  tm <- time[o]
  new_stratum <- c(TRUE, st[-1L] != st[-n])
  first <- which(new_stratum | c(TRUE, tm[-1L] != tm[-n]))
  stratum_last <- c(which(new_stratum)[-1L] - 1L, n)
  list(order = o, first = first, last = c(first[-1L] - 1L, n),
       stratum_last = stratum_last[cumsum(new_stratum)][first],
       stratum = if (!is.null(strata)) st, event = status[o] == 1, weight = weights[o])
}

# The log partial likelihood of the cases `keep` (logical, in the data's rows) at linear
# predictors `eta`, over the risk sets of qx_cv_risk_sets `rs`, a case of weight 0 left out.
# With r_i = w_i exp(eta_i - c) (c the stratum's largest eta among the cases kept), the risk
# set of a tie group at time t is every kept case of its stratum with time >= t, its sum S a
# difference of the reverse cumulative sums of r over the sorted cases; a group with d kept
# events of weight sum w_D and risk sum S_D adds
#   Breslow: -w_D log S,   Efron: -(w_D / d) sum_{j=0}^{d-1} log(S - (j / d) S_D),
# to sum_{events} w_i (eta_i - c).
qx_cv_fast_loglik <- function(eta, keep, rs, ties) {
  e <- eta[rs$order]
  kept <- keep[rs$order] & rs$weight > 0
  shift <- if (is.null(rs$stratum)) rep(max(e[kept]), length(e))
           else {
             top <- tapply(e[kept], rs$stratum[kept], max)
             top[match(rs$stratum, as.integer(names(top)))]
           }
  r <- rs$weight * exp(e - shift)
  r[!kept] <- 0
  tail <- c(rev(cumsum(rev(r))), 0)
  S <- tail[rs$first] - tail[rs$stratum_last + 1L]
  event <- rs$event & kept
  group_sum <- function(v) {
    total <- c(0, cumsum(v))
    total[rs$last + 1L] - total[rs$first]
  }
  d <- group_sum(event)
  w_d <- group_sum(rs$weight * event)
  with_events <- d > 0
  log_s <- if (ties == "breslow") w_d[with_events] * log(S[with_events])
  else {
    g <- which(with_events)
    s_d <- group_sum(r * event)[g]
    j <- sequence(d[g]) - 1L
    at <- rep(seq_along(g), d[g])
    terms <- log(S[g][at] - (j / d[g][at]) * s_d[at])
    w_d[g] / d[g] * as.vector(rowsum(terms, at, reorder = FALSE))
  }
  sum((rs$weight * (e - shift))[event]) - sum(log_s)
}

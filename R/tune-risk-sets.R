# The cross-validated partial likelihood of qx_cv (tune.R) from one sort of the data: the
# cases are ordered by stratum and time once per cross-validation, and each grid fit's log
# partial likelihoods (of all the cases, of its training cases) are then walks over that
# order in the core. Right-censored data of one event type; the other kinds of data are
# scored by qx_partial_loglik (partial-likelihood.R).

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
# predictors `eta`, over the risk sets of qx_cv_risk_sets `rs`, a case of weight 0 left out:
# the risk set of a tie group at time t is every kept case of its stratum with time >= t, of
# weighted risk sum S; a group with d kept events of weight sum w_D and risk sum S_D adds
#   Breslow: -w_D log S,   Efron: -(w_D / d) sum_{j=0}^{d-1} log(S - (j / d) S_D),
# to sum_{events} w_i eta_i. Formed in the core (qx_ph_held_out_loglik), whose walk from the
# latest time back keeps every S relative to the largest eta it holds.
qx_cv_fast_loglik <- function(eta, keep, rs, ties) {
  .Call("qx_ph_held_out_loglik", as.double(eta), as.logical(keep), rs$order, rs$first,
        rs$last, rs$stratum_last, rs$event, as.double(rs$weight), if (ties == "breslow") 0L else 1L,
        PACKAGE = "quillex")
}

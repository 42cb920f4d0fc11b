# The held-out score of a multi-state fit for qx_cv (tune.R): the cross-validated partial
# likelihood of Verweij and van Houwelingen summed over transitions, each transition's over
# its stacked rows (the rows in its from-state), and the held-out concordance with the
# transitions as strata. Folds are drawn by subject (qx_cv's id).

# setup: qx_cv's reading of all the data (with ms, the multi-state reading of qx_ms_frame);
# train: the rows the fit saw. Returns c(deviance, concordance).
qx_cv_score_phms <- function(fit, setup, train) {
  ms <- setup$ms
  tr <- fit$transition_map
  if (!identical(tr$label, ms$transitions$label))
    qx_stop("a fold's fit lacks a transition of the data; use fewer folds so that every ",
            "training part holds events of every transition")
  eta <- predict(fit, newdata = setup$data, type = "lp")
  rows <- lapply(seq_len(nrow(tr)), function(k) which(ms$current == tr$from[k]))
  status <- lapply(seq_len(nrow(tr)), function(k) as.integer(ms$end[rows[[k]]] == tr$to[k]))
  loglik <- function(keep) sum(vapply(seq_len(nrow(tr)), function(k) {
    m <- rows[[k]][keep[rows[[k]]]]
    st <- status[[k]][keep[rows[[k]]]]
    if (!any(st == 1L)) return(0)
    qx_partial_loglik(eta[m, k], setup$time[m], st, weights = setup$weights[m],
                      strata = if (!is.null(setup$strata)) setup$strata[m],
                      ties = if (is.null(setup$ties)) "efron" else setup$ties,
                      entry = setup$entry[m])
  }, numeric(1)))
  held <- unlist(lapply(seq_len(nrow(tr)), function(k) rows[[k]][!train[rows[[k]]]]))
  k_held <- unlist(lapply(seq_len(nrow(tr)), function(k) rep(k, sum(!train[rows[[k]]]))))
  st_held <- unlist(lapply(seq_len(nrow(tr)), function(k) status[[k]][!train[rows[[k]]]]))
  c_index <- if (!any(st_held == 1L)) NA_real_ else {
    y <- if (is.null(setup$entry)) survival::Surv(setup$time[held], st_held)
         else survival::Surv(setup$entry[held], setup$time[held], st_held)
    risk <- eta[cbind(held, k_held)]
    group <- if (is.null(setup$strata)) k_held else interaction(k_held, setup$strata[held])
    survival::concordance(y ~ risk + strata(group), reverse = TRUE)$concordance
  }
  c(deviance = -2 * (loglik(rep(TRUE, length(train))) - loglik(train)),
    concordance = c_index)
}

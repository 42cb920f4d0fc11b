# Per-case scores of multi-state fits and what is built on them: the score and Schoenfeld
# residuals of each transition, and the robust (sandwich) variance summed within subjects or
# clusters, as coxph gives them for multi-state fits. Each stacked row (a data row and a
# transition out of its state) is a case of its transition's partial likelihood, so the
# single-event risk-set sums of residuals-ph.R serve; relies on multistate-residuals.R (the
# stacked rows), multistate-se.R (the outputs' Jacobian), sandwich.R and cluster-id.R.

# The stacked rows of `object` as cases of qx_ph_score_parts: follow-up, 0/1 event of the
# row's transition, case weight, risk exp(g_k(x) + offset), and the stratum of the partial
# likelihood (the transition within the data's stratum); with the rows and transitions.
qx_ms_cases <- function(object) {
  st <- qx_ms_stacked_rows(object)
  y <- object$y
  user <- if (is.null(object$strata)) rep(1L, length(st$row))
          else as.integer(object$strata)[st$row]
  stop <- y[st$row, if (object$counting) 2L else 1L]
  c(st, list(start = if (object$counting) y[st$row, 1L] else rep(-Inf, length(st$row)),
             stop = stop,
             risk = exp(object$linear.predictors[cbind(st$row, st$transition)]),
             weights = if (is.null(object$case_weights)) rep(1, length(st$row))
                       else object$case_weights[st$row],
             stratum = (st$transition - 1L) * max(user) + user))
}

# The design of the stacked rows: d g_k(x_row) / d w over the free weights (`weights = TRUE`,
# or a network), or, for a model without hidden units, the covariates on their original scale
# in the columns of the row's transition and 0 elsewhere, as coxph stacks its multi-state
# design (columns named as the coefficients).
qx_ms_case_design <- function(object, cases, weights = FALSE) {
  free <- object$free
  if (weights || object$network$hidden > 0L) {
    jac <- qx_ms_output_jacobian(object$network, object$weights,
                                 qx_standardise(object$x, object$scaling))
    x <- matrix(0, length(cases$row), sum(free), dimnames = list(NULL, names(object$weights)[free]))
    for (k in unique(cases$transition)) {
      m <- cases$transition == k
      x[m, ] <- jac[cases$row[m], k, free]
    }
    return(x)
  }
  net <- object$network
  input <- net$input[free]
  output <- net$output[free]
  x <- matrix(0, length(cases$row), sum(free), dimnames = list(NULL, names(coef(object))))
  for (j in seq_len(sum(free))) {
    m <- cases$transition == output[j]
    x[m, j] <- object$x[cases$row[m], input[j]]
  }
  x
}

# The robust variance of a multi-state fit, as qx_ph_robust gives it for one event: with
# `clusters` (integer codes per data row, or NULL for none), the stacked rows' score
# residuals over the free weights summed within the clusters of their data rows, the sandwich
# H^-1 (sum_c U_c U_c') H^-1 as `robust_var` (which the state probabilities' limits read),
# `var` the coefficients' robust covariance and `naive.var` the model-based one; the same
# sandwich at each other minimum of the fit's mixture (multistate-minima.R).
qx_ms_robust <- function(fit, clusters) {
  if (is.null(clusters) || is.null(fit[["hessian"]]) || !isTRUE(fit$hessian_pd) ||
      !fit$convergence$converged)
    return(fit)
  free <- fit$free
  cases <- qx_ms_cases(fit)
  design <- qx_ms_case_design(fit, cases, weights = TRUE)
  scores <- qx_ph_score_parts(fit, cases, design)$score
  V <- qx_param_vcov(fit)[free, free, drop = FALSE]
  fit$robust_var <- qx_robust_param_var(fit, qx_sandwich(scores, V, clusters[cases$row],
                                                         cases$weights))
  transform <- if (fit$network$hidden == 0L) 1 / fit$scaling$scale[fit$network$input[free]]
               else rep(1, sum(free))
  fit$naive.var <- fit$var
  fit$var <- fit$robust_var[free, free, drop = FALSE] * outer(transform, transform)
  dimnames(fit$var) <- dimnames(fit$naive.var)
  fit$n_clusters <- length(unique(clusters))
  qx_ms_minima_robust(fit, function(member) qx_ms_robust(member, clusters))
}

# The clusters of a multi-state fit's robust variance by coxph's rule: robust by default when
# there is a cluster() term, when the case weights are not whole numbers, or when `id` is
# given; the clusters those of cluster(), else the subjects of id, else the rows.
qx_ms_clusters <- function(robust, cluster, id, weights, n) {
  default <- !is.null(cluster) || !is.null(id) ||
    (!is.null(weights) && any(weights != floor(weights)))
  qx_robust_clusters(robust, cluster, id, n, default)
}

# Score and Schoenfeld residuals of a multi-state fit (residuals.qx_phms): score residuals of
# every stacked row, in the order of the martingale residuals; Schoenfeld residuals
# x - xbar(t) of the events of positive weight, by transition, stratum and time.
qx_ms_score_residuals <- function(object, type) {
  cases <- qx_ms_cases(object)
  design <- qx_ms_case_design(object, cases)
  parts <- qx_ph_score_parts(object, cases, design)
  labels <- object$transition_map$label
  if (type == "score") {
    out <- parts$score
    dimnames(out) <- list(rownames(object$x)[cases$row], colnames(design))
    attr(out, "transition") <- labels[cases$transition]
    return(out)
  }
  ord <- order(cases$stratum, cases$stop, -cases$status)
  events <- ord[cases$status[ord] == 1L & cases$weights[ord] > 0]
  out <- (design - parts$own_mean)[events, , drop = FALSE]
  rownames(out) <- as.character(cases$stop[events])
  attr(out, "transition") <- labels[cases$transition[events]]
  out
}

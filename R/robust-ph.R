# The robust variance of a proportional-hazards fit: the per-case score residuals over the
# free weights (d eta / d w as the design, so one formula serves the linear model and the
# network), the model-based variance H^-1 of the weights, and the sandwich of sandwich.R
# summed within clusters. Relies on residuals-ph.R (score residuals), network-jacobian.R and
# uncertainty.R.

# Why a time-varying fit has no robust variance (qx_ph refuses cluster() and robust = TRUE with
# it before fitting).
qx_ph_robust_unavailable <-
  "is not available for time-varying models (their score residuals are not available); drop cluster() and robust"

# The fit `fit` (a finished qx_ph object) with its robust variance when `clusters` (integer
# codes, one per row, from qx_robust_clusters) is not NULL: `robust_var`, the sandwich
# H^-1 (sum_c U_c U_c') H^-1 of all weights (0 for fixed ones), which the predictions' standard
# errors read; `var` the coefficients' robust covariance and `naive.var` the model-based one,
# as coxph keeps them; `n_clusters`. `requested` (the user asked for it) makes a fit that
# cannot give it (time-varying) stop rather than go on with the model-based variance; a fit
# without a usable Hessian has no variance, robust or not.
qx_ph_robust <- function(fit, clusters, requested) {
  if (is.null(clusters)) return(fit)
  fail <- function(why) {
    if (requested) qx_stop("the robust variance ", why)
    fit
  }
  if (fit$time_varying) return(fail(qx_ph_robust_unavailable))
  # a fit without a Hessian (a network's default) has no variance to make robust
  if (is.null(fit[["hessian"]]) || !isTRUE(fit$hessian_pd) || !fit$convergence$converged)
    return(fit)
  free <- fit$free
  V <- qx_param_vcov(fit)[free, free, drop = FALSE]
  cases <- qx_ph_cases(fit)
  z <- qx_standardise(fit$x, fit$scaling)
  jac <- qx_net_jacobian(fit$network, fit$weights, z)[, free, drop = FALSE]
  scores <- qx_ph_score_parts(fit, cases, jac)$score
  fit$robust_var <- qx_robust_param_var(fit, qx_sandwich(scores, V, clusters, cases$weights))
  fit$naive.var <- fit$var
  fit$var <- qx_robust_coef_var(fit, fit$robust_var)
  fit$n_clusters <- length(unique(clusters))
  fit
}

# The sandwich over the free parameters `s` placed among all parameters of `fit` (named as
# its Hessian, 0 in the rows and columns of fixed ones).
qx_robust_param_var <- function(fit, s) {
  h <- fit[["hessian"]]
  v <- matrix(0, nrow(h), ncol(h), dimnames = dimnames(h))
  v[fit$free, fit$free] <- s
  v
}

# The coefficients' covariance from the parameters' covariance `pv`: the skip weights turned to
# the original scale (beta = w / scale) for a model without hidden units, the free weights as
# they are for a network; aliased coefficients keep the 0 rows of fit$var.
qx_robust_coef_var <- function(fit, pv) {
  if (fit$network$hidden > 0L) {
    v <- pv[fit$free, fit$free, drop = FALSE]
    dimnames(v) <- dimnames(fit$var)
    return(v)
  }
  kept <- colnames(fit$x)
  skip <- fit$network$kind == "skip"
  t <- 1 / fit$scaling$scale
  out <- fit$var
  out[kept, kept] <- pv[skip, skip, drop = FALSE] * outer(t, t)
  out
}

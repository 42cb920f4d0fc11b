# The robust variance of a parametric event-time fit, as survreg forms it with cluster():
# per-case scores of the log-likelihood over the parameters (the weights through d eta / d w,
# and theta), the model-based variance, and the sandwich of sandwich.R summed within clusters.
# Relies on residuals-surv.R (cases, survreg's distributions), network-jacobian.R and
# robust-ph.R (placing the sandwich).

# The fit `fit` (a finished qx_surv object) with its robust variance when `clusters` is not
# NULL, as qx_ph_robust: `robust_var` over all parameters, `var` and `naive.var` of the
# coefficients, `n_clusters`. The exponential, Weibull, log-normal and log-logistic have it;
# the hazard model and the log-normal with a network scale stop when it is `requested`.
qx_surv_robust <- function(fit, clusters, requested) {
  if (is.null(clusters)) return(fit)
  fail <- function(why) {
    if (requested) qx_stop("the robust variance ", why)
    fit
  }
  if (fit$dist_type %in% c(5L, 6L))
    return(fail(sprintf("is not available for dist = \"%s\"; use the exponential, Weibull, log-normal or log-logistic",
                        fit$dist)))
  # a fit without a Hessian (a network's default) has no variance to make robust
  if (is.null(fit[["hessian"]]) || !isTRUE(fit$hessian_pd) || !fit$convergence$converged)
    return(fit)
  V <- qx_param_vcov(fit)[fit$free, fit$free, drop = FALSE]
  scores <- qx_surv_scores(fit)[, fit$free, drop = FALSE]
  fit$robust_var <- qx_robust_param_var(fit, qx_sandwich(scores, V, clusters,
                                                         fit$case_weights))
  j <- fit$jacobian[, fit$free, drop = FALSE]
  fit$naive.var <- fit$var
  fit$var[rownames(j), rownames(j)] <- j %*% fit$robust_var[fit$free, fit$free] %*% t(j)
  fit$n_clusters <- length(unique(clusters))
  fit
}

# The per-case scores of the log-likelihood over the parameters (weights, then theta) of a
# right-censored fit. With mu = -eta the location and sigma = e^-theta the scale of log T,
# z = (log t - mu) / sigma and the standard density f of survreg's distribution, a case's
# term is g = log f(z) - log sigma for an event and log(1 - F(z)) when censored, so that
#   dg/dmu        = -(f'/f)(z) / sigma (event),  f(z) / (1 - F(z)) / sigma (censored),
#   dg/dlog sigma = -1 - z (f'/f)(z) (event),     z f(z) / (1 - F(z)) (censored),
# and dg/dw = -dg/dmu d eta/dw, dg/dtheta = -dg/dlog sigma.
qx_surv_scores <- function(fit) {
  cases <- qx_surv_cases(fit, "the robust variance")
  dd <- survival::survreg.distributions[[qx_surv_survreg_dist[[fit$dist]]]]
  event <- cases$status == 1
  z <- (log(cases$time) - cases$mu) / cases$sigma
  d <- dd$density(z, NULL)
  hazard <- d[, 3L] / d[, 2L]
  dmu <- ifelse(event, -d[, 4L], hazard) / cases$sigma
  dlogsigma <- ifelse(event, -1 - z * d[, 4L], z * hazard)
  jac <- qx_net_jacobian(fit$network, fit$weights, qx_standardise(fit$x, fit$scaling))
  out <- cbind(-dmu * jac, if (fit$model$has_theta) -dlogsigma)
  dimnames(out) <- list(rownames(fit$x), fit$model$names)
  out
}

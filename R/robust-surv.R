# The robust variance of a parametric event-time fit, as survreg forms it with cluster():
# per-case scores of the log-likelihood over the parameters (the weights through d eta / d w,
# and theta), the model-based variance, and the sandwich of sandwich.R summed within clusters.
# Relies on residuals-surv.R (cases, survreg's distributions), network-jacobian.R and
# robust-ph.R (placing the sandwich).

# The fit `fit` (a finished qx_surv object) with its robust variance when `clusters` is not
# NULL, as qx_ph_robust: `robust_var` over all parameters, `var` and `naive.var` of the
# coefficients, `n_clusters`. The exponential, Weibull, log-normal and log-logistic have it,
# with any censoring and strata; the hazard model and the log-normal with a network scale
# stop when it is `requested`.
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

# The per-case scores of the log-likelihood over the parameters (weights, then the thetas) of
# a fit. With mu = -eta the location and sigma = e^-theta the scale of log T (theta of the
# case's stratum), z = (y - mu) / sigma at the log time or the log ends of its interval, and
# survreg's standard distribution (F, S = 1 - F, density f), a case's term g is
# log f(z) - log sigma (exact), log S(z) (right-censored), log F(z) (left-censored at its
# upper end) or log(F(z2) - F(z1)) (an interval). With m its mass (S, F or F(z2) - F(z1)),
#   sigma dg/dmu  = -(f'/f)(z), f(z)/m, -f(z)/m, -(f(z2) - f(z1))/m,
#   dg/dlog sigma = -1 - z (f'/f)(z), z f(z)/m, -z f(z)/m, -(z2 f(z2) - z1 f(z1))/m,
# and dg/dw = -dg/dmu d eta/dw, dg/dtheta_k = -dg/dlog sigma in stratum k.
qx_surv_scores <- function(fit) {
  cases <- qx_surv_cases(fit, "the robust variance")
  dd <- survival::survreg.distributions[[qx_surv_survreg_dist[[fit$dist]]]]
  y <- cases$y
  code <- y[, ncol(y)]  # survival's codes: 0 right, 1 exact, 2 left, 3 interval
  z1 <- (y[, 1L] - cases$mu) / cases$sigma
  z2 <- if (ncol(y) == 3L) (y[, 2L] - cases$mu) / cases$sigma else z1
  d1 <- dd$density(z1, NULL)
  d2 <- dd$density(z2, NULL)
  mass <- ifelse(code == 0, d1[, 2L], ifelse(code == 2, d1[, 1L],
                 ifelse(z1 > 0, d1[, 2L] - d2[, 2L], d2[, 1L] - d1[, 1L])))
  f1 <- d1[, 3L]
  f2 <- d2[, 3L]
  a <- ifelse(code == 1, -d1[, 4L], ifelse(code == 0, f1, ifelse(code == 2, -f1, f1 - f2)) / mass)
  b <- ifelse(code == 1, -1 - z1 * d1[, 4L],
              ifelse(code == 0, z1 * f1, ifelse(code == 2, -z1 * f1, z1 * f1 - z2 * f2)) / mass)
  jac <- qx_net_jacobian(fit$network, fit$weights, qx_standardise(fit$x, fit$scaling))
  out <- -(a / cases$sigma) * jac
  if (fit$model$has_theta) {
    stratum <- if (is.null(fit$bounds)) integer(nrow(y)) else fit$bounds$stratum
    k <- length(fit$model$names) - ncol(jac)
    out <- cbind(out, -b * outer(stratum, seq_len(k) - 1L, "=="))
  }
  dimnames(out) <- list(rownames(fit$x), fit$model$names)
  out
}

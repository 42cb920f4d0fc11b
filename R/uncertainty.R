# The uncertainty of a fit's predictions by the delta method: the covariance V of the
# parameters as the inverse of the exact Hessian of the penalised objective at the fit (over
# the free parameters, 0 for the fixed ones), standard errors sqrt(g' V g) of predictions
# whose gradients g over the parameters are the rows of a matrix, and the confidence limits
# of survival curves by survival's transforms. For a network with weight decay V is the
# Laplace approximation of the weights' posterior under the Gaussian prior the decay implies.
# Relies on core.R (the Hessian layouts) and the fits' records.

# The covariance of all parameters of `object` (named as its Hessian): the inverse of the
# Hessian over the free parameters, 0 in the rows and columns of the fixed ones. A fit
# without a Hessian stops with the remedy (a refit with hessian = TRUE: the Hessian needs the
# training store, which the fit does not keep). Where V does not exist (a Hessian that is not
# positive definite, a fit that did not converge) V is NA, with a warning saying why. A
# robust fit gives its sandwich instead (robust-ph.R, robust-surv.R), unless `naive`.
qx_param_vcov <- function(object, naive = FALSE) {
  h <- object[["hessian"]]
  if (is.null(h))
    qx_stop("the fit has no Hessian, which standard errors and confidence limits need; refit with hessian = TRUE")
  free <- object$free
  v <- matrix(0, nrow(h), ncol(h), dimnames = dimnames(h))
  ch <- tryCatch(chol(h[free, free, drop = FALSE]), error = function(e) NULL)
  reason <- if (is.null(ch) || !all(is.finite(ch))) "its Hessian is not positive definite"
            else if (!isTRUE(object$convergence$converged)) "it did not converge"
  if (!is.null(reason)) {
    warning(sprintf("the fit has no covariance of its weights (%s); the standard errors and limits are NA",
                    reason), call. = FALSE)
    return(v * NA_real_)
  }
  if (!naive && !is.null(object$robust_var)) return(object$robust_var)
  v[free, free] <- chol2inv(ch)
  v
}

# Standard errors sqrt(g_i' V g_i) of the predictions whose gradients g_i are the rows of G.
qx_delta_se <- function(G, V) sqrt(pmax(rowSums((G %*% V) * G), 0))

# Checks survfit's conf.int and conf.type; returns the type.
qx_check_conf <- function(conf.int, conf.type) {
  if (!is.numeric(conf.int) || length(conf.int) != 1L || is.na(conf.int) ||
      conf.int <= 0 || conf.int >= 1)
    qx_stop("'conf.int' must be one number between 0 and 1 (exclusive), such as 0.95")
  match.arg(conf.type, c("log", "log-log", "plain", "none"))
}

# Confidence limits of survival S at level `conf.int` from the standard error `se` of the
# cumulative hazard -log S, on the scale of `conf.type`: "log" S exp(-+ z se) (upper at
# most 1); "log-log" exp(-H exp(+- z se / H)), the limits of log H = log(-log S);
# "plain" S -+ z se S within [0, 1]. NA where the transform does not exist (S = 0, and
# S = 1 on the log-log scale) or se is NA; "none" gives no limits.
qx_conf_limits <- function(surv, se, conf.int, conf.type) {
  if (conf.type == "none") return(list(lower = NULL, upper = NULL))
  z <- stats::qnorm(1 - (1 - conf.int) / 2)
  s <- surv
  s[s == 0] <- NA
  switch(conf.type,
    log = list(lower = s * exp(-z * se), upper = pmin(s * exp(z * se), 1)),
    "log-log" = {
      s[s == 1] <- NA
      h <- -log(s)
      list(lower = exp(-h * exp(z * se / h)), upper = exp(-h * exp(-z * se / h)))
    },
    plain = list(lower = pmax(surv - z * se * surv, 0), upper = pmin(surv + z * se * surv, 1)))
}

# A survfit object `curves` (from qx_survfit_curves or qx_survfit_stack) with the standard
# errors `se` of its cumulative hazards (same shape as its surv) and the limits they give.
qx_survfit_with_limits <- function(curves, se, conf.int, conf.type) {
  se <- if (is.matrix(curves$surv)) matrix(se, nrow(curves$surv), dimnames = dimnames(curves$surv))
        else as.vector(se)
  limits <- qx_conf_limits(curves$surv, se, conf.int, conf.type)
  fill <- function(v) if (is.null(v)) curves$surv * NA_real_ else v
  curves$std.err <- curves$std.chaz <- se
  curves$lower <- fill(limits$lower)
  curves$upper <- fill(limits$upper)
  curves$conf.int <- conf.int
  curves$conf.type <- conf.type
  curves
}

# The conf.type a survfit method uses: the one asked for, after checking conf.int; "none"
# when neither was given and the fit has no Hessian (a network fit by default), whose
# curves then come without limits.
qx_survfit_conf_type <- function(object, conf.int, conf.type, defaults) {
  conf.type <- qx_check_conf(conf.int, conf.type)
  if (defaults && is.null(object[["hessian"]])) "none" else conf.type
}

# The dfbeta residuals of any fit from its score residuals: row i of `scores` holds case i's
# score over the free parameters (d eta / d w weighting for a network), and dfbeta_i =
# V s_i, the approximate change of the free parameters when case i is left out, as
# residuals.coxph forms it with the coefficients' variance. For residuals of type "dfbeta"
# of a network, whose scores residuals-ph.R computes.
qx_dfbeta_from_scores <- function(object, scores) {
  V <- qx_param_vcov(object, naive = TRUE)[object$free, object$free, drop = FALSE]
  out <- scores %*% V
  dimnames(out) <- list(rownames(scores), colnames(V))
  out
}

# Standard errors of a parametric event-time fit's predictions by the delta method
# (uncertainty.R), over the parameters p = (weights, theta): the location mu = -eta, the
# quantiles, and the cumulative hazard and hazard. Gradients of eta come from one backward
# pass per case (network-jacobian.R). Relies on predict-surv.R.

qx_surv_check_se <- function(object) {
  if (object$dist_type %in% c(5L, 6L))
    qx_stop(sprintf("standard errors are not available for dist = \"%s\" yet", object$dist))
}

# d eta / d p and d s / d p of the rows of x (s the log inverse scale: theta for the
# Weibull, log-normal and log-logistic, 0 for the exponential); NA rows where x is
# incomplete.
qx_surv_gradients <- function(object, x) {
  inputs <- qx_surv_inputs(object, x)
  n_p <- length(object$params)
  g_eta <- matrix(NA_real_, nrow(x), n_p)
  if (any(inputs$ok))
    g_eta[inputs$ok, seq_len(object$network$n_weights)] <-
      qx_net_jacobian(object$network, object$weights, inputs$z[inputs$ok, , drop = FALSE])
  g_eta[inputs$ok, -seq_len(object$network$n_weights)] <- 0
  g_s <- matrix(0, nrow(x), n_p)
  if (length(object$theta) > 1L)
    g_s[cbind(seq_len(nrow(x)), object$network$n_weights + qx_surv_row_stratum(object, x))] <- 1
  else if (object$model$has_theta) g_s[, n_p] <- 1
  list(eta = g_eta, s = g_s)
}

# Standard errors of predict.qx_surv's `out` of `type` for the rows of x, in its shape. With
# z = e^s (log t + eta) and H = f(z) (f = e^z Weibull, log(1 + e^z) log-logistic,
# -log(1 - Phi(z)) log-normal; exponential H = e^eta t):
#   lp         d mu = -d eta, and se(e^mu) = e^mu se(mu)
#   uquantile  d log t_p = -d eta - q(p) e^-s d s, and se(t_p) = t_p se(log t_p)
#   cumhaz     d H = f'(z) (e^s d eta + z d s); se(S) = S se(H)
#   hazard     d log h = (f''/f')(z) (e^s d eta + z d s) + d s, se(h) = h se(log h)
# with f'' / f' = 1, 1 - plogis(z) and lambda(z) - z (lambda = phi / (1 - Phi)).
qx_surv_predict_se <- function(object, x, type, times, p, out) {
  qx_surv_check_se(object)
  V <- qx_param_vcov(object)
  g <- qx_surv_gradients(object, x)
  if (type %in% c("lp", "response")) {
    se <- qx_delta_se(-g$eta, V)
    if (type == "response") se <- se * out
  } else if (type %in% c("quantile", "uquantile", "median")) {
    if (type == "median") p <- 0.5
    loc <- qx_surv_location(object, x)
    q <- qx_surv_standard_quantile(object$dist_type, p)
    se <- vapply(q, function(qk) qx_delta_se(-g$eta - qk * exp(-loc$s) * g$s, V),
                 double(nrow(x)))
    se <- matrix(se, nrow(x))
    if (type != "uquantile") se <- se * qx_surv_quantile(object, x, p)
  } else {
    loc <- qx_surv_location(object, x)
    se <- vapply(times, function(t) {
      if (t == 0 && !(object$dist_type == 1L && type == "hazard"))
        return(rep(if (type == "hazard") NA_real_ else 0, nrow(x)))
      qx_delta_se(qx_surv_time_gradient(object, loc, g, t, type), V)
    }, double(nrow(x)))
    se <- matrix(se, nrow(x))
    if (type %in% c("survival", "hazard")) se <- se * out
  }
  attributes(se) <- attributes(out)[c("dim", "dimnames", "names")]
  se
}

# The gradients over the parameters, one row per case, at time t > 0 of the cumulative
# hazard H (type "cumhaz" or "survival") or of log h (type "hazard"), from the cases'
# locations `loc` (qx_surv_location) and the gradients `g` of eta and s (qx_surv_gradients),
# as qx_surv_predict_se sets them out.
qx_surv_time_gradient <- function(object, loc, g, t, type) {
  type_code <- as.character(object$dist_type)
  z <- exp(loc$s) * (log(t) + loc$eta)
  if (type_code == "1")
    return(if (type == "hazard") g$eta else exp(loc$eta) * t * g$eta)
  dz <- exp(loc$s) * g$eta + z * g$s
  if (type == "hazard") {
    ratio <- switch(type_code, "4" = 1, "2" = stats::plogis(-z), qx_mills(z) - z)
    return(ratio * dz + g$s)
  }
  slope <- switch(type_code, "4" = exp(z), "2" = stats::plogis(z), qx_mills(z))
  slope * dz
}

# The standardised quantile q(p) of the error distribution, log t_p = q(p) e^-s + mu.
qx_surv_standard_quantile <- function(type, p) {
  switch(as.character(type), "1" = , "4" = log(-log1p(-p)), "2" = stats::qlogis(p),
         stats::qnorm(p))
}

# The inverse Mills ratio phi(z) / (1 - Phi(z)), the normal's hazard.
qx_mills <- function(z) exp(stats::dnorm(z, log = TRUE) -
                              stats::pnorm(z, lower.tail = FALSE, log.p = TRUE))

# Weighted sums of a fit's predictions over rows of covariates, sum_i c_i f(x_i), with their
# gradients over the parameters in one pass (the gradient of a sum is the sum of the rows'
# gradients, J' c), and their standard errors by the delta method (uncertainty.R). Averages
# (c_i = 1/n) make partial-dependence effects; c = (1, -1) makes contrasts. Relies on the
# network Jacobian (network-jacobian.R), the baseline parts of se-ph.R and the gradients of
# se-surv.R.

# The sums of the predictions of `type` ("lp", "survival", "cumhaz") of the design rows `x`
# (from qx_new_design) weighted by `c`, at `times` for the survival types. With `se`, their
# standard errors: list(fit, se), one value per time (one for "lp"); se NA where the model
# has no derivatives of its predictions (a time-varying network, the hazard model, a network
# scale). `V` and `parts` may be passed in when several sums share them.
qx_weighted_sum <- function(object, x, c, type, times = NULL, se = TRUE,
                            V = if (se) qx_param_vcov(object), parts = NULL) {
  ok <- stats::complete.cases(x)
  if (!all(ok)) qx_stop("the rows to average hold missing covariates; give complete rows")
  sums <- if (inherits(object, "qx_ph")) qx_ph_weighted_sum(object, x, c, type, times, se, parts)
          else qx_surv_weighted_sum(object, x, c, type, times, se)
  if (!se || is.null(sums$gradient))
    return(list(fit = sums$fit, se = if (se) sums$fit * NA_real_, gradient = sums$gradient))
  list(fit = sums$fit, gradient = sums$gradient,
       se = sqrt(pmax(colSums(sums$gradient * (V %*% sums$gradient)) + sums$base, 0)))
}

# For a proportional-hazards fit, with r_i = exp(eta_i - c) (c the fit's centre, on whose
# outputs the baseline is taken), J_i = d eta_i / dw and, in the
# stratum of row i, H0(t), A(t) = sum over u <= t of a(u) and the variance terms v(u) of the
# baseline (qx_ph_baseline_parts):
#   lp      F = sum c_i eta_i,                     dF/dw = J' c
#   cumhaz  F = sum c_i H_i,   H_i = r_i H0(t),    dF/dw = sum m_i (H0 J_i + A), m_i = c_i r_i
#   survival F = sum c_i S_i,  S_i = e^-H_i,       the same with m_i = -c_i S_i r_i,
# and the baseline's own variance adds (sum over the stratum of m_i)^2 sum v(u), stratum by
# stratum, as survfit.coxph has it for one curve. Returns list(fit, gradient (W x times),
# base).
qx_ph_weighted_sum <- function(object, x, c, type, times, se, parts) {
  if (type == "lp") qx_check_lp_effect(object)
  if (object$time_varying) {
    H <- qx_ph_cumhaz(object, qx_ph_predict_eta(object, x), times, qx_ph_stratum(object, x))
    return(list(fit = colSums(c * if (type == "survival") exp(-H) else H)))
  }
  z <- qx_standardise(x, object$scaling)
  net <- object$network
  eta <- qx_net_forward(net, object$weights, z, net$first_linear)$output
  if (!is.null(attr(x, "offset"))) eta <- eta + attr(x, "offset")
  J <- if (se) qx_net_jacobian(net, object$weights, z)
  if (type == "lp") return(list(fit = sum(c * eta), gradient = if (se) crossprod(J, c), base = 0))
  code <- qx_ph_stratum(object, x)
  # the baseline is that of the centred outputs eta - c (centre-ph.R)
  eta <- eta - qx_ph_centre(object)
  H <- qx_ph_cumhaz(object, matrix(eta), times, code)
  value <- if (type == "survival") exp(-H) else H
  out <- list(fit = colSums(c * value))
  if (!se) return(out)
  if (is.null(parts)) parts <- qx_ph_baseline_parts(object)
  G <- matrix(0, net$n_weights, length(times))
  base <- double(length(times))
  for (s in unique(code)) {
    i <- which(code == s)
    sums <- qx_ph_stratum_sums(object, parts, s)
    k <- findInterval(times, sums$time) + 1L
    m <- c[i] * exp(eta[i]) * if (type == "survival") -value[i, , drop = FALSE] else 1
    m <- matrix(m, length(i), length(times))
    G <- G + crossprod(J[i, , drop = FALSE], sweep(m, 2L, sums$cum0[k], "*")) +
      t(sums$cuma[k, , drop = FALSE]) * rep(colSums(m), each = net$n_weights)
    base <- base + colSums(m)^2 * sums$cumv[k]
  }
  c(out, list(gradient = G, base = base))
}

# For a parametric fit, over p = (weights, theta), with mu_i = -eta_i survreg's linear
# predictor and H_i(t) the cumulative hazard (qx_surv_time_gradient):
#   lp F = sum c_i mu_i, dF/dp = -G_eta' c;  cumhaz  dF/dp = sum c_i dH_i;
#   survival dF/dp = -sum c_i S_i dH_i.
# The locations are computed in double precision (the scales are theta, of the row's stratum
# when the fit has one per stratum). The network scale has values only, and
# the hazard model, which has no linear predictor, those of the survival types.
qx_surv_weighted_sum <- function(object, x, c, type, times, se) {
  if (type == "lp") qx_check_lp_effect(object)
  if (object$dist_type %in% c(5L, 6L)) {
    if (type == "lp") return(list(fit = -sum(c * qx_surv_location(object, x)$eta)))
    H <- qx_surv_curves(object, x, times, "cumhaz")
    return(list(fit = colSums(c * if (type == "survival") exp(-H) else H)))
  }
  net <- object$network
  z <- qx_standardise(x, object$scaling)
  loc <- list(eta = qx_net_forward(net, object$weights, z, net$first_linear)$output,
              s = qx_surv_location(object, x)$s)
  g <- if (se) qx_surv_gradients(object, x)
  if (type == "lp")
    return(list(fit = -sum(c * loc$eta), gradient = if (se) -crossprod(g$eta, c), base = 0))
  H <- qx_surv_curves(object, x, times, "cumhaz", loc = loc)
  value <- if (type == "survival") exp(-H) else H
  out <- list(fit = colSums(c * value))
  if (!se) return(out)
  G <- vapply(seq_along(times), function(k) {
    if (times[k] == 0) return(double(length(object$params)))
    w <- c * if (type == "survival") -value[, k] else 1
    drop(crossprod(qx_surv_time_gradient(object, loc, g, times[k], "cumhaz"), w))
  }, double(length(object$params)))
  c(out, list(gradient = matrix(G, ncol = length(times)), base = 0))
}

# Effects on the linear predictor need one that does not change with time: not a
# time-varying network's, nor the hazard model's (which has none) or a network scale's.
qx_check_lp_effect <- function(object) {
  if (isTRUE(object$time_varying))
    qx_stop("the effect of a time-varying network on the log hazard changes over follow-up; ",
            "ask for type = \"survival\" or \"cumhaz\" at the times wanted")
  if (identical(object$dist_type, 5L))
    qx_stop("dist = \"hazard\" has no linear predictor; ask for type = \"survival\" or \"cumhaz\"")
}

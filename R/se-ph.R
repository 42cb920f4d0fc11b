# Standard errors of a proportional-hazards fit's predictions by the delta method
# (uncertainty.R): the log relative risk, and the cumulative hazard with the baseline's own
# variance and its covariance with the weights, as survfit.coxph has them for the linear
# model. Gradients over the weights come from one backward pass per case
# (network-jacobian.R). Relies on predict-ph.R and predict-ph-types.R.

# d eta(x_i) / d w for the design rows `x` (original scale): J of the standardised rows, NA
# for incomplete ones; offsets do not depend on w.
qx_ph_weight_jacobian <- function(object, x) {
  z <- qx_standardise(x, object$scaling)
  ok <- stats::complete.cases(z)
  jac <- matrix(NA_real_, nrow(z), object$network$n_weights)
  if (any(ok))
    jac[ok, ] <- qx_net_jacobian(object$network, object$weights, z[ok, , drop = FALSE])
  jac
}

qx_ph_check_se <- function(object) {
  if (object$time_varying)
    qx_stop("standard errors are not available for time-varying models")
}

# Gradients over w of the centred log relative risk of qx_ph_centred_lp: for a linear fit
# (x - m) / scale on the skip weights (m = coxph's means, or 0 for reference = "zero"); for a
# network J(x), less the mean of J over the fit's cases unless reference = "zero".
qx_ph_lp_gradient <- function(object, x, reference) {
  if (object$network$hidden == 0L) {
    net <- object$network
    m <- if (reference == "zero") 0 else qx_ph_means(object)[colnames(object$x)]
    g <- matrix(0, nrow(x), net$n_weights)
    skip <- which(net$kind == "skip")
    g[, skip] <- sweep(sweep(x[, colnames(object$x), drop = FALSE], 2L, m), 2L,
                       object$scaling$scale, "/")
    return(g)
  }
  jac <- qx_ph_weight_jacobian(object, x)
  if (reference == "zero") jac
  else sweep(jac, 2L, colMeans(qx_ph_weight_jacobian(object, qx_fitted_rows(object))))
}

# Per baseline row u (in the order of fit$baseline) the parts of the cumulative hazard's
# variance, from the fit's cases with w_i their case weights, r_i = w_i exp(eta_i) and J_i =
# d eta_i / d w: the risk-set sums S0 = sum r_i and S1 = sum r_i J_i over the cases at risk at
# u (start < u <= stop, same stratum), and over the d events at u e0, e1 of the same and their
# weight sum nu. Efron's rule takes d terms c = k/d, k = 0..d-1 (Breslow's the one c = 0),
# each with denominator D_c = S0 - c e0:
#   increment  dH0(u) = nu / d sum_c 1 / D_c,
#   variance   v(u)   = nu / d sum_c 1 / D_c^2,
#   gradient   a(u)   = d dH0(u) / dw = -nu / d sum_c (S1 - c e1) / D_c^2.
# The core forms them on the fit's store (qx_ph_hazard_gradient). Returns list(v, a) with a
# one row per baseline row.
qx_ph_baseline_parts <- function(object) {
  qx_ph_check_se(object)
  store <- qx_ph_load_fit(object)
  on.exit({
    qx_ph_unset_training(store)
    qx_core("unset_phtnet")
  })
  parts <- .Call("qx_ph_hazard_gradient", qx_ph_centred_weights(object, offsets = TRUE),
                 PACKAGE = "quillex")
  groups <- store$schedule$group_start
  first <- groups[-length(groups)] + 1L
  o <- order(store$stratum[first], store$time[first])  # the rows of qx_ph_baseline
  list(v = parts$variance[o], a = parts$gradient[o, , drop = FALSE])
}

# Loads the network and training store of the fit `object` (not time-varying) into the core,
# as qx_ph_fit loaded them (without the rows of weight 0); returns the store.
qx_ph_load_fit <- function(object) {
  object <- qx_with_rows(object)
  y <- object$y
  x <- object$x
  counting <- ncol(y) == 3L
  risk <- list(weights = object$case_weights, offset = object$offset, strata = object$strata,
               ties = object$ties, entry = if (counting) y[, 1L])
  present <- qx_positive_rows(risk$weights)
  if (!is.null(present)) {
    x <- x[present, , drop = FALSE]
    y <- y[present, , drop = FALSE]
    risk <- qx_risk_rows(risk, present)
  }
  store <- qx_ph_store(x, y[, ncol(y) - 1L], y[, ncol(y)], FALSE, NULL, risk, object$scaling)
  net <- object$network
  qx_ph_set_network(net, object$decay)
  qx_ph_load(store)
  store
}

# Standard errors of the cumulative hazards H(t | x_i) at `times` (columns) of the design
# rows `x` with strata codes `stratum` (a vector of times for every row, or a matrix with one
# row of times per case): with r_i = exp(eta(x_i)) and the sums over the
# baseline rows u <= t of the case's stratum,
#   dH/dw = r_i (H0(t) J_i + sum a(u)),   Var H = dH' V dH + r_i^2 sum v(u).
# `cumhaz`, the cumulative hazards themselves (rows x times), are returned beside.
qx_ph_cumhaz_se <- function(object, x, times, stratum = integer(nrow(x)), V = NULL,
                            parts = NULL) {
  qx_ph_check_se(object)
  if (is.null(V)) V <- qx_param_vcov(object)
  if (is.null(parts)) parts <- qx_ph_baseline_parts(object)
  eta <- qx_ph_predict_eta(object, x)[, 1L]
  J <- qx_ph_weight_jacobian(object, x)
  if (!is.matrix(times)) times <- matrix(times, nrow(x), length(times), byrow = TRUE)
  se <- H <- matrix(NA_real_, nrow(x), ncol(times))
  for (s in unique(stratum[!is.na(stratum)])) {
    sums <- qx_ph_stratum_sums(object, parts, s)
    cum0 <- sums$cum0
    cumv <- sums$cumv
    cuma <- sums$cuma
    # with c0 = H0(t), A = sum a(u): Var H / r^2 = c0^2 J'VJ + 2 c0 J'VA + A'VA + sum v(u)
    i <- which(stratum == s)
    k <- matrix(findInterval(times[i, ], sums$time) + 1L, length(i))
    JV <- J[i, , drop = FALSE] %*% V
    JVJ <- rowSums(JV * J[i, , drop = FALSE])
    used <- unique(c(k))
    A <- cuma[used, , drop = FALSE]
    JVA <- JV %*% t(A)
    AVA <- rowSums((A %*% V) * A)
    ku <- matrix(match(k, used), length(i))
    c0 <- matrix(cum0[k], length(i))
    cross <- matrix(JVA[cbind(rep(seq_along(i), ncol(k)), c(ku))], length(i))
    r <- exp(eta[i])
    H[i, ] <- r * c0
    se[i, ] <- r * sqrt(pmax(c0^2 * JVJ + 2 * c0 * cross + AVA[ku] + cumv[k], 0))
  }
  list(cumhaz = H, se = se)
}

# The running sums over the baseline rows of stratum `s` (times `time`), each with a leading
# 0 so that findInterval(t, time) + 1 picks the sum over u <= t: H0 (cum0), the variance terms
# v (cumv) and the gradients a (cuma, one row per sum).
qx_ph_stratum_sums <- function(object, parts, s) {
  rows <- which(object$baseline$strata == s)
  list(time = object$baseline$time[rows], cum0 = c(0, cumsum(object$baseline$hazard[rows])),
       cumv = c(0, cumsum(parts$v[rows])),
       cuma = rbind(0, apply(parts$a[rows, , drop = FALSE], 2L, cumsum)))
}

# The standard errors at `times` of the cumulative hazard of one covariate path in stratum
# `s`: design rows `x` applying over (start_r, stop_r]. With the interval of row r cut at t,
# (l_r, h_r] = (min(t, start_r), min(t, stop_r)], and differences D over it,
#   dH/dw = sum_r r_r (D H0 J_r + D A),   Var H = dH' V dH + sum_r r_r^2 D sum v(u).
qx_ph_path_se <- function(object, x, start, stop, times, s, V, parts) {
  sums <- qx_ph_stratum_sums(object, parts, s)
  r <- exp(qx_ph_predict_eta(object, x)[, 1L])
  J <- qx_ph_weight_jacobian(object, x)
  G <- matrix(0, length(times), ncol(J))
  base <- double(length(times))
  for (row in seq_len(nrow(x))) {
    lo <- findInterval(pmin(times, start[row]), sums$time) + 1L
    hi <- findInterval(pmin(times, stop[row]), sums$time) + 1L
    G <- G + r[row] * (outer(sums$cum0[hi] - sums$cum0[lo], J[row, ]) +
                         sums$cuma[hi, , drop = FALSE] - sums$cuma[lo, , drop = FALSE])
    base <- base + r[row]^2 * (sums$cumv[hi] - sums$cumv[lo])
  }
  sqrt(qx_delta_se(G, V)^2 + base)
}

# Rows `i` of a design from qx_new_design, with their offsets and strata.
qx_design_rows <- function(x, i) {
  out <- x[i, , drop = FALSE]
  for (a in c("offset", "strata"))
    if (!is.null(attr(x, a))) attr(out, a) <- attr(x, a)[i]
  out
}

# The standard errors of predict.qx_ph's `out` of `type` ("lp", "risk", "cumhaz",
# "survival") for the design rows `x`, in the shape of `out`: se(risk) = risk se(lp) and
# se(S) = S se(H), as predict.coxph gives them.
qx_ph_predict_se <- function(object, x, type, times, reference, out) {
  V <- qx_param_vcov(object)
  se <- switch(type,
    lp = , risk = qx_delta_se(qx_ph_lp_gradient(object, x, reference), V),
    qx_ph_cumhaz_se(object, x, times, qx_ph_stratum(object, x), V)$se)
  se <- if (type %in% c("risk", "survival")) out * se else se
  attributes(se) <- attributes(out)[c("dim", "dimnames", "names")]
  se
}

# The standard errors of "expected" (H(t_i | x_i) at each case's own time) of the fit's
# cases or those of newdata (which hold the response).
qx_ph_own_se <- function(object, newdata, type) {
  if (identical(attr(object$y, "type"), "counting"))
    qx_stop(sprintf("se.fit of type = \"%s\" at each case's own time is not available for Surv(start, stop, event) responses; give 'times'",
                    type))
  if (missing(newdata)) {
    x <- qx_ph_training_design(object)
    y <- object$y
  } else {
    mf <- stats::model.frame(object$terms, newdata, na.action = stats::na.pass,
                             xlev = object$xlevels)
    y <- stats::model.response(mf)
    x <- qx_new_design(object, newdata)
  }
  se <- qx_ph_cumhaz_se(object, x, matrix(y[, "time"]), qx_ph_stratum(object, x))$se[, 1L]
  qx_naresid(if (missing(newdata)) object else list(), se)
}

# The curves of the design rows `x` at the fit's times (those of the row's stratum for a
# stratified fit), each with the standard errors of its cumulative hazard and the limits at
# level conf.int on the scale of conf.type ("none": no limits, NA in their slots). A list of
# one survfit piece per row.
qx_ph_row_curves <- function(object, x, code, conf.int, conf.type) {
  limits <- conf.type != "none"
  V <- if (limits) qx_param_vcov(object)
  parts <- if (limits) qx_ph_baseline_parts(object)
  lapply(seq_len(nrow(x)), function(i) {
    base <- object$baseline[object$baseline$strata == code[i], , drop = FALSE]
    y <- if (is.null(object$strata)) object$y
         else object$y[as.integer(object$strata) == code[i], , drop = FALSE]
    row <- qx_design_rows(x, i)
    if (!limits) {
      cumhaz <- t(qx_ph_stratum_cumhaz(base, qx_ph_predict_eta(object, row), base$time))
      return(qx_survfit_curves(y, base$time, cumhaz, NULL, NULL))
    }
    r <- qx_ph_cumhaz_se(object, row, base$time, code[i], V, parts)
    curves <- qx_survfit_curves(y, base$time, t(r$cumhaz), NULL, NULL)
    qx_survfit_with_limits(curves, r$se[1L, ], conf.int, conf.type)
  })
}

# Quantiles at probabilities p of the curves of the design rows x with the limits
# quantile.survfit reads off the curves' confidence limits: list(fit, lower, upper), vectors
# for the median, else one row per case and one column per p.
qx_ph_quantile_limits <- function(object, x, p, conf.int, conf.type, median) {
  code <- qx_ph_stratum(object, x)
  curves <- qx_ph_row_curves(object, x, code, conf.int, conf.type)
  q <- lapply(curves, function(cv) stats::quantile(cv, probs = p, conf.int = TRUE))
  pick <- function(part) {
    m <- matrix(vapply(q, function(qi) as.double(qi[[part]]), double(length(p))),
                nrow(x), length(p), byrow = TRUE, dimnames = list(rownames(x), format(p)))
    if (median) m[, 1L] else m
  }
  list(fit = pick("quantile"), lower = pick("lower"), upper = pick("upper"))
}

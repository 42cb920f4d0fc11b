# The predictions of a proportional-hazards fit that predict.coxph users reach for beyond the
# network's output: the linear predictor centred as coxph centres it, its terms, the expected
# number of events and the survival at each case's own time, and quantiles of the predicted
# curves. Relies on predict-ph.R, residuals-ph.R and survfit-object.R.

# coxph's centring means of the columns of a linear fit: the column means of the design
# (case-weighted for a right-censored response, plain for (start, stop] rows, as coxph's
# two fitters take them), with 0 for columns whose values are all -1, 0 or 1.
qx_ph_means <- function(object) {
  if (!is.null(object$means)) return(object$means)
  x <- object$x
  w <- if (is.null(object$case_weights) || ncol(object$y) == 3L) rep(1, nrow(x))
       else object$case_weights
  m <- stats::setNames(drop(crossprod(w, x)) / sum(w), colnames(x))
  # (the first rows first: a column of other values shows it there, without a pass over all)
  unit <- function(v) !anyNA(match(v, c(-1, 0, 1)))
  m[vapply(seq_len(ncol(x)), function(j)
    unit(x[seq_len(min(nrow(x), 1000L)), j]) && unit(x[, j]), NA)] <- 0
  m
}

# The case-weighted mean offset of the fit (0 without offsets): the offset of survfit.coxph's
# and basehaz's reference case.
qx_ph_mean_offset <- function(object) {
  if (is.null(object$offset)) return(0)
  w <- if (is.null(object$case_weights)) rep(1, length(object$offset)) else object$case_weights
  sum(w * object$offset) / sum(w)
}

# Network outputs of covariate rows x (with their offsets, attribute "offset") with the
# reference subtracted: "zero" the output as it is (x'beta + offset for a linear fit),
# otherwise (x - m)'beta + offset for a linear fit and, for a network, the output minus its
# mean over the cases of the fit (per time point). qx_ph_predict_eta gives eta - c, so
# "zero" adds the centre c back.
qx_ph_centred_lp <- function(object, x, reference) {
  linear <- object$network$hidden == 0L && !object$time_varying
  if (linear) {
    beta <- coef(object)[colnames(object$x)]
    centre <- if (reference == "zero") 0 else sum(beta * qx_ph_means(object)[names(beta)])
    offset <- if (is.null(attr(x, "offset"))) 0 else attr(x, "offset")
    return(cbind(drop(x[, names(beta), drop = FALSE] %*% beta) + offset - centre))
  }
  eta <- qx_ph_predict_eta(object, x)
  if (reference == "zero") return(eta + qx_ph_centre(object))
  sweep(eta, 2L, colMeans(qx_ph_fitted_eta(object)))
}

# Each term's part of the centred linear predictor: sum over its columns of (x - m) beta
# (m = 0 for reference = "zero"), with the constant sum m'beta of coxph's means as an
# attribute (whatever the reference, as predict.coxph reports it).
qx_ph_terms <- function(object, x, reference) {
  beta <- coef(object)[colnames(object$x)]
  m <- if (reference == "zero") 0 * beta else qx_ph_means(object)[names(beta)]
  assign <- qx_assign(object)
  xc <- sweep(x, 2L, m)
  out <- vapply(assign, function(cols) drop(xc[, cols, drop = FALSE] %*% beta[cols]),
                numeric(nrow(x)))
  out <- matrix(out, nrow(x), length(assign), dimnames = list(rownames(x), names(assign)))
  attr(out, "constant") <- sum(beta * qx_ph_means(object)[names(beta)])
  out
}

# The columns of the design that each term of the formula makes, as coxph's assign: a list
# named by the term labels.
qx_assign <- function(object) {
  labels <- attr(stats::delete.response(object$terms), "term.labels")
  assign <- object$assign
  if (is.null(assign))
    qx_stop("the fit does not record which columns each term makes; refit it")
  stats::setNames(lapply(seq_along(labels), function(k) which(assign == k)), labels)
}

# "expected" and "survival" at each case's own time: E_i, the expected number of events over
# the case's follow-up (start, stop], and exp(-E_i). For the fit's cases E_i is fitted()
# (an event at a tied time exposed as Efron's rule exposes it); for newdata, which must hold
# the response (and the strata() variables of a stratified fit), the whole baseline increments
# over its follow-up in its stratum, as predict.coxph gives them.
qx_ph_predict_own <- function(object, newdata, type) {
  if (missing(newdata)) {
    out <- fitted.qx_ph(object)
  } else {
    tt <- object$terms
    if (!all(all.vars(tt[[2L]]) %in% names(newdata)))
      qx_stop(sprintf("type = \"%s\" at each case's own time needs the response (%s) in newdata; or give 'times'",
                      type, deparse(tt[[2L]])))
    mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass,
                             xlev = object$xlevels[!grepl("^strata\\(", names(object$xlevels))])
    y <- stats::model.response(mf)
    x <- qx_new_design(object, newdata)
    eta <- qx_ph_fit_eta(object, x) + qx_ph_centred_offset(object, attr(x, "offset"))
    cases <- qx_ph_case_list(object, y, eta, NULL, qx_ph_stratum(object, x))
    out <- stats::setNames(qx_ph_case_expected(object, cases, own = FALSE), rownames(x))
  }
  if (type == "survival") exp(-out) else out
}

# Quantiles at probabilities p of the predicted survival curves of covariate rows x, as
# survival's quantile reads the survfit curves: one row per case, one column per p. Each
# row's curve is that of its own stratum, a step function read at every time of the fit.
qx_ph_quantile <- function(object, x, p) {
  time <- sort(unique(object$baseline$time))
  cumhaz <- t(qx_ph_cumhaz(object, qx_ph_predict_eta(object, x), time, qx_ph_stratum(object, x)))
  curves <- qx_survfit_curves(object$y, time, cumhaz, NULL, NULL)
  q <- stats::quantile(curves, probs = p)$quantile
  matrix(q, nrow(x), length(p), dimnames = list(rownames(x), format(p)))
}

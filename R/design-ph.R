# The covariate rows of a proportional-hazards fit. A large ordinary fit keeps its design's
# columns but not its rows, as coxph keeps no x: the methods that need the rows rebuild them
# from the model frame, found again from the call (qx_with_rows), and those that coxph serves
# from the fit alone (linear predictors, martingale residuals, concordance, the means) read
# what the fit keeps. Relies on model-frame.R, model-access.R and centre-ph.R.

# The fit `fit` (from qx_ph, not time-varying) with the rows of its design dropped when they
# hold more than `most` values (a million, 8 MB: a small fit keeps them, so that its methods
# need no data): x and aliased_x keep their columns and no row, and a model without hidden
# units keeps coxph's centring means.
qx_ph_drop_rows <- function(fit, most = 1e6) {
  if (length(fit$x) <= most) return(fit)
  if (fit$network$hidden == 0L) fit$means <- qx_ph_means(fit)
  fit$x <- fit$x[0L, , drop = FALSE]
  if (!is.null(fit$aliased_x)) fit$aliased_x <- fit$aliased_x[0L, , drop = FALSE]
  fit
}

# TRUE when the fit holds the rows of its design (time-varying fits, fits of the rows of one
# transition, qx_surv and qx_fit fits).
qx_holds_rows <- function(object) NROW(object$x) == NROW(object$y)

# The fit with the rows of its design: as it is when it holds them, otherwise with x and
# aliased_x made again from the model frame of its call, as the fit made them. The data must
# still be where the formula was written and give the fit's rows.
qx_with_rows <- function(object) {
  if (qx_holds_rows(object)) return(object)
  mf <- tryCatch(stats::model.frame(object), error = function(e)
    qx_stop(sprintf("this needs the covariates of the fit's cases, which a fit makes again from its data, but the data cannot be found where the formula was written (%s); give newdata, or refit the model",
                    conditionMessage(e))))
  if (nrow(mf) != NROW(object$y) || !identical(rownames(mf), rownames(object$y)))
    qx_stop(sprintf("the data of the fit have changed since it was fitted (%s rows with the model's variables present, %s when fitted): this needs the covariates of the fit's cases; refit the model",
                    qx_format_count(nrow(mf)), qx_format_count(NROW(object$y))))
  tt <- stats::delete.response(object$terms)
  attr(tt, "intercept") <- 1L
  full <- stats::model.matrix(qx_covariate_terms(tt), mf, contrasts.arg = object$contrasts)
  object$x <- full[, colnames(object$x), drop = FALSE]
  if (!is.null(object$aliased_x))
    object$aliased_x <- full[, colnames(object$aliased_x), drop = FALSE]
  object
}

# The names of the fit's rows (those of its model frame).
qx_row_names <- function(object) {
  if (qx_holds_rows(object)) rownames(object$x) else rownames(object$y)
}

# The outputs of the fit's cases on the scale of the baseline, eta - c (offsets included), from
# the linear predictors it keeps: one column.
qx_ph_kept_eta <- function(object) {
  cbind(object$linear.predictors - qx_ph_centre(object))
}

# The linear predictors of the cases of the kind-1 store `store` (loaded, with the network
# held) at `weights`, offsets included: a model without hidden units in double precision
# from the covariates, x'beta with beta = w / scale on the standardised inputs; a network's
# outputs at the weights shifted by its centre `centre` (which keeps them near 0 in single
# precision), the centre added back in double.
qx_ph_kept_lp <- function(net, weights, centre, store) {
  if (net$hidden > 0L)
    return(qx_ph_outputs(qx_ph_shifted_weights(net, weights, centre), store) + centre)
  skip <- net$kind == "skip"
  beta <- numeric(ncol(store$x))
  beta[net$input[skip]] <- weights[skip] / store$scaling$scale[net$input[skip]]
  bias <- sum(weights[net$output == 1L & net$kind == "bias"])
  eta <- bias - sum(beta * store$scaling$center) + drop(store$x %*% beta)
  if (is.null(store$offset)) eta else eta + store$offset
}

# The outputs eta - c of the cases the fit was fitted to (those of positive weight) without
# their offsets, one column per time point: the mean over them is a network's reference.
qx_ph_fitted_eta <- function(object) {
  if (qx_holds_rows(object)) return(qx_ph_predict_eta(object, qx_fitted_rows(object)))
  eta <- qx_ph_kept_eta(object) - (if (is.null(object$offset)) 0 else object$offset)
  present <- qx_positive_rows(object$case_weights)
  if (is.null(present)) eta else eta[present, , drop = FALSE]
}

# The linear predictors of the fit's own cases as qx_ph_centred_lp gives them for reference
# `reference`, from the kept ones: for a model without hidden units those are
# b + (x - center)'beta + offset (b the output bias, center the standardisation's), so that
# x'beta + offset, and (x - m)'beta + offset for coxph's means m, differ from them by
# constants; a network's are eta - c plus c ("zero") or less their mean over the fitted cases.
qx_ph_own_lp <- function(object, reference) {
  lp <- object$linear.predictors
  net <- object$network
  if (net$hidden == 0L) {
    beta <- coef(object)[colnames(object$x)]
    bias <- sum(object$weights[net$output == 1L & net$kind == "bias"])
    m <- if (reference == "zero") 0 else qx_ph_means(object)[names(beta)]
    return(lp - bias + sum(beta * (object$scaling$center - m)))
  }
  if (reference == "zero") return(lp)
  drop(qx_ph_kept_eta(object)) - colMeans(qx_ph_fitted_eta(object))
}

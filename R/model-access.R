# Access to the parts of a fit that formula-based tools read: its model frame (evaluated again
# from the call, as lm's), its model matrix, and for proportional-hazards fits the cumulative
# baseline hazard (basehaz of survival does not dispatch, hence qx_basehaz). Relies on
# model-frame.R, aliased.R and predict-ph-types.R.

# The model frame of a fit, rebuilt from its call in the environment of its formula, with the
# rows the fit used (a fit keeps no row with missing values).
qx_fit_model_frame <- function(formula, ...) {
  qx_refuse_dots("model.frame", ...)
  object <- formula
  call <- object$call
  keep <- match(c("formula", "data", "subset", "weights"), names(call), 0L)
  mf <- call[c(1L, keep)]
  mf$formula <- stats::formula(object$terms)
  mf$drop.unused.levels <- TRUE
  mf$na.action <- quote(stats::na.omit)
  mf[[1L]] <- quote(stats::model.frame)
  eval(mf, environment(object$terms))
}

#' Model frame, model matrix and baseline hazard of a fit
#'
#' \code{model.frame} rebuilds the model frame of a fit from its call (the data are looked
#' up again where the formula was written), with the rows the fit used. \code{model.matrix}
#' gives the covariates as the fit saw them before standardising, aliased and constant
#' columns included: without an intercept column for \code{qx_ph} (as \code{coxph}'s), with
#' one for \code{qx_surv} and \code{qx_fit} (as \code{survreg}'s and \code{lm}'s).
#' \code{terms} and \code{formula} work through the stored terms.
#'
#' \code{qx_basehaz} is \code{\link[survival]{basehaz}} for proportional-hazards fits: the
#' cumulative hazard \eqn{H_0(t)}{H0(t)} at every distinct time of the fit, for a case at
#' the means (\code{centered = TRUE}: \code{coxph}'s means for a model without hidden units,
#' the mean output of the fit's cases for a network) or with every covariate at 0 (for a
#' network: its output with the output bias at 0), or for the cases of \code{newdata}.
#' As in \code{basehaz}, the reference case carries the (case-weighted) mean offset of the
#' fit whichever \code{centered}, and the means are \code{coxph}'s: case-weighted for a
#' \code{Surv(time, status)} response, plain for \code{Surv(start, stop, event)} rows. The
#' increments are those of the fit's tie rule (Efron's: the sum of the \eqn{d}{d} terms of a
#' time with \eqn{d}{d} events). A stratified fit gives each stratum's times in turn, with a
#' \code{strata} column; with \code{newdata} each row's curve at the times of its own stratum,
#' stacked, \code{strata} naming the row.
#'
#' @param formula,object,fit a fit from \code{\link{qx_ph}}, \code{\link{qx_surv}} or
#'   \code{\link{qx_fit}} (\code{qx_basehaz}: from \code{qx_ph}).
#' @param newdata a data frame of cases, one column of \code{hazard} each.
#' @param centered see Details.
#' @param ... not used; an argument given there stops with a message naming it.
#' @return \code{model.frame}: a data frame; \code{model.matrix}: a matrix with
#'   \code{assign} and \code{contrasts} attributes; \code{qx_basehaz}: a data frame with
#'   \code{hazard} (\code{hazard.1}, \code{hazard.2}, ... for \code{newdata} of several
#'   rows, as \code{basehaz} gives them) and \code{time}, and \code{strata} for a
#'   stratified fit.
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + factor(ph.ecog), data = lung)
#' head(model.frame(fit))
#' head(model.matrix(fit))
#' head(qx_basehaz(fit))
#' @name qx-model-access
NULL

#' @rdname qx-model-access
#' @export
model.frame.qx_ph <- qx_fit_model_frame

#' @rdname qx-model-access
#' @export
model.frame.qx_surv <- qx_fit_model_frame

#' @rdname qx-model-access
#' @export
model.frame.qx_fit <- qx_fit_model_frame

# The design matrix of a fit, with its intercept column when `intercept`.
qx_model_matrix <- function(object, intercept) {
  x <- qx_full_design(object)
  assign <- if (length(object$aliased)) {
    all <- c(object$assign, rep(NA_integer_, ncol(object$aliased_x)))
    names(all) <- c(colnames(object$x), colnames(object$aliased_x))
    unname(all[colnames(x)])
  } else object$assign
  if (intercept) {
    x <- cbind("(Intercept)" = 1, x)
    assign <- c(0L, assign)
  }
  attr(x, "assign") <- assign
  attr(x, "contrasts") <- object$contrasts
  x
}

#' @rdname qx-model-access
#' @export
model.matrix.qx_ph <- function(object, ...) {
  qx_refuse_dots("model.matrix", ...)
  qx_model_matrix(object, FALSE)
}

#' @rdname qx-model-access
#' @export
model.matrix.qx_surv <- function(object, ...) {
  qx_refuse_dots("model.matrix", ...)
  qx_model_matrix(object, TRUE)
}

#' @rdname qx-model-access
#' @export
model.matrix.qx_fit <- function(object, ...) {
  qx_refuse_dots("model.matrix", ...)
  qx_model_matrix(object, TRUE)
}

#' @rdname qx-model-access
#' @export
qx_basehaz <- function(fit, newdata, centered = TRUE) {
  if (!inherits(fit, "qx_ph")) qx_stop("qx_basehaz() needs a fit from qx_ph()")
  centered <- qx_check_flag(centered, "centered")
  base <- fit$baseline
  if (!missing(newdata)) {
    x <- qx_new_design(fit, newdata)
    eta <- qx_ph_predict_eta(fit, x)
    if (!is.null(fit$strata)) return(qx_basehaz_strata_rows(fit, x, eta))
    hazard <- qx_ph_cumhaz(fit, eta, base$time)
    hazard <- if (nrow(x) == 1L) hazard[1L, ] else t(hazard)
    return(data.frame(hazard = hazard, time = base$time))
  }
  if (fit$time_varying)
    qx_stop("a time-varying model has no single baseline; give newdata for the cases wanted")
  # H(t | x, offset) = H0core(t) exp(eta(x) + offset) = H_ref(t) exp(lp_ref(x) + offset -
  # mean offset) for any case x
  # (the shift is the same for every case: a row of zeros serves)
  x <- matrix(0, 1L, ncol(fit$x), dimnames = list(NULL, colnames(fit$x)))
  shift <- qx_ph_predict_eta(fit, x)[1L, 1L] -
    qx_ph_centred_lp(fit, x, if (centered) "sample" else "zero")[1L, 1L] +
    qx_ph_mean_offset(fit)
  out <- data.frame(hazard = base$cumhaz * exp(shift), time = base$time)
  if (!is.null(fit$strata))
    out$strata <- factor(levels(fit$strata)[base$strata], levels = levels(fit$strata))
  out
}

# basehaz's table for the rows of newdata of a stratified fit: each row's cumulative hazard at
# the times of its own stratum, stacked row after row, `strata` naming the row.
qx_basehaz_strata_rows <- function(fit, x, eta) {
  code <- qx_ph_stratum(fit, x)
  base <- fit$baseline
  rows <- lapply(seq_len(nrow(x)), function(k) {
    time <- base$time[base$strata == code[k]]
    data.frame(hazard = qx_ph_cumhaz(fit, eta[k, , drop = FALSE], time, code[k])[1L, ],
               time = time)
  })
  out <- do.call(rbind, rows)
  labels <- if (is.null(rownames(x))) as.character(seq_len(nrow(x))) else rownames(x)
  out$strata <- factor(rep(labels, vapply(rows, nrow, 1L)), levels = labels)
  out
}

qx_formula <- function(x, ...) {
  qx_refuse_dots("formula", ...)
  stats::formula(x$terms)
}

#' @rdname qx-model-access
#' @param x a fit (for \code{formula}).
#' @export
formula.qx_ph <- qx_formula

#' @rdname qx-model-access
#' @export
formula.qx_surv <- qx_formula

#' @rdname qx-model-access
#' @export
formula.qx_fit <- qx_formula

# The small methods of a proportional-hazards network: print, coef, vcov, logLik, nobs and
# concordance. Coefficients are on the original scale without hidden units and the free
# weights with them (fit-ph.R); the log-likelihood is the partial likelihood without the
# decay penalty. The coefficient table and the warnings are shared with summary (summary.R).

#' Methods for proportional-hazards networks
#'
#' \code{coef} and \code{vcov} give, without hidden units, the coefficients of the Cox model
#' on the original scale of the covariates and their covariance (the inverse Hessian of the
#' penalised objective), as \code{coxph} reports them; with hidden units the free weights of
#' the network (on the standardised inputs) and their covariance. The output bias, which
#' cancels from the partial likelihood, is left out. \code{vcov} needs a fit with
#' \code{hessian = TRUE}. \code{logLik} is the log partial likelihood at the fit, without the
#' decay penalty, with \code{df} the number of free weights, so that \code{AIC} and
#' \code{BIC} compare fits of the same data; \code{nobs} is the number of events, as for
#' \code{coxph}.
#'
#' @param object,x a fit from \code{\link{qx_ph}}.
#' @param digits significant digits to print.
#' @param ... not used.
#' @name qx_ph-methods
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex, data = lung)
#' fit
#' coef(fit)
#' sqrt(diag(vcov(fit)))
#' logLik(fit)
#' BIC(fit)
NULL

#' @rdname qx_ph-methods
#' @export
print.qx_ph <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  qx_ph_print_call(x)
  if (x$network$hidden == 0L) {
    table <- qx_ph_coef_table(x)
    print(table[, if (anyNA(table[, "se(coef)"])) 1:2 else seq_len(ncol(table)), drop = FALSE],
          digits = digits)
    cat("\n")
    qx_ph_print_lr(x, digits)
  } else {
    qx_ph_print_network(x, digits)
  }
  invisible(x)
}

#' @rdname qx_ph-methods
#' @export
coef.qx_ph <- function(object, ...) {
  qx_refuse_dots("coef", ...)
  object$coefficients
}

#' @rdname qx_ph-methods
#' @export
vcov.qx_ph <- function(object, ...) {
  qx_refuse_dots("vcov", ...)
  qx_vcov(object)
}

#' @rdname qx_ph-methods
#' @export
logLik.qx_ph <- function(object, ...) {
  structure(object$loglik[2L], df = sum(object$free), nobs = object$nevent,
            class = "logLik")
}

#' @rdname qx_ph-methods
#' @export
nobs.qx_ph <- function(object, ...) object$nevent

#' Concordance of a proportional-hazards network
#'
#' Harrell's concordance between the predicted risk and the observed survival, computed by
#' \code{\link[survival]{concordance}}: a pair is concordant when the case with the higher
#' predicted risk has the earlier event. For a time-varying model each event is compared with
#' the cases still at risk at its time, all with their risk at that time.
#'
#' @param object a fit from \code{\link{qx_ph}}.
#' @param ... not used; an argument given there (such as a second model) stops with a
#'   message naming it.
#' @param newdata a data frame holding the response and the covariates of new cases; by
#'   default the cases of the fit.
#' @return A \code{concordance} object of the survival package.
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
#' concordance(fit)
#' @export
concordance.qx_ph <- function(object, ..., newdata) {
  qx_refuse_dots("concordance", ...)
  cases <- qx_new_cases(object, newdata)
  x <- if (!missing(newdata)) cases$x
       else if (qx_holds_rows(object)) qx_ph_training_design(object)
  y <- cases$y
  eta <- if (is.null(x)) qx_ph_kept_eta(object) else qx_ph_predict_eta(object, x)
  if (object$time_varying && identical(attr(y, "type"), "counting"))
    qx_stop("concordance of a time-varying model is not available for Surv(start, stop, ",
            "event) data")
  result <- if (object$time_varying) {
    split <- qx_ph_split(y[, "time"], y[, "status"], eta, object)
    survival::concordance(survival::Surv(start, stop, event) ~ risk, data = split,
                          reverse = TRUE)
  } else {
    # the fit's own cases carry its case weights and strata, new cases their strata
    risk <- eta[, 1L]
    strata <- if (is.null(x)) object$strata else attr(x, "strata")
    w <- if (missing(newdata)) object$case_weights
    if (is.null(strata)) survival::concordance(y ~ risk, weights = w, reverse = TRUE)
    else survival::concordance(y ~ risk + strata(strata), weights = w, reverse = TRUE)
  }
  result$call <- match.call()
  result
}

# Counting-process rows for the concordance of a time-varying model: each case's follow-up
# cut where the network's time point changes, each piece carrying the risk at that point
# and the index of its case.
# Times are replaced by their ranks so that a piece (start, stop] holds exactly the observed
# times of one time point: a time point applies from its own time on, up to the next.
qx_ph_split <- function(time, status, eta, object) {
  distinct <- sort(unique(time))
  rank <- match(time, distinct)
  slot <- qx_ph_slot(object, distinct)
  first <- tapply(seq_along(distinct), slot, min)
  last <- tapply(seq_along(distinct), slot, max)
  slots <- as.integer(names(first))
  pieces <- expand.grid(case = seq_along(time), k = seq_along(slots))
  pieces <- pieces[first[pieces$k] <= rank[pieces$case], ]
  stop <- pmin(last[pieces$k], rank[pieces$case])
  data.frame(start = first[pieces$k] - 1, stop = stop,
             event = as.integer(status[pieces$case] == 1 & stop == rank[pieces$case]),
             risk = eta[cbind(pieces$case, slots[pieces$k] + 1L)], case = pieces$case)
}

# The call of a proportional-hazards fit and its warnings, as print opens with them.
qx_ph_print_call <- function(x) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  qx_ph_warn(x)
}

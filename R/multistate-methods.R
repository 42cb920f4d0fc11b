# The small methods of a competing-risks or multi-state fit (class "qx_phms"): print and
# summary (a coefficient table per transition without hidden units, as coxph prints its
# multi-state fits; the network's line with them), coef, vcov, logLik and nobs. Relies on
# summary.R's coefficient table and network lines.

#' Methods for multi-state and competing-risks fits
#'
#' A fit of \code{\link{qx_ph}} to a multi-state response (a factor \code{event}) has class
#' \code{"qx_phms"}. Without hidden units \code{coef} gives each transition's coefficients,
#' named as \code{coxph} names them (\code{"age_1:2"}: covariate, from-state, to-state, the
#' states numbered as in \code{fit$states}), and \code{vcov} their covariance: for a robust
#' fit (by default with \code{id}, as in \code{coxph}) the sandwich of the stacked rows'
#' score residuals summed within subjects or \code{cluster()} groups, with the model-based
#' inverse Hessian of the summed partial likelihoods in \code{fit$naive.var}; otherwise the
#' model-based one. With hidden units both are for the free weights (the sandwich needs
#' \code{hessian = TRUE}). The state probabilities' standard errors take the same variance
#' of the weights, as \code{survfit.coxphms} takes \code{vcov}. \code{logLik} is the sum of the
#' transitions' log partial likelihoods, with \code{df} the number of free weights;
#' \code{nobs} the number of events.
#'
#' @param object,x a multi-state fit from \code{\link{qx_ph}}.
#' @param digits significant digits to print.
#' @param ... not used.
#' @name qx_phms-methods
#' @examples
#' mg <- mgus2
#' mg$etime <- ifelse(mg$pstat == 0, mg$futime, mg$ptime)
#' mg$event <- factor(ifelse(mg$pstat == 0, 2 * mg$death, 1), 0:2,
#'                    c("censor", "pcm", "death"))
#' fit <- qx_ph(Surv(etime, event) ~ age + sex, data = mg, id = id)
#' fit
#' coef(fit)
NULL

#' @rdname qx_phms-methods
#' @export
print.qx_phms <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  qx_ph_print_call(x)
  if (x$network$hidden == 0L) {
    table <- qx_ph_coef_table(x)
    shown <- if (anyNA(table[, "se(coef)"])) 1:2 else 1:5
    for (label in x$transition_map$label) {
      rows <- grepl(paste0("_", label, "$"), rownames(table))
      cat(label, "\n")
      part <- table[rows, shown, drop = FALSE]
      rownames(part) <- sub(paste0("_", label, "$"), "", rownames(part))
      print(part, digits = digits)
      cat("\n")
    }
    qx_ms_print_states(x)
    qx_ph_print_lr(x, digits)
  } else {
    qx_ph_print_network(x, digits)
    cat(sprintf("%d transitions, one output each: %s\n", nrow(x$transition_map),
                paste(x$transition_map$label, collapse = ", ")))
    if (!is.null(x$minima))
      cat(sprintf("state probabilities: the mixture of %d minima of the starts, shares %s\n",
                  length(x$minima$share), paste(format(x$minima$share, digits = 2),
                                                collapse = ", ")))
    qx_ms_print_states(x)
  }
  invisible(x)
}

# The states line, as coxph prints it for multi-state fits.
qx_ms_print_states <- function(x) {
  cat(" States: ", paste(seq_along(x$states), x$states, sep = "= ", collapse = ", "),
      "\n\n")
}

#' @rdname qx_phms-methods
#' @export
summary.qx_phms <- function(object, ...) {
  qx_refuse_dots("summary", ...)
  structure(list(fit = object, coefficients = qx_ph_coef_table(object),
                 transitions = object$transitions), class = "summary.qx_phms")
}

#' @rdname qx_phms-methods
#' @export
print.summary.qx_phms <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  print(x$fit, digits = digits)
  cat("Transitions:\n")
  print(x$transitions)
  invisible(x)
}

#' @rdname qx_phms-methods
#' @export
coef.qx_phms <- coef.qx_ph

#' @rdname qx_phms-methods
#' @export
vcov.qx_phms <- vcov.qx_ph

#' @rdname qx_phms-methods
#' @export
logLik.qx_phms <- logLik.qx_ph

#' @rdname qx_phms-methods
#' @export
nobs.qx_phms <- nobs.qx_ph

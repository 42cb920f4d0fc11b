# Contrasts between the predictions of two sets of covariates, row by row: the network's own
# log hazard ratio (or change in survreg's linear predictor), or the difference in survival or
# cumulative hazard at given times, with delta-method limits over the weights both rows share
# (effect-average.R).

#' Contrasts between patients
#'
#' For each row of \code{newdata} against the matching row of \code{reference} (or its
#' single row), the difference of the model's predictions: for \code{type = "lp"} the log
#' hazard ratio \eqn{\eta(x_1) - \eta(x_2)}{eta(x1) - eta(x2)} of \code{qx_ph} (for a
#' network, the patients' own: it depends on both rows, not on one covariate's change
#' alone) or the difference in survreg's linear predictor of \code{qx_surv}, the log of the
#' ratio of the typical event times; for \code{"survival"} and \code{"cumhaz"} the difference
#' at \code{times}. The standard error is the delta method's over the gradient of the
#' difference, which counts the weights both predictions share once (and, for
#' \code{qx_ph}'s survival types, the baseline hazard's variance), so a model without hidden
#' units gives \code{coxph}'s Wald interval of \eqn{(x_1 - x_2)'\beta}{(x1 - x2)' beta}.
#' The limits are symmetric on the scale of the difference; exponentiate those of
#' \code{"lp"} for the hazard ratio. What they do not cover is said in
#' \code{\link{qx_effect}}.
#'
#' @param fit a fit from \code{\link{qx_ph}} or \code{\link{qx_surv}} (or a result of
#'   \code{\link{qx_cv}}: its refit; for an ensemble see
#'   \code{\link{qx_ensemble-methods}}), with its Hessian for
#'   limits (\code{hessian = TRUE}).
#' @param newdata a data frame of patients.
#' @param reference a data frame of one row, or of as many rows as \code{newdata}.
#' @param type \code{"lp"}, \code{"survival"} or \code{"cumhaz"}; for a multi-state fit
#'   \code{"cif"} (a cause's cumulative incidence, competing risks only) or \code{"pstate"}
#'   (a state's probability), differences of the Aalen-Johansen estimates with their
#'   delta-method limits, as in \code{\link{qx_effect}}.
#' @param times the times of the survival types.
#' @param conf.int the level of the limits, or \code{FALSE} for none.
#' @param cause,state the cause of \code{"cif"} (by default the first event state) and the
#'   state of \code{"pstate"}.
#' @return A data frame with one row per contrast (and time): \code{row} (the row name of
#'   \code{newdata}), \code{time} for the survival types, \code{fit}, \code{se.fit},
#'   \code{lower} and \code{upper}.
#' @seealso \code{\link{qx_effect}}
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
#' qx_contrast(fit, newdata = data.frame(age = 70, sex = 1, ph.ecog = 0:2),
#'             reference = data.frame(age = 60, sex = 1, ph.ecog = 0))
#' @export
qx_contrast <- function(fit, newdata, reference,
                        type = c("lp", "survival", "cumhaz", "cif", "pstate"), times = NULL,
                        conf.int = 0.95, cause = NULL, state = NULL) {
  fit <- qx_effect_model(fit)
  type <- match.arg(type)
  qx_ms_effect_type(fit, type, cause, state)
  if (!inherits(fit, "qx_phms") && !inherits(fit, "qx_ensemble")) qx_check_effect_fit(fit)
  if (missing(newdata) || missing(reference))
    qx_stop("give the patients to compare as 'newdata' and those they are compared with as 'reference'")
  for (d in list(newdata, reference))
    if (!is.data.frame(d) || nrow(d) == 0L)
      qx_stop("'newdata' and 'reference' must be data frames with at least one row")
  if (!nrow(reference) %in% c(1L, nrow(newdata)))
    qx_stop(sprintf("'reference' must have one row or as many as 'newdata' (%d), not %d",
                    nrow(newdata), nrow(reference)))
  if (inherits(fit, "qx_phms"))
    return(qx_ms_contrast(fit, newdata, reference, type, times, conf.int, cause, state))
  times <- qx_effect_times(type, times)
  if (inherits(fit, "qx_ensemble"))
    return(qx_ensemble_contrast(fit, newdata, reference, type, times, conf.int))
  limits <- qx_effect_limits(fit, conf.int, "plain", type)
  x1 <- qx_new_design(fit, newdata)
  x2 <- qx_new_design(fit, reference)
  if (anyNA(x1) || anyNA(x2)) qx_stop("'newdata' and 'reference' must hold every covariate")
  rows <- lapply(seq_len(nrow(x1)), function(i) {
    both <- qx_stack_designs(qx_design_rows(x1, i),
                             qx_design_rows(x2, if (nrow(x2) == 1L) 1L else i))
    s <- qx_weighted_sum(fit, both, c(1, -1), type, times, se = limits$se, V = limits$V,
                         parts = limits$parts)
    cbind(row = rownames(newdata)[i],
          qx_effect_frame(times, s$fit, s$se, limits, "lp"))
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

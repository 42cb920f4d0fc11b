# Rows of case weight 0. coxph refuses them; here a row of weight 0 is as if it were absent
# from the fit: from its risk sets, tie counts (Efron's d), baseline hazard, standardisation
# and counts of cases and events. Per-row outputs keep the row: its predictions and expected
# count are those of any case with its covariates, its score and dfbeta residuals are 0.

# The rows of positive weight (logical), or NULL when every row has one (or there are no
# weights).
qx_positive_rows <- function(weights) {
  if (is.null(weights) || all(weights > 0)) return(NULL)
  weights > 0
}

# The rows' weights in the inputs' standardisation: each subject of `id` counts once
# (qx_id_weights) and a row of case weight 0 not at all; NULL when every row counts alike.
qx_standardisation_weights <- function(id, case_weights) {
  w <- qx_id_weights(id)
  present <- qx_positive_rows(case_weights)
  if (is.null(present)) return(w)
  (if (is.null(w)) 1 else w) * present
}

# The risk-set settings (list(weights, offset, strata, ties, entry)) of the rows `keep`;
# strata keep their levels, so that stratum codes stay those of the whole data.
qx_risk_rows <- function(risk, keep) {
  for (part in c("weights", "offset", "strata", "entry"))
    if (!is.null(risk[[part]])) risk[[part]] <- risk[[part]][keep]
  risk
}

# qx_ph_fit on the rows of positive weight `present`, standardised over those rows unless
# `scaling` is given; the linear predictors of the other rows are their network outputs
# (plus offsets) at the fitted weights.
qx_ph_fit_present <- function(present, x, time, status, settings, time_varying, times, init,
                              risk, scaling) {
  if (is.null(scaling)) scaling <- qx_scaling(x[present, , drop = FALSE])
  fit <- qx_ph_fit(x[present, , drop = FALSE], time[present], status[present], settings,
                   time_varying, times, init, qx_risk_rows(risk, present), scaling)
  if (!is.null(fit$linear.predictors)) {
    lp <- double(length(time))
    lp[present] <- fit$linear.predictors
    absent <- qx_ph_fit_eta(fit, x[!present, , drop = FALSE])[, 1L] + qx_ph_net_centre(fit)
    lp[!present] <- absent + if (is.null(risk$offset)) 0 else risk$offset[!present]
    fit$linear.predictors <- lp
  }
  fit
}

# The design rows of the cases a fit was fitted to: those of positive weight.
qx_fitted_rows <- function(object) {
  object <- qx_with_rows(object)
  present <- qx_positive_rows(object$case_weights)
  if (is.null(present)) object$x else object$x[present, , drop = FALSE]
}

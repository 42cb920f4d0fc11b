# Monotone likelihoods: a covariate that orders the events perfectly drives its coefficient to
# infinity, and the fit stops where the likelihood has gone flat. Such a fit is reported as
# coxph reports it ("coefficient may be infinite"), not as a minimiser that stopped early.
# Relies on the Hessian and gradient of a model without hidden units (fit-ph.R).

# The coefficients of a linear proportional-hazards fit still on their way to infinity: with
# the Newton step s = H^-1 g from the fit (g the gradient, H the Hessian of the objective over
# the free weights), those whose step is more than 1% of max(1, |w|) and points away from 0.
# At a finite maximum the step is many orders smaller. The fit gets the names in
# convergence$monotone, coxph's warning as its message, and counts as converged unless the
# minimiser ran into its iteration limit.
qx_check_monotone <- function(fit) {
  if (fit$network$hidden > 0L || fit$time_varying || is.null(fit$hessian)) return(fit)
  free <- fit$free
  step <- tryCatch(solve(fit$hessian[free, free, drop = FALSE], fit$gradient[free]),
                   error = function(e) NULL)
  if (is.null(step) || !all(is.finite(step))) return(fit)
  w <- fit$weights[free]
  away <- abs(step) > 0.01 * pmax(1, abs(w)) & sign(-step) == sign(w)
  if (!any(away)) return(fit)
  names <- names(fit$coefficients)[!is.na(fit$coefficients)][away]
  message <- sprintf("qx_ph: Loglik converged before variable%s %s; coefficient%s may be infinite",
                     if (length(names) > 1L) "s" else "", paste(names, collapse = ", "),
                     if (length(names) > 1L) "s" else "")
  warning(message, call. = FALSE)
  fit$convergence$monotone <- names
  fit$convergence$message <- message
  fit$convergence$converged <- !fit$convergence$limit_reached
  fit
}

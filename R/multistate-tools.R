# Methods of optional packages' generics for multi-state fits, registered on load (zzz.R):
# riskRegression's predictRisk, the cumulative incidence of one cause (the probability of
# its state), so that Score(..., cause = ) scores a network beside CSC and FGR.

# riskRegression::predictRisk for a "qx_phms" fit: the probability of being in state `cause`
# (a state's name, or the number of a level of the event factor, 1 its first event level) by
# each of `times`, one row per row of newdata; with diag, each row at its own time.
qx_predict_risk_ms <- function(object, newdata, times, cause, diag = FALSE, iid = FALSE,
                               average.iid = FALSE, product.limit = FALSE, ...) {
  qx_refuse_dots("predictRisk", ...)
  qx_refuse_risk_options(iid, average.iid, product.limit, " for multi-state fits")
  if (missing(newdata)) qx_stop("give the cases to predict for (newdata = ...)")
  if (!is.numeric(times) || !length(times) || anyNA(times))
    qx_stop("'times' must be a vector of numbers")
  if (diag && length(times) != nrow(newdata))
    qx_stop("diag = TRUE needs one time per row of newdata")
  events <- attr(object$y, "states")
  state <- if (missing(cause)) events[1L]
           else if (is.numeric(cause) && length(cause) == 1L && cause >= 1 &&
                    cause <= length(events)) events[cause]
           else as.character(cause)
  if (length(state) != 1L || !state %in% events)
    qx_stop(sprintf("predictRisk(): cause must be one of the event states %s (or its number)",
                    paste0("'", events, "'", collapse = ", ")))
  at <- if (diag) sort(unique(times)) else times
  p <- unname(qx_ms_predict(object, newdata, "pstate", at)[, , state])
  p <- matrix(p, nrow(newdata), length(at))
  if (diag) p[cbind(seq_len(nrow(p)), match(times, at))] else p
}

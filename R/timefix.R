# coxph's timefix: survival times within rounding error of each other are one time. The rule
# is survival::aeqSurv's, applied in the core from one sorted copy of the times
# (qx_timefix_surv, src/api/surv_times.cpp) instead of R's hash of the distinct times, their
# sort, a search of every time among them and the copies of the times each makes. Relies on
# the survival package for the cases it handles itself (missing or infinite times, intervals
# the rule closes).

# The Surv object `y` with its times made one where aeqSurv makes them one: with u the
# distinct finite times in increasing order, u[k + 1] joins u[k]'s time when
# u[k + 1] - u[k] <= tol or (u[k + 1] - u[k]) / mean(|u|) <= tol, and every time takes the
# first time of its run. The result is identical to survival::aeqSurv(y), `y` itself when
# no two times are joined.
qx_timefix <- function(y, tolerance = sqrt(.Machine$double.eps)) {
  if (!is.double(y)) return(survival::aeqSurv(y, tolerance))
  fixed <- .Call("qx_timefix_surv", y, as.double(tolerance), PACKAGE = "quillex")
  if (is.logical(fixed)) survival::aeqSurv(y) else fixed
}

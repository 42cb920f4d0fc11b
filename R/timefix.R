# coxph's timefix: survival times within rounding error of each other are one time. The rule
# is survival::aeqSurv's, applied in the core from one sorted copy of the times
# (qx_timefix_times, src/api/surv_times.cpp) instead of R's hash of the distinct times, their
# sort and a search of every time among them, each a copy of the times. Relies on the survival
# package for the cases it handles itself (missing or infinite times, intervals the rule
# closes).

# The Surv object `y` with its times made one where aeqSurv makes them one: with u the
# distinct finite times in increasing order, u[k + 1] joins u[k]'s time when
# u[k + 1] - u[k] <= tol or (u[k + 1] - u[k]) / mean(|u|) <= tol, and every time takes the
# first time of its run. The result is identical to survival::aeqSurv(y), `y` itself when
# no two times are joined.
qx_timefix <- function(y, tolerance = sqrt(.Machine$double.eps)) {
  if (!is.double(y)) return(survival::aeqSurv(y, tolerance))
  fixed <- .Call("qx_timefix_times", y, as.double(tolerance), PACKAGE = "quillex")
  if (is.null(fixed)) return(y)
  if (is.logical(fixed)) return(survival::aeqSurv(y))  # missing or infinite times
  m <- unclass(y)
  k <- ncol(m)
  if (k == 3L) {
    ends <- matrix(fixed, ncol = 2L)
    # an interval whose ends become one time: aeqSurv stops with its own message
    if (any(ends[, 1L] == ends[, 2L] & m[, 1L] != m[, 2L])) return(survival::aeqSurv(y))
  }
  m[, seq_len(k - 1L)] <- fixed
  attributes(m) <- attributes(y)
  m
}

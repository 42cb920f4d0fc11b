# coxph's timefix: survival times within rounding error of each other are one time. The rule
# is survival::aeqSurv's, reached here through one sort of the times instead of a hash of
# their distinct values, a second sort and a search of every time among them. Relies on the
# survival package for the cases it handles itself (missing or infinite times, intervals
# that the rule closes).

# The Surv object `y` with its times made one where aeqSurv makes them one: with u the
# distinct finite times in increasing order, u[k + 1] joins u[k]'s time when
# u[k + 1] - u[k] <= tol or (u[k + 1] - u[k]) / mean(|u|) <= tol, and every time takes the
# first time of its run. The result is identical to survival::aeqSurv(y), `y` itself when
# no two times are joined.
qx_timefix <- function(y, tolerance = sqrt(.Machine$double.eps)) {
  m <- unclass(y)
  k <- ncol(m)
  t <- as.vector(m[, -k])
  if (!length(t) || anyNA(t)) return(survival::aeqSurv(y))
  o <- order(t, method = "radix")
  s <- t[o]
  if (!is.finite(s[1L]) || !is.finite(s[length(s)])) return(survival::aeqSurv(y))
  distinct <- c(TRUE, diff(s) != 0)
  u <- s[distinct]
  du <- diff(u)
  joined <- (du <= tolerance) | (du / mean(abs(u)) <= tolerance)
  if (!any(joined)) return(y)
  opens <- c(TRUE, !joined)
  fixed <- numeric(length(t))
  fixed[o] <- u[opens][cumsum(opens)[cumsum(distinct)]]
  if (k == 3L) {
    ends <- matrix(fixed, ncol = 2L)
    # an interval whose ends become one time: aeqSurv stops with its own message
    if (any(ends[, 1L] == ends[, 2L] & m[, 1L] != m[, 2L])) return(survival::aeqSurv(y))
  }
  m[, seq_len(k - 1L)] <- fixed
  attributes(m) <- attributes(y)
  m
}

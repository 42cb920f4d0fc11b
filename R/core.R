# The call into the compiled core: .C by name, the minimiser's console trace captured so that
# a fit knows whether it stopped at its iteration limit, and the two Hessian layouts turned
# into full symmetric matrices. Relies on the core's twenty entry points (inst/include).

# Calls the core entry point `.entry` with the arguments as given (storage modes already set;
# names, if any, name the elements of the returned list).
qx_core <- function(.entry, ...) .C(.entry, ..., PACKAGE = "quillex")

# Evaluates `expr`, a call that runs the core's minimiser with its trace switched on, and
# returns list(value = result of expr, trace = the printed lines, limit_reached). The lines
# reach the console as well when `show` is TRUE. The minimiser closes with either "converged"
# or "stopped after N iterations"; the latter means it ran into its iteration limit.
qx_traced <- function(expr, show = FALSE) {
  lines <- character(0)
  con <- textConnection("lines", open = "w", local = TRUE)
  sink(con, split = show)
  on.exit({ sink(); close(con) })
  value <- force(expr)
  sink(); close(con)
  on.exit()
  list(value = value, trace = lines,
       limit_reached = any(grepl("^stopped after [0-9]+ iterations", lines)))
}

# The proportional-hazards Hessian arrives as W*W doubles holding entry (k, m), m >= k, at
# k*W + m; read column-major that is the lower triangle. Returns the full symmetric matrix.
qx_ph_hessian_matrix <- function(flat, n_weights) {
  h <- matrix(flat, n_weights, n_weights)
  h[upper.tri(h)] <- t(h)[upper.tri(h)]
  h
}

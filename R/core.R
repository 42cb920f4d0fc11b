# The call into the compiled core: .C by name, and the two Hessian layouts turned into full
# symmetric matrices; then what every fit makes of the core's results: its
# convergence record and the covariance of its coefficients. Relies on the core's twenty
# entry points (inst/include).

# Calls the core entry point named by the first argument with the other arguments as given
# (storage modes already set; names, if any, name the elements of the returned list). The name
# passes through `...`, the one form of a name held in a variable that R CMD check's look-up of
# registered routines accepts.
qx_core <- function(...) .C(..., PACKAGE = "quillex")

# The proportional-hazards Hessian arrives as W*W doubles holding entry (k, m), m >= k, at
# k*W + m; read column-major that is the lower triangle. Returns the full symmetric matrix.
qx_ph_hessian_matrix <- function(flat, n_weights) {
  h <- matrix(flat, n_weights, n_weights)
  h[upper.tri(h)] <- t(h)[upper.tri(h)]
  h
}

# The convergence record of a fit: whether it ended at a minimum, judged from the minimiser
# stopping at its iteration limit, the gradient at the returned point (largest
# |g_k| max(1, |p_k|) over the free parameters, relative to max(1, |F|), so that it means the
# same for objectives of either sign and any size) and, when there is one, the Hessian being
# positive definite (`hessian_pd` NA without a Hessian). The minimiser's own progress test
# (qx_minimise: two passes in a row each lowering F by at most 1e-10 (|F| + 1e-10)) is
# relative to |F| as well, so a negative objective ends its fit like a positive one. `caller` opens the message that
# print and summary repeat; `record` (qx_run_record) is kept with the verdict.
qx_convergence <- function(params, gradient, value, limit_reached, hessian_pd, maxit,
                           caller, record = qx_run_record()) {
  scaled <- max(c(0, abs(gradient) * pmax(1, abs(params)))) / max(1, abs(value))
  problems <- c(
    if (limit_reached)
      sprintf("the minimiser stopped at its iteration limit (maxit = %d); increase maxit",
              maxit),
    if (!is.finite(scaled) || scaled > 1e-3)
      sprintf("the gradient at the fit is not small (scaled gradient %.2g): the fit ended away from a minimum; try more restarts or another seed",
              scaled),
    if (isFALSE(hessian_pd))
      "the Hessian at the fit is not positive definite, so there are no standard errors (collinear inputs, or a flat direction of the network)")
  # weights running off to large values explain both of the first two: the objective keeps
  # falling along a direction without a minimum, as networks without decay can
  largest <- max(c(0, abs(params)))
  if (length(problems) && largest > qx_large_weight)
    problems <- c(problems, sprintf("the weights have grown large (largest |w| %.3g), as they do where the objective has no minimum; set decay > 0 (e.g. 0.01)",
                                    largest))
  list(converged = length(problems) == 0L, maxit = maxit, limit_reached = limit_reached,
       scaled_gradient = scaled, hessian_pd = hessian_pd, method = record$method,
       iterations = record$iterations, evaluations = record$evaluations,
       outcome = record$outcome,
       message = if (length(problems))
                   paste0(caller, ": ", paste(problems, collapse = "; ")) else "")
}

# A weight beyond this size (the inputs are standardised) drives a logistic unit flat over
# the data: such a fit has run off towards a limit rather than settled at a minimum.
qx_large_weight <- 30

# The covariance of the coefficients that `jacobian` (rows: the coefficients, named; columns:
# the free parameters) makes of the parameters: J H^-1 J' from the Hessian over the free
# parameters (`free`, a logical mask). NA when that Hessian is not positive definite; `pd`
# records which.
qx_covariance <- function(hessian, free, jacobian) {
  ch <- tryCatch(chol(hessian[free, free, drop = FALSE]), error = function(e) NULL)
  pd <- !is.null(ch) && all(is.finite(ch))
  inverse <- if (pd) chol2inv(ch) else matrix(NA_real_, sum(free), sum(free))
  var <- jacobian %*% inverse %*% t(jacobian)
  dimnames(var) <- list(rownames(jacobian), rownames(jacobian))
  list(var = var, pd = pd)
}

# The covariance of a fit's coefficients, with the reason when it has none.
qx_vcov <- function(object) {
  if (is.null(object$var))
    qx_stop("the fit has no Hessian; refit with hessian = TRUE for vcov()")
  if (isFALSE(object$hessian_pd))
    warning("the Hessian at the fit is not positive definite; the covariance is NA",
            call. = FALSE)
  object$var
}

# Newton steps that finish a fit: the minimisers stop once a pass gains little, which leaves
# the parameters off the minimum by about the square root of that. While the Hessian over the
# free parameters is positive definite, p - H^-1 g is tried and kept when the objective does
# not rise, at most `steps` times. `at` is an evaluation list(params, value, gradient,
# hessian) and `evaluate(p)` makes one at p.
qx_newton <- function(at, free, evaluate, steps = 5L) {
  for (k in seq_len(steps)) {
    ch <- tryCatch(chol(at$hessian[free, free, drop = FALSE]), error = function(e) NULL)
    if (is.null(ch) || !all(is.finite(ch))) break
    step <- backsolve(ch, forwardsolve(t(ch), at$gradient[free]))
    if (!all(is.finite(step))) break
    trial <- at$params
    trial[free] <- trial[free] - step
    next_at <- evaluate(trial)
    if (!is.finite(next_at$value) || next_at$value > at$value) break
    at <- next_at
    if (max(abs(step)) < 1e-10 * max(1, abs(trial[free]))) break
  }
  at
}

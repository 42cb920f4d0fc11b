# The minimiser of the R interface: limited-memory BFGS with a strong-Wolfe line search
# (the core's .Call routine qx_minimise, src/optim/lbfgs.cpp), run on whatever model is
# loaded, and the choice between it and the BFGS minimiser of the .C fits.
#
# Interface, for every family (parametric and proportional hazards of either kind): load the
# network and the training store first (set_tolknet + set_tolktrain, set_phtnet + set_phtrain
# or set_phttrain); then
#   run <- qx_minimise(start, free, maxit, trace = FALSE)
# with `start` the full parameter vector the loaded model takes (weights, then theta for the
# Weibull, log-normal and log-logistic) and `free` a logical (or 0/1) mask of the same length;
# entries not free keep their values exactly. It returns list(params, value, gradient (0 at
# fixed entries), iterations, evaluations, code, limit_reached, message), `value` and
# `gradient` at the returned `params`; `evaluations` counts the calls of the objective (value
# and gradient together). The stores stay loaded; an R error or an interrupt inside the call
# releases the minimiser's work storage and leaves the stores as they were.

# The outcomes of qx_minimise (code + 1 indexes this vector).
qx_minimise_outcomes <- c("converged", "iteration limit", "no lower point along steepest descent",
                          "objective not finite at the start")

# Minimises the loaded model's penalised objective from `start` over the entries marked in
# `free`. `memory` step pairs make the inverse-Hessian approximation (100, as PyTorch's
# L-BFGS keeps: 1.6 kB per parameter). Two passes in a row that each lower the objective f by
# at most reltol (|f| + reltol) end the fit as converged, whatever the sign of f; so does a
# scaled gradient max |g_k| max(1, |p_k|) of at most gradtol max(1, |f|), the
# test of qx_convergence with a thousandth of its tolerance. `trace` prints the minimiser's
# lines as the .C fits print them.
qx_minimise <- function(start, free, maxit, trace = FALSE, memory = 100L, reltol = 1e-10,
                        gradtol = 1e-6) {
  r <- .Call("qx_minimise", as.double(start), as.integer(as.logical(free)),
             as.integer(maxit), as.integer(trace), as.integer(memory), as.double(reltol),
             as.double(gradtol), PACKAGE = "quillex")
  r$limit_reached <- r$code == 1L
  r$message <- qx_minimise_outcomes[r$code + 1L]
  r
}

# The BFGS minimiser of the .C fits on the loaded model from `start` over the entries marked
# in `free`: list(params, value, limit_reached), the last whether it stopped at `maxit`.
# `trace` prints its lines as tolkdovm prints them.
qx_vm_minimise <- function(start, free, maxit, trace = FALSE) {
  .Call("qx_vm_minimise", as.double(start), as.integer(as.logical(free)), as.integer(maxit),
        as.integer(trace), PACKAGE = "quillex")
}

# The decay penalty of the held network at `params` (weights first), as the core adds it to
# the objective.
qx_decay_penalty <- function(params)
  .Call("qx_decay_penalty", as.double(params), PACKAGE = "quillex")

# The minimisers a fitting function offers: "lbfgs" (qx_minimise, the default) and "bfgs" (the
# BFGS minimiser behind tolkdovm, phdoit and phtdoit).
qx_methods <- c("lbfgs", "bfgs")

# What a fit keeps of the run of its best start (in fit$convergence): the minimiser, its
# iterations and objective evaluations, and how it stopped; NA for "bfgs", whose .C call
# reports none of them (`run` NULL).
qx_run_record <- function(run = NULL) {
  if (is.null(run))
    return(list(method = "bfgs", iterations = NA_integer_, evaluations = NA_integer_,
                outcome = NA_character_))
  list(method = "lbfgs", iterations = run$iterations, evaluations = run$evaluations,
       outcome = run$message)
}

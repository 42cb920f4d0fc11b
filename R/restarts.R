# Random starts: starting weights drawn from a recorded seed, each start fitted, the best
# objective kept. The session's random-number state is put back afterwards, so a fit neither
# depends on nor disturbs the user's stream beyond the seed it drew (control.R).

# Evaluates `expr` with the random-number generator seeded by `seed`, then restores the
# generator's state (or its absence) as it was before.
qx_with_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env)
          else rm(".Random.seed", envir = env))
  set.seed(seed)
  expr
}

# Starting weights, one column per start: uniform on (-range, range), drawn from `seed`;
# weights whose entry of `free` is FALSE start at 0 and stay there. `init` (when given)
# replaces the first column; `zero_first` makes the first column all zeros, the usual start
# of a model without hidden units.
qx_starts <- function(n_weights, restarts, seed, free = rep(TRUE, n_weights), init = NULL,
                      zero_first = FALSE, range = 0.5) {
  starts <- qx_with_seed(seed, matrix(stats::runif(n_weights * restarts, -range, range),
                                      n_weights, restarts))
  if (zero_first) starts[, 1L] <- 0
  if (!is.null(init)) starts[, 1L] <- init
  starts[!free, ] <- 0
  starts
}

# Fits every column of `starts` with `fit_one(start)`, which returns a list holding at least
# `value` (the objective, smaller is better). Returns the best of those lists, with the
# objective of every start added as `start_values` and every start's list as `runs`; ties go
# to the earliest start.
qx_best_start <- function(starts, fit_one) {
  fits <- lapply(seq_len(ncol(starts)), function(s) fit_one(starts[, s]))
  values <- vapply(fits, function(f) f$value, numeric(1))
  ok <- which(is.finite(values))
  best <- if (length(ok)) ok[which.min(values[ok])] else 1L
  fit <- fits[[best]]
  fit$start_values <- values
  fit$best_start <- best
  fit$runs <- fits
  fit
}

# The number of starts when none is asked for: one for a model without hidden units, whose
# objective is convex and starts from zero, ten for a network (bench/restarts.R measures how
# often they reach the best minimum found).
qx_default_restarts <- function(hidden) if (hidden == 0L) 1L else 10L

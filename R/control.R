# Validation of the fitting arguments, in one place, as coxph.control does it: every setting
# is checked here before anything reaches the core, and each message names the argument, what
# was wrong with it and what is accepted. The fitting functions call qx_settings() first.

# Stops with a message that does not carry the internal call.
qx_stop <- function(...) stop(..., call. = FALSE)

qx_is_whole <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == round(x)
}

# A whole number from `min` up to the largest integer R holds (2147483647), which the core
# takes as a C int.
qx_check_count <- function(x, name, min = 0) {
  if (!qx_is_whole(x) || x < min)
    qx_stop(sprintf("'%s' must be a whole number of at least %d, not %s", name, min,
                    qx_show(x)))
  if (x > .Machine$integer.max)
    qx_stop(sprintf("'%s' must be a whole number of at most %d (the largest integer), not %s",
                    name, .Machine$integer.max, qx_show(x)))
  as.integer(x)
}

qx_check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    qx_stop(sprintf("'%s' must be TRUE or FALSE, not %s", name, qx_show(x)))
  x
}

qx_check_nonneg <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x < 0)
    qx_stop(sprintf("'%s' must be a single non-negative number, not %s", name, qx_show(x)))
  as.double(x)
}

# The normal range of single precision, in which the core holds its data: nonzero values of
# smaller magnitude than the smallest lose their digits or become 0, larger ones become
# infinite.
qx_single_min <- 2^-126
qx_single_max <- (2 - 2^-23) * 2^127

# Stops unless every nonzero value of x (finite numbers) lies between `min` and `max` in
# magnitude, by default single precision's normal range; `label` names the argument (quoted
# by the caller) and `what` says what to do about it.
qx_check_single <- function(x, label, what, min = qx_single_min, max = qx_single_max) {
  a <- abs(x)
  bad <- a != 0 & (a < min | a > max)
  if (any(bad))
    qx_stop(sprintf("%s must be %s in magnitude (the core holds %s in single precision), not %s; %s",
                    label, if (min > 0) sprintf("0 or between %.3g and %.3g", min, max)
                           else sprintf("at most %.3g", max),
                    if (length(x) > 1L) "them" else "it",
                    if (length(x) == 1L) format(x)
                    else sprintf("%s (%d value%s outside)", format(x[bad][1L]), sum(bad),
                                 if (sum(bad) > 1L) "s" else ""),
                    what))
  invisible(x)
}

# A short rendering of a bad value for the messages above.
qx_show <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1L) return(sprintf("a %s of length %d", class(x)[1L], length(x)))
  if (is.character(x)) sprintf("\"%s\"", x) else format(x)
}

# Checks and normalises the settings shared by the fitting functions. `hessian` NULL takes
# its default: TRUE without hidden units, FALSE with them (the Hessian of a network costs far
# more than its fit). `seed` NULL is drawn from the session's random numbers, so set.seed()
# before a fit makes it reproducible too; the seed actually used is recorded in the fit.
# `method` is the minimiser (minimise.R): "lbfgs" unless one is named.
# Returns a list with the same names, storage modes fixed.
qx_settings <- function(hidden = 0, skip = TRUE, decay = 0, maxit = 500, restarts = NULL,
                        seed = NULL, trace = FALSE, hessian = NULL, method = qx_methods) {
  hidden <- qx_check_count(hidden, "hidden", 0)
  skip <- qx_check_flag(skip, "skip")
  if (hidden == 0L && !skip)
    qx_stop("a network without hidden units needs skip = TRUE: the inputs reach the output ",
            "only through skip connections")
  decay <- qx_check_nonneg(decay, "decay")
  qx_check_single(decay, "'decay'", "a decay of that size holds every weight at 0 anyway",
                  min = 0)
  maxit <- qx_check_count(maxit, "maxit", 1)
  if (is.null(restarts)) restarts <- qx_default_restarts(hidden)
  restarts <- qx_check_count(restarts, "restarts", 1)
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  seed <- qx_check_count(seed, "seed", 0)
  trace <- qx_check_flag(trace, "trace")
  hessian <- if (is.null(hessian)) hidden == 0L else qx_check_flag(hessian, "hessian")
  if (identical(method, qx_methods)) method <- qx_methods[1L]
  method <- qx_check_choice(method, "method", qx_methods)
  list(hidden = hidden, skip = skip, decay = decay, maxit = maxit, restarts = restarts,
       seed = seed, trace = trace, hessian = hessian, method = method)
}

# Checks starting weights given by the user against the number the network has.
qx_check_init <- function(init, n_weights) {
  if (is.null(init)) return(NULL)
  if (!is.numeric(init) || length(init) != n_weights || any(!is.finite(init)))
    qx_stop(sprintf("'init' must hold %d finite starting weights (one per weight of the ",
                    n_weights), "network, in the order of fit$weights), not ", qx_show(init))
  as.double(init)
}

# The time points of a time-varying proportional-hazards fit. `times` is a count (one whole
# number of at least 2: that many quantiles of the event times, fewer when ties coincide) or
# a vector of at least two time points. Returns the sorted distinct time points. No event may
# come before the first point: such an event would have no time point to be at risk at.
qx_check_times <- function(times, event_times) {
  if (!is.numeric(times) || length(times) == 0L || any(!is.finite(times)))
    qx_stop("'times' must be a count of time points or a vector of finite time points")
  if (length(times) == 1L) {
    count <- qx_check_count(times, "times (a count of time points)", 2)
    probs <- seq(0, 1, length.out = count)
    points <- unique(as.double(stats::quantile(event_times, probs, type = 1, names = FALSE)))
    if (length(points) < 2L)
      qx_stop("'times': every event happens at the same time, so the events' quantiles give ",
              "a single time point; a time-varying model needs a grid of at least two, so ",
              "give them as times = c(...) (the first at or before the event time)")
    return(points)
  }
  points <- sort(unique(as.double(times)))
  if (length(points) < 2L) qx_stop("'times' must hold at least two distinct time points")
  if (points[1L] > min(event_times))
    qx_stop(sprintf("the first time point (%s) lies after the earliest event time (%s); ",
                    format(points[1L]), format(min(event_times))),
            "give a time point at or before every event")
  points
}

# One of the strings in `choices`; `name` names the argument in the message.
qx_check_choice <- function(x, name, choices) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices)
    qx_stop(sprintf("'%s' must be one of %s, not %s", name,
                    paste0("\"", choices, "\"", collapse = ", "), qx_show(x)))
  x
}

# Case weights of a model frame: all 1 without a weights argument, otherwise those of
# qx_check_case_weights().
qx_case_weights <- function(mf) {
  w <- stats::model.weights(mf)
  if (is.null(w)) return(rep(1, nrow(mf)))
  qx_check_case_weights(w, nrow(mf))
}

# Checks case weights `w` of n cases: n finite, non-negative numbers, not all zero, each 0 or
# within single precision, where the core holds them, with room for the core's cap of 1000
# times a weight (a term that cannot be evaluated). Returns a double vector.
qx_check_case_weights <- function(w, n) {
  if (!is.numeric(w) || length(w) != n)
    qx_stop(sprintf("'weights' must be numbers, one per row of the data (%d), not %s", n,
                    qx_show(w)))
  if (any(!is.finite(w)))
    qx_stop("'weights' must be finite numbers, one per row of the data")
  if (any(w < 0))
    qx_stop(sprintf("'weights' must not be negative; %d row%s ha%s a negative weight",
                    sum(w < 0), if (sum(w < 0) > 1L) "s" else "",
                    if (sum(w < 0) > 1L) "ve" else "s"))
  if (!any(w > 0)) qx_stop("every case weight is 0; give at least one positive weight")
  qx_check_single(w, "'weights'", "rescale the weights (multiply them all by one number)",
                  max = qx_single_max / 1000)
  as.double(w)
}

# Offsets from model.offset: NULL or n finite numbers.
qx_check_offset <- function(offset, n) {
  if (is.null(offset)) return(NULL)
  if (anyNA(offset) || any(!is.finite(offset)))
    qx_stop("the offset() term holds missing or infinite values; offsets must be finite")
  as.double(offset)
}

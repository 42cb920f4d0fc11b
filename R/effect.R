# Partial-dependence effects of one covariate (or two) of a proportional-hazards or
# parametric fit: the model averaged over the rows of a data set with the covariate set to
# each value of a grid, with delta-method limits (effect-average.R); one curve per row on
# request (individual conditional expectation). Plot and data-frame methods beside.

#' Effects of covariates on a network's predictions
#'
#' The partial-dependence curve of one covariate, or the surface of two: the model's
#' prediction averaged over the rows of \code{data} with \code{term} set to each value of
#' \code{at}, \eqn{\bar f(a) = n^{-1} \sum_i f(x_i[\mathrm{term} = a])}{fbar(a) = mean over
#' i of f(x_i with term = a)}. For \code{type = "lp"} it is relative to the value
#' \code{reference}, \eqn{\bar f(a) - \bar f(\mathrm{ref})}{fbar(a) - fbar(ref)}, so that
#' a model without hidden units gives \eqn{\beta (a - \mathrm{ref})}{beta (a - ref)} and its
#' Wald limits; a network gives its averaged log hazard ratio (\code{qx_ph}) or the average
#' change in survreg's linear predictor, the location of \eqn{\log T}{log T}
#' (\code{qx_surv}). \code{"survival"} and \code{"cumhaz"} average the predicted curves at
#' \code{times}; \code{"median"} is the median of the averaged survival curve.
#'
#' @section Confidence limits:
#' The standard errors come from the delta method through the inverse of the exact Hessian
#' of the penalised objective (as \code{predict(se.fit = TRUE)}): the gradient of an average
#' is the average of the rows' gradients, formed in one pass. Survival-type effects of
#' \code{qx_ph} include the baseline hazard's variance and its covariance with the weights,
#' as \code{survfit.coxph} has them for the linear model. The limits are on the scale of
#' \code{conf.type}: \code{"plain"} (the default for \code{"lp"}) \eqn{f \pm z\,se}{f +- z se};
#' \code{"log"} (the default for the survival types, as \code{survfit.coxph}'s)
#' symmetric for \eqn{\log \bar S}{log Sbar}; \code{"log-log"} for \eqn{\log(-\log \bar
#' S)}{log(-log Sbar)}; the cumulative hazard's are those of \eqn{-\log}{-log} of the
#' survival's. The median's limits are where the survival band crosses one half, as
#' \code{\link[survival]{quantile.survfit}} reads them.
#'
#' The limits treat the data averaged over as fixed and the model as right: they are the
#' weights' uncertainty at the minimum found (for a network with weight decay, the Laplace
#' approximation of the posterior the decay implies). They do not cover the choice of size
#' and decay, other minima of the objective, or the bias that the decay brings: it shrinks
#' effects towards zero and flattens bends, and the limits are centred on the shrunk curve.
#' In simulation (\code{bench/effect_coverage.R}: 500 data sets of 1000 cases, log hazard
#' \eqn{0.8 \sin 2x_1 + 0.5 x_2^2}{0.8 sin(2 x1) + 0.5 x2^2}, 4 hidden units) the 95 \%
#' limits of five partial-dependence differences covered the truth 93.5 \% of the time on
#' average at decay 0.05 (worst point 92.6 \%) and those of five patients' log hazard
#' ratios 92.5 \% (worst 90.8 \%); at decay 0.5 91.5 and 83.7 \% (worst 88.8 and
#' 68.5 \%), and at decay 2, where most fits were the linear model, a third and a twentieth:
#' a heavy decay buys narrow limits around the wrong curve.
#'
#' @section Multi-state and competing-risks fits:
#' For a fit of a multi-state response, \code{type = "cif"} averages the cumulative
#' incidence of \code{cause} (competing risks only) and \code{"pstate"} the probability of
#' \code{state} at \code{times}, the Aalen-Johansen estimates of \code{predict}'s types of
#' the same names. Their standard errors are the delta method's through the variance of the
#' weights (the inverse Hessian, or the sandwich of a robust fit, as
#' \code{\link{survfit.qx_phms}} takes it) and the baseline increments' variance, the
#' derivatives of the average carried back over the estimate's steps; the limits are on the
#' log scale by default (as \code{survfit}'s for state probabilities), or \code{"plain"},
#' within [0, 1]. The output has a \code{time} column, and the state read in its attribute
#' \code{"state"}.
#'
#' @param fit a fit from \code{\link{qx_ph}} or \code{\link{qx_surv}} (or a result of
#'   \code{\link{qx_cv}}: its refit; for an ensemble see
#'   \code{\link{qx_ensemble-methods}}).
#' @param term the name of a covariate of the model (a variable of the data, as in the
#'   formula: \code{"age"} for \code{log(age)}), or two names for a surface.
#' @param at the values of \code{term}: a vector, or for two terms a list or data frame of
#'   two (a list is expanded to all combinations). By default 25 values evenly spaced over
#'   the observed range (15 for each of two), the distinct values of a number that takes at
#'   most ten, or the levels of a factor. Values outside the
#'   range of \code{data} give a warning: the effect there is an extrapolation.
#' @param data the rows to average over; by default those of the fit.
#' @param type \code{"lp"}, \code{"survival"}, \code{"cumhaz"} or \code{"median"}; for a
#'   multi-state fit \code{"cif"} or \code{"pstate"}.
#' @param times the times of \code{"survival"}, \code{"cumhaz"}, \code{"cif"} and
#'   \code{"pstate"}.
#' @param individual \code{TRUE} for one curve per row of \code{data} instead of their
#'   average (individual conditional expectation), identified by the column \code{id}.
#' @param conf.int the level of the limits, or \code{FALSE} for none (a network fitted
#'   without its Hessian has none: refit with \code{hessian = TRUE}).
#' @param conf.type \code{"plain"}, \code{"log"}, \code{"log-log"} or \code{"none"}; see the
#'   section on limits.
#' @param reference for \code{"lp"}: the value of \code{term} (one per term) the effect is
#'   relative to; by default its median in \code{data}, or its first level.
#' @param cause,state for a multi-state or competing-risks fit (see the section on them):
#'   the cause of \code{type = "cif"} (an event state's name or number; by default the
#'   first) and the state of \code{type = "pstate"}.
#' @return A data frame of class \code{"qx_effect"}: a column named after each term holding
#'   \code{at}, \code{id} for individual curves, \code{time} for the survival types, then
#'   \code{fit}, \code{se.fit} (\code{NA} for the median, whose limits come from the
#'   band), \code{lower} and \code{upper}. Its methods are
#'   \code{plot} (base graphics: the curve, its limits as a band, a rug of the data),
#'   \code{as.data.frame} and, when ggplot2 is installed, \code{autoplot}.
#' @details A time-varying network's effect on the log hazard changes over follow-up, so
#'   \code{"lp"} is refused for it; its survival-type effects have values but no limits yet
#'   (nor have those of \code{dist = "hazard"} and \code{"lognormal_scale"}).
#' @seealso \code{\link{qx_contrast}}, \code{\link{qx_importance}}
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
#' e <- qx_effect(fit, "age")
#' head(e)
#' plot(e)
#' net <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung, hidden = 2,
#'              decay = 0.5, seed = 1, hessian = TRUE)
#' qx_effect(net, "sex", type = "survival", times = 365)
#' @export
qx_effect <- function(fit, term, at = NULL, data = NULL,
                      type = c("lp", "survival", "cumhaz", "median", "cif", "pstate"),
                      times = NULL, individual = FALSE, conf.int = 0.95, conf.type = NULL,
                      reference = NULL, cause = NULL, state = NULL) {
  fit <- qx_effect_model(fit)
  type <- match.arg(type)
  qx_ms_effect_type(fit, type, cause, state)
  if (inherits(fit, "qx_phms"))
    return(qx_ms_effect(fit, term, at, data, type, times, individual, conf.int, conf.type,
                        cause, state))
  if (inherits(fit, "qx_ensemble"))
    return(qx_ensemble_effect(fit, term, at, data, type, times, individual, conf.int,
                              conf.type, reference))
  qx_check_effect_fit(fit)
  individual <- qx_check_flag(individual, "individual")
  data <- qx_effect_data(fit, data)
  term <- qx_check_term(fit, term, data)
  grid <- qx_effect_grid(fit, term, at, data)
  limits <- qx_effect_limits(fit, conf.int, conf.type, type)
  times <- qx_effect_times(type, times)
  reference <- if (type == "lp") qx_effect_reference(fit, term, reference, data)
  set <- function(values) qx_effect_design(fit, data, term, values)
  ref_x <- if (type == "lp") set(reference)
  rows <- lapply(seq_len(nrow(grid)), function(g) {
    x <- set(grid[g, , drop = FALSE])
    out <- if (individual) qx_effect_individual(fit, x, ref_x, type, times, limits)
           else qx_effect_average(fit, x, ref_x, type, times, limits)
    cbind(grid[rep(g, nrow(out)), , drop = FALSE], out, row.names = NULL)
  })
  out <- do.call(rbind, rows)
  structure(out, class = c("qx_effect", "data.frame"), term = term, type = type,
            conf.int = limits$level, conf.type = limits$type, reference = reference,
            observed = data[term], individual = individual,
            discrete = vapply(term, qx_is_discrete, logical(1), fit = fit, data = data))
}

# The averaged effect at one value of the grid (design rows x), against ref_x for "lp": a
# data frame of time (survival types), fit, se.fit, lower and upper.
qx_effect_average <- function(fit, x, ref_x, type, times, limits) {
  n <- nrow(x)
  se <- limits$se
  if (type == "lp") {
    both <- qx_stack_designs(x, ref_x)
    s <- qx_weighted_sum(fit, both, c(rep(1 / n, n), rep(-1 / n, n)), "lp", se = se,
                         V = limits$V)
    return(qx_effect_frame(NULL, s$fit, s$se, limits, "lp"))
  }
  if (type == "median") return(qx_effect_median(fit, x, rep(1 / n, n), limits))
  s <- qx_weighted_sum(fit, x, rep(1 / n, n), type, times, se = se, V = limits$V,
                       parts = limits$parts)
  qx_effect_frame(times, s$fit, s$se, limits, type)
}

# One curve per row: the rows' own predictions with their standard errors, all rows at once
# (the median row by row): for "lp" the difference from each row's own reference, with
# gradient J(x) - J(ref); for the survival types predict's values and standard errors.
qx_effect_individual <- function(fit, x, ref_x, type, times, limits) {
  n <- nrow(x)
  ids <- rownames(x)
  if (is.null(ids)) ids <- as.character(seq_len(n))
  if (type == "median") {
    pieces <- lapply(seq_len(n), function(i)
      cbind(id = ids[i], qx_effect_median(fit, qx_design_rows(x, i), 1, limits)))
    return(do.call(rbind, pieces))
  }
  if (type == "lp") {
    qx_check_lp_effect(fit)
    a <- qx_row_predictions(fit, x, limits$derivatives)
    b <- qx_row_predictions(fit, ref_x, limits$derivatives)
    se <- if (limits$derivatives) qx_delta_se(a$gradient - b$gradient, limits$V)
          else if (limits$se) rep(NA_real_, n)
    return(cbind(id = ids, qx_effect_frame(NULL, a$lp - b$lp, se, limits, "lp")))
  }
  H <- qx_row_cumhaz(fit, x, times)
  se <- if (!limits$se) NULL
        else if (!limits$derivatives) H * NA_real_
        else if (inherits(fit, "qx_ph"))
          qx_ph_cumhaz_se(fit, x, times, qx_ph_stratum(fit, x), limits$V, limits$parts)$se
        else qx_surv_predict_se(fit, x, "cumhaz", times, NULL, H)
  value <- if (type == "survival") exp(-H) else H
  if (type == "survival" && !is.null(se)) se <- value * se
  out <- qx_effect_frame(rep(times, each = n), as.vector(value), as.vector(se), limits, type)
  out <- cbind(id = rep(ids, length(times)), out)
  out[order(rep(seq_len(n), length(times))), , drop = FALSE]
}

# The linear predictor of each row (the network's output with offsets for qx_ph, survreg's
# mu = -eta for qx_surv), in double precision, with its gradient rows when `gradient`.
qx_row_predictions <- function(fit, x, gradient) {
  net <- fit$network
  z <- qx_standardise(x, fit$scaling)
  eta <- qx_net_forward(net, fit$weights, z, net$first_linear)$output
  if (inherits(fit, "qx_ph")) {
    if (!is.null(attr(x, "offset"))) eta <- eta + attr(x, "offset")
    return(list(lp = eta, gradient = if (gradient) qx_net_jacobian(net, fit$weights, z)))
  }
  list(lp = -eta, gradient = if (gradient) -qx_surv_gradients(fit, x)$eta)
}

# The cumulative hazards of the rows at `times` (rows x times), as predict gives them.
qx_row_cumhaz <- function(fit, x, times) {
  if (inherits(fit, "qx_surv")) return(qx_surv_curves(fit, x, times, "cumhaz"))
  eta <- if (fit$time_varying) qx_ph_predict_eta(fit, x)
         else matrix(qx_row_predictions(fit, x, FALSE)$lp - qx_ph_centre(fit))
  qx_ph_cumhaz(fit, eta, times, qx_ph_stratum(fit, x))
}

# The median of the survival curve sum_i c_i S(t | x_i) and the limits read off its band:
# the first time at which the curve (or its lower or upper limit) is at most one half. A
# proportional-hazards curve steps at the fit's times; a parametric one is read off 400
# points spaced evenly in log time over the data's times (by linear interpolation).
qx_effect_median <- function(fit, x, c, limits) {
  if (inherits(fit, "qx_ph")) {
    grid <- sort(unique(fit$baseline$time))
  } else {
    time <- qx_surv_table_response(fit)[, "time"]
    range <- range(time[time > 0])
    grid <- exp(seq(log(range[1L] / 2), log(range[2L] * 4), length.out = 400L))
  }
  s <- qx_weighted_sum(fit, x, c, "survival", grid, se = limits$se, V = limits$V,
                       parts = limits$parts)
  qx_median_frame(s$fit, s$se, grid, limits, stepwise = inherits(fit, "qx_ph"))
}

# The median of a survival curve `surv` on `grid` with the limits read off its band (from
# its standard errors `se`): the first time at which the curve (or a limit) is at most one
# half; a stepwise curve steps there, another is linear in log time between the points
# either side of one half.
qx_median_frame <- function(surv, se, grid, limits, stepwise) {
  band <- qx_conf_limits(surv, se / surv, limits$level, limits$type)
  cross <- function(curve) {
    if (is.null(curve)) return(NA_real_)
    below <- which(curve <= 0.5)
    if (!length(below)) return(NA_real_)
    k <- below[1L]
    if (stepwise || k == 1L) return(grid[k])
    w <- (curve[k - 1L] - 0.5) / (curve[k - 1L] - curve[k])
    exp(log(grid[k - 1L]) + w * (log(grid[k]) - log(grid[k - 1L])))
  }
  data.frame(fit = cross(surv), se.fit = NA_real_, lower = cross(band$lower),
             upper = cross(band$upper))
}

# A data frame of fit, se.fit and the limits on the scale of limits$type (and time, when
# `times` is given): "lp" on its own scale; survival through qx_conf_limits (the standard
# error of log S is se(S) / S); the cumulative hazard as -log of the limits of exp(-H).
qx_effect_frame <- function(times, fit, se, limits, type) {
  z <- stats::qnorm(1 - (1 - limits$level) / 2)
  lim <- if (!limits$se || limits$type == "none") list(lower = NA_real_, upper = NA_real_)
         else if (type == "lp") list(lower = fit - z * se, upper = fit + z * se)
         else if (type == "survival") qx_conf_limits(fit, se / fit, limits$level, limits$type)
         else {
           s <- qx_conf_limits(exp(-fit), se, limits$level, limits$type)
           list(lower = -log(s$upper), upper = -log(s$lower))
         }
  out <- data.frame(fit = fit, se.fit = if (limits$se) se else NA_real_,
                    lower = lim$lower, upper = lim$upper)
  if (!is.null(times)) out <- cbind(time = times, out)
  out
}

# The limits asked for: level, scale, whether standard errors are computed, and the
# covariance and baseline parts they share over the grid.
qx_effect_limits <- function(fit, conf.int, conf.type, type) {
  wanted <- !(isFALSE(conf.int) || is.null(conf.int))
  level <- if (wanted) conf.int else 0.95
  if (is.null(conf.type)) conf.type <- if (type == "lp") "plain" else "log"
  conf.type <- qx_check_conf(level, conf.type)
  if (conf.type == "none") wanted <- FALSE
  if (!wanted) return(list(level = level, type = conf.type, se = FALSE, derivatives = FALSE))
  derivatives <- !(isTRUE(fit$time_varying) || isTRUE(fit$dist_type %in% c(5L, 6L)))
  if (!derivatives)
    warning("limits are not available for this model (a time-varying network, the hazard model or a network scale): they are NA",
            call. = FALSE)
  V <- qx_param_vcov(fit)
  parts <- if (derivatives && inherits(fit, "qx_ph") && type != "lp")
             qx_ph_baseline_parts(fit)
  list(level = level, type = conf.type, se = TRUE, derivatives = derivatives, V = V,
       parts = parts)
}

qx_check_effect_fit <- function(fit) {
  if (!inherits(fit, c("qx_ph", "qx_surv")))
    qx_stop("'fit' must be a fit from qx_ph() or qx_surv()")
}

qx_effect_times <- function(type, times) {
  if (!type %in% c("survival", "cumhaz")) {
    if (!is.null(times)) qx_stop(sprintf("'times' applies to the survival types; drop it for type = \"%s\"", type))
    return(NULL)
  }
  if (is.null(times))
    qx_stop(sprintf("give the times at which type = \"%s\" is wanted (times = ...)", type))
  if (!is.numeric(times) || !length(times) || anyNA(times) || any(times < 0))
    qx_stop("'times' must be non-negative numbers")
  as.double(times)
}

# The rows averaged over: `data`, or those of the fit looked up again where its formula was
# written (the rows the fit used).
qx_effect_data <- function(fit, data) {
  if (!is.null(data)) {
    if (!is.data.frame(data) || nrow(data) == 0L)
      qx_stop("'data' must be a data frame with at least one row")
    return(data)
  }
  found <- tryCatch(eval(fit$call$data, environment(fit$terms)), error = function(e) NULL)
  if (!is.data.frame(found))
    qx_stop("the data of the fit cannot be found; give the rows to average over as 'data'")
  rows <- qx_row_names(fit)
  if (!all(rows %in% rownames(found)))
    qx_stop("the data of the fit have changed since it was fitted; give the rows as 'data'")
  found[rows, , drop = FALSE]
}

# The covariates of the model that `term` may name: the variables of its terms but those
# that only define strata.
qx_check_term <- function(fit, term, data) {
  tt <- stats::delete.response(fit$terms)
  labels <- attr(tt, "term.labels")
  strata_vars <- unlist(lapply(labels[grepl("^strata\\(", labels)],
                               function(l) all.vars(str2lang(l))))
  vars <- setdiff(all.vars(qx_covariate_terms(tt)), character(0))
  if (!is.character(term) || !length(term) %in% 1:2 || anyNA(term) || anyDuplicated(term))
    qx_stop("'term' must name one covariate of the model, or two for a surface")
  bad <- setdiff(term, vars)
  if (length(bad))
    qx_stop(sprintf("'term' %s is not a covariate of the model; its covariates are %s%s",
                    paste0("\"", bad, "\"", collapse = ", "),
                    paste0(vars, collapse = ", "),
                    if (any(bad %in% strata_vars)) " (strata() variables define risk sets and have no effect)" else ""))
  absent <- setdiff(term, names(data))
  if (length(absent))
    qx_stop(sprintf("'data' lacks the variable %s", paste0("'", absent, "'", collapse = ", ")))
  term
}

# Whether variable v enters the model as categories: a factor, character or logical column,
# or a number the formula turns into a factor.
qx_is_discrete <- function(fit, v, data) {
  col <- data[[v]]
  if (is.factor(col) || is.character(col) || is.logical(col)) return(TRUE)
  any(vapply(names(fit$xlevels), function(l) v %in% all.vars(str2lang(l)), logical(1)))
}

# The levels of a discrete variable as the fit knows them.
qx_levels <- function(fit, v, data) {
  if (!is.null(fit$xlevels[[v]])) return(fit$xlevels[[v]])
  col <- data[[v]]
  if (is.factor(col)) levels(droplevels(col)) else sort(unique(col[!is.na(col)]))
}

# The grid of `at`: a data frame with one column per term, checked against the data (values
# outside the observed range warn, levels the fit did not see stop).
qx_effect_grid <- function(fit, term, at, data) {
  default <- function(v) {
    if (qx_is_discrete(fit, v, data)) return(qx_levels(fit, v, data))
    distinct <- sort(unique(data[[v]][!is.na(data[[v]])]))
    if (length(distinct) <= 10L) return(distinct)
    r <- range(data[[v]], na.rm = TRUE)
    seq(r[1L], r[2L], length.out = if (length(term) == 1L) 25L else 15L)
  }
  if (is.null(at)) at <- lapply(stats::setNames(term, term), default)
  else if (length(term) == 1L && !is.list(at)) at <- stats::setNames(list(at), term)
  if (!is.list(at) || !all(term %in% names(at)))
    qx_stop(sprintf("'at' must give the values of %s (a list or data frame named by the terms)",
                    paste0("'", term, "'", collapse = " and ")))
  grid <- if (is.data.frame(at)) at[term] else expand.grid(at[term], stringsAsFactors = FALSE,
                                                            KEEP.OUT.ATTRS = FALSE)
  for (v in term) {
    values <- grid[[v]]
    if (qx_is_discrete(fit, v, data)) {
      unseen <- setdiff(as.character(values), as.character(qx_levels(fit, v, data)))
      if (length(unseen))
        qx_stop(sprintf("level%s %s of '%s' %s not in the fit; its levels are %s",
                        if (length(unseen) > 1L) "s" else "",
                        paste0("'", unseen, "'", collapse = ", "), v,
                        if (length(unseen) > 1L) "are" else "is",
                        paste0(qx_levels(fit, v, data), collapse = ", ")))
    } else {
      if (!is.numeric(values) || anyNA(values))
        qx_stop(sprintf("'at' must hold numbers for '%s'", v))
      r <- range(data[[v]], na.rm = TRUE)
      if (any(values < r[1L] | values > r[2L]))
        warning(sprintf("'at' holds values of '%s' outside its range in the data (%s to %s): the effect there is an extrapolation",
                        v, format(r[1L]), format(r[2L])), call. = FALSE)
    }
  }
  grid
}

# The reference of an "lp" effect: one value per term, by default the median of a number
# and the first level of a factor.
qx_effect_reference <- function(fit, term, reference, data) {
  if (is.null(reference))
    reference <- lapply(stats::setNames(term, term), function(v)
      if (qx_is_discrete(fit, v, data)) qx_levels(fit, v, data)[1L]
      else stats::median(data[[v]], na.rm = TRUE))
  if (!is.list(reference)) {
    if (length(reference) != length(term))
      qx_stop(sprintf("'reference' must hold one value per term (%d)", length(term)))
    reference <- stats::setNames(as.list(reference), term)
  }
  if (!all(term %in% names(reference))) qx_stop("'reference' must be named by the terms")
  ref <- as.data.frame(reference[term], stringsAsFactors = FALSE)
  qx_effect_grid(fit, term, ref, data)
}

# A column of n values `value` in the storage of the data's column `like` (a factor keeps
# its levels).
qx_as_column <- function(value, like, n) {
  if (is.factor(like)) return(factor(rep(as.character(value), n), levels = levels(like)))
  if (is.logical(like)) return(rep(as.logical(value), n))
  rep(value, n)
}

# The design rows of `data` with the terms set to `values` (one row of the grid).
qx_effect_design <- function(fit, data, term, values) {
  for (v in term) data[[v]] <- qx_as_column(values[[v]], data[[v]], nrow(data))
  qx_new_design(fit, data)
}

# Two designs from qx_new_design stacked, with their offsets and strata.
qx_stack_designs <- function(a, b) {
  out <- rbind(a, b)
  for (k in c("offset", "strata")) {
    va <- attr(a, k)
    if (!is.null(va)) attr(out, k) <- if (is.factor(va)) unlist(list(va, attr(b, k)))
                                      else c(va, attr(b, k))
  }
  out
}

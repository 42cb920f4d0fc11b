# Predictions of a proportional-hazards network for new cases: log relative risks through
# pred_phnnet/pred_phtnnet, and cumulative hazards and survival from the baseline hazard
# increments, each multiplied by the relative risk at its time point. Relies on fit-ph.R
# (qx_ph_eta, the stored baseline) and model-frame.R (qx_new_design).

#' Predictions from a proportional-hazards network
#'
#' @param object a fit from \code{\link{qx_ph}}.
#' @param newdata a data frame of new cases; by default the cases of the fit. Rows with
#'   missing covariates get \code{NA}. For \code{"expected"}, and for \code{"survival"}
#'   without \code{times}, it must hold the response too.
#' @param type \code{"lp"}: the log relative risk \eqn{\eta(x)}{eta(x)}, centred as
#'   \code{reference} says; \code{"risk"}: \eqn{\exp(\eta)}{exp(eta)};
#'   \code{"expected"}: the expected number of events of each case up to its own time,
#'   \eqn{H(t_i \mid x_i)}{H(t_i | x_i)}; \code{"survival"}: \eqn{\exp\{-H(t \mid
#'   x)\}}{exp(-H(t | x))} at \code{times}, or without \code{times} at each case's own time,
#'   as \code{predict.coxph} gives it; \code{"cumhaz"}: \eqn{H(t \mid x)}{H(t | x)} at
#'   \code{times}; \code{"terms"} (models without hidden units): each term's part of the
#'   centred linear predictor, with the centring constant as attribute \code{"constant"};
#'   \code{"quantile"}: the times at which each case's predicted survival curve (that of
#'   \code{\link{survfit.qx_ph}}) falls to \code{1 - p}, \code{NA} where it does not;
#'   \code{"median"}: the quantile of \code{p = 0.5}.
#' @param times the times at which \code{"survival"} and \code{"cumhaz"} are wanted; for a
#'   time-varying model also those of \code{"lp"} and \code{"risk"}.
#' @param p the probabilities of \code{"quantile"}.
#' @param reference the centring of \code{"lp"}, \code{"risk"} and \code{"terms"}:
#'   \code{"sample"} (or \code{"strata"}, the same without strata) subtracts the means of
#'   the fit, as \code{predict.coxph} does: for a model without hidden units
#'   \eqn{(x - m)^\top\beta}{(x - m)^T beta} with \eqn{m}{m} \code{coxph}'s means (column means,
#'   0 for columns holding only -1, 0 and 1); for a network the mean output over the cases of
#'   the fit. \code{"zero"} gives the uncentred output (\eqn{x^\top\beta}{x^T beta}; for a network its
#'   output with the output bias at 0).
#' @param se.fit \code{TRUE} for standard errors of types \code{"lp"}, \code{"risk"},
#'   \code{"expected"}, \code{"survival"} and \code{"cumhaz"}, and confidence limits of
#'   \code{"quantile"} and \code{"median"}; see the section on uncertainty. The fit must have
#'   its Hessian (\code{hessian = TRUE}, the default without hidden units); a network fit
#'   without one stops with the advice to refit with \code{hessian = TRUE}.
#' @param conf.int,conf.type the level and scale of the limits of \code{"quantile"} and
#'   \code{"median"} with \code{se.fit = TRUE}, as in \code{\link{survfit.qx_ph}}.
#' @param na.action what to do with rows of \code{newdata} that miss a covariate:
#'   \code{na.pass} (the default) predicts \code{NA} for them, \code{na.omit} drops them and
#'   \code{na.exclude} pads their predictions with \code{NA}, as \code{predict.coxph} does.
#' @param ... not used; an argument given there stops with a message naming it.
#' @return For \code{"lp"}, \code{"risk"}, \code{"expected"}, \code{"median"}, and
#'   \code{"survival"} without \code{times}, a vector with one value per case; otherwise a
#'   matrix with one row per case and one column per time (term, probability). With
#'   \code{se.fit = TRUE} a list of \code{fit} (that value) and \code{se.fit} (of the same
#'   shape), as \code{predict.coxph} gives it; for \code{"quantile"} and \code{"median"}
#'   a list of \code{fit}, \code{lower} and \code{upper}, the times at which the limits of
#'   the survival curve cross \code{1 - p}, as survival's \code{quantile.survfit} reads them.
#' @section Uncertainty:
#' Standard errors come from the delta method, \eqn{\mathrm{Var} f(x) = \nabla_w f^\top V
#'   \nabla_w f}{Var f(x) = grad_w f' V grad_w f}, with \eqn{V}{V} the inverse of the exact
#'   Hessian of the penalised objective at the fit over the free weights (the output bias,
#'   held at 0, has none); the gradients come from one backward pass through the network per
#'   case. Without hidden units this is the model-based variance of \code{coxph}, and the
#'   values equal \code{predict.coxph(se.fit = TRUE)}. For a network with weight decay it is
#'   the Laplace approximation of the weights' uncertainty: the posterior of the weights under
#'   the Gaussian prior that the decay implies, approximated by a normal distribution at the
#'   fit; it ignores the other minima a network may have and assumes the model is right.
#'   For the cumulative hazard (and so \code{"expected"} and \code{"survival"}) the variance
#'   adds the baseline hazard's own term and the covariance of the baseline with the weights,
#'   as \code{survfit.coxph} has them (Efron's or Breslow's form, as the fit's ties); the
#'   standard error of survival is \eqn{S}{S} times that of \eqn{H}{H}, as
#'   \code{predict.coxph} gives it. That of the risk is the delta method's,
#'   \eqn{e^\eta}{exp(eta)} times that of \eqn{\eta}{eta} (\code{predict.coxph} scales by
#'   \eqn{e^{\eta/2}}{exp(eta/2)} instead). Where \eqn{V}{V} does not exist (a Hessian that is not
#'   positive definite, a fit that did not converge) the standard errors are \code{NA}, with
#'   a warning. Time-varying models and the own-time types of \code{Surv(start, stop, event)}
#'   responses have none.
#' @details The cumulative hazard is \eqn{H(t \mid x) = \sum_{u \le t} \Delta H_0(u)
#'   \exp\{\eta(x, u)\}}{H(t | x) = sum over u <= t of dH0(u) exp(eta(x, u))}, the sum over
#'   the event times \eqn{u}{u} of the fit, where \eqn{\Delta H_0}{dH0} are the increments
#'   of Breslow's baseline hazard. In an ordinary model \eqn{\eta}{eta} does not depend on
#'   \eqn{u}{u}; in a time-varying model it is the network's output at the last time point
#'   at or before \eqn{u}{u} (before the first time point, at the first).
#' @seealso \code{\link{qx_ph}}, \code{\link{survfit.qx_ph}}
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex, data = lung)
#' predict(fit, newdata = lung[1:4, ], type = "risk")
#' predict(fit, newdata = lung[1:4, ], type = "survival", times = c(100, 300, 500))
#' predict(fit, newdata = lung[1:4, ], type = "expected")
#' predict(fit, newdata = lung[1:4, ], type = "median")
#' head(predict(fit, type = "terms"))
#' @export
predict.qx_ph <- function(object, newdata,
                          type = c("lp", "risk", "expected", "survival", "cumhaz", "terms",
                                   "quantile", "median"),
                          times, p = 0.5, reference = c("strata", "sample", "zero"),
                          se.fit = FALSE, conf.int = 0.95,
                          conf.type = c("log", "log-log", "plain"),
                          na.action = stats::na.pass, ...) {
  qx_refuse_dots("predict", ...)
  if (!missing(newdata) && !identical(na.action, stats::na.pass))
    return(qx_predict_na(object, newdata, na.action, match.call(), parent.frame()))
  type <- match.arg(type)
  reference <- match.arg(reference)
  se.fit <- qx_check_flag(se.fit, "se.fit")
  if (se.fit) {
    if (type == "terms")
      qx_stop("se.fit is not available for type = \"terms\"; use type = \"lp\"")
    qx_ph_check_se(object)
  }
  own_time <- type == "expected" || (type == "survival" && missing(times))
  if (type == "cumhaz" || (type == "survival" && !own_time) ||
      (object$time_varying && type %in% c("lp", "risk"))) {
    if (missing(times))
      qx_stop(sprintf("give the times at which type = \"%s\" is wanted (times = ...)", type))
    if (!is.numeric(times) || length(times) == 0L || anyNA(times))
      qx_stop("'times' must be a vector of numbers")
  }
  if (type == "terms" && (object$network$hidden > 0L || object$time_varying))
    qx_stop("type = \"terms\" needs a model without hidden units, whose predictor is a sum of terms")
  if (type == "quantile" &&
      (!is.numeric(p) || length(p) == 0L || anyNA(p) || any(p <= 0 | p >= 1)))
    qx_stop("'p' must be a vector of probabilities between 0 and 1 (exclusive)")
  if (own_time) {
    out <- qx_ph_predict_own(object, newdata, type)
    if (!se.fit) return(out)
    se <- qx_ph_own_se(object, newdata, type)
    if (type == "survival") se <- se * out
    return(list(fit = out, se.fit = stats::setNames(se, names(out))))
  }
  if (missing(newdata) && type %in% c("lp", "risk") && !se.fit && !qx_holds_rows(object)) {
    out <- stats::setNames(qx_ph_own_lp(object, reference), rownames(object$y))
    if (type == "risk") out <- exp(out)
    return(if (is.null(object$na.action)) out else stats::naresid(object$na.action, out))
  }
  x <- if (missing(newdata)) qx_ph_training_design(object) else qx_new_design(object, newdata)
  if (se.fit && type %in% c("quantile", "median"))
    return(qx_ph_quantile_limits(object, x, if (type == "median") 0.5 else p, conf.int,
                                 match.arg(conf.type), type == "median"))
  labels <- if (!missing(times)) format(times)
  out <- switch(type,
    lp = , risk = {
      e <- qx_ph_centred_lp(object, x, reference)
      e <- if (object$time_varying) e[, qx_ph_slot(object, times) + 1L, drop = FALSE]
           else e[, 1L]
      if (type == "risk") exp(e) else e
    },
    terms = qx_ph_terms(object, x, reference),
    cumhaz = qx_ph_cumhaz(object, qx_ph_predict_eta(object, x), times, qx_ph_stratum(object, x)),
    survival = exp(-qx_ph_cumhaz(object, qx_ph_predict_eta(object, x), times,
                                 qx_ph_stratum(object, x))),
    quantile = , median = {
      q <- qx_ph_quantile(object, x, if (type == "median") 0.5 else p)
      labels <- if (type == "quantile") format(p)
      if (type == "median") q[, 1L] else q
    })
  if (is.matrix(out) && type != "terms") dimnames(out) <- list(rownames(x), labels)
  else if (!is.matrix(out)) names(out) <- rownames(x)
  se <- if (se.fit) qx_ph_predict_se(object, x, type, times, reference, out)
  padded <- missing(newdata) && !is.null(object$na.action)
  pad <- function(v) if (padded) stats::naresid(object$na.action, v) else v
  if (se.fit) list(fit = pad(out), se.fit = pad(se)) else pad(out)
}

# The fit's own design matrix with its offsets and strata attached, as qx_new_design gives
# them for newdata.
qx_ph_training_design <- function(object) {
  x <- qx_with_rows(object)$x
  attr(x, "offset") <- object$offset
  attr(x, "strata") <- object$strata
  x
}

# The stratum code of the fit's baseline (0 without strata) for each row of a design from
# qx_new_design or qx_ph_training_design; a stratum the fit has not seen stops.
qx_ph_stratum <- function(object, x) {
  if (is.null(object$strata)) return(integer(nrow(x)))
  s <- attr(x, "strata")
  if (is.null(s)) qx_stop("newdata must hold the strata() variables of the model")
  code <- match(as.character(s), levels(object$strata))
  unseen <- unique(as.character(s)[is.na(code) & !is.na(s)])
  if (length(unseen))
    qx_stop(sprintf("newdata has strat%s %s not seen in fitting",
                    if (length(unseen) > 1L) "a" else "um",
                    paste0("'", unseen, "'", collapse = ", ")))
  code
}

# The network outputs of covariate rows `x` (original scale) on the scale of the baseline,
# eta - c with c the fit's centre (centre-ph.R): standardised as in the fit, plus the rows'
# offsets (attribute "offset"; 0 without) less the fit's mean offset, one column per time
# point for a time-varying model. Rows with missing values give NA.
qx_ph_predict_eta <- function(object, x) {
  qx_ph_net_eta(object, x) + qx_ph_centred_offset(object, attr(x, "offset"))
}

# The same without offsets: the network's outputs less its part c_net of the centre, which
# keeps them near 0 in the single precision of pred_phnnet.
qx_ph_net_eta <- function(object, x) {
  z <- qx_standardise(x, object$scaling)
  ok <- stats::complete.cases(z)
  points <- NULL
  if (object$time_varying) {
    z <- cbind(z, double(nrow(z)))
    points <- (object$time_points - object$time_scaling$center) / object$time_scaling$scale
  }
  eta <- matrix(NA_real_, nrow(z), if (is.null(points)) 1L else length(points))
  if (any(ok)) {
    net <- object$network
    qx_ph_set_network(net, object$decay)
    on.exit(qx_core("unset_phtnet"))
    eta[ok, ] <- qx_ph_eta(qx_ph_centred_weights(object), z[ok, , drop = FALSE], points)
  }
  eta
}

# The time point (0-based) whose network output applies at each of `times`: the last one at
# or before it, the first for times before the grid.
qx_ph_slot <- function(object, times) {
  pmax(findInterval(times, object$time_points) - 1L, 0L)
}

# Cumulative hazards at `times` (columns) for the cases whose network outputs are the rows
# of `eta` and whose strata codes are `stratum`: H(t) = sum over the event times u <= t of
# the case's stratum of dH0(u) exp(eta[, slot(u)]). The baseline increments are summed per
# time point first, so the cost is rows x time points x times.
qx_ph_cumhaz <- function(object, eta, times, stratum = integer(nrow(eta))) {
  out <- matrix(NA_real_, nrow(eta), length(times))
  for (s in unique(stratum[!is.na(stratum)])) {
    rows <- which(stratum == s)
    out[rows, ] <- qx_ph_stratum_cumhaz(object$baseline[object$baseline$strata == s, ],
                                        eta[rows, , drop = FALSE], times)
  }
  out
}

# The same within one stratum of baseline rows `base`.
qx_ph_stratum_cumhaz <- function(base, eta, times) {
  base <- base[base$hazard > 0, , drop = FALSE]
  slots <- ncol(eta)
  per_slot <- matrix(0, slots, nrow(base))
  per_slot[cbind(base$slot + 1L, seq_len(nrow(base)))] <- base$hazard
  per_slot <- matrix(apply(per_slot, 1L, cumsum), nrow = slots, byrow = TRUE)
  at <- cbind(0, per_slot)[, findInterval(times, base$time) + 1L, drop = FALSE]
  qx_risk_times_cumhaz(eta, at)
}

#' Survival curves from a proportional-hazards network
#'
#' Predicted survival curves for new cases, as a \code{\link[survival]{survfit.object}}, so
#' that \code{plot}, \code{lines}, \code{summary} and \code{print} of the survival package
#' work on them. The first argument is named \code{formula}, as in
#' \code{\link[survival]{survfit.coxph}}.
#'
#' @param formula a fit from \code{\link{qx_ph}}.
#' @param newdata a data frame of cases, one curve each; by default one curve for a case
#'   with every input at its mean in the fit (one per stratum of a stratified fit, and for
#'   newdata of a stratified fit each case's curve is that of its own stratum).
#' @param id for fits of a \code{Surv(start, stop, event)} response: the path each row of
#'   \code{newdata} belongs to (evaluated in \code{newdata}), whose rows give the covariates
#'   over their (start, stop] intervals, as \code{survfit.coxph}'s \code{id}; one curve per
#'   path.
#' @param conf.int the level of the confidence limits of the curves.
#' @param conf.type the scale on which the limits are symmetric: \code{"log"} (the
#'   default, as \code{survfit.coxph}), \code{"log-log"}, \code{"plain"}, or \code{"none"}
#'   for no limits. Without \code{conf.int} and \code{conf.type}, a network fit made without
#'   its Hessian (the default with hidden units) gives curves without limits; asking for them
#'   stops with the advice to refit with \code{hessian = TRUE}.
#' @param ... not used; an argument given there (such as \code{se.fit}) stops with a message
#'   naming it.
#' @return A \code{survfit} object in survival's structure (that of
#'   \code{survfit.coxph}): the curves evaluated at every distinct time of the fit's data, one
#'   column of \code{surv} and \code{cumhaz} per row of \code{newdata} (named by its row
#'   names; a vector for one curve), with the numbers at risk, of events and of censored
#'   cases there; a stratified fit, or one curve per path, stacks the curves stratum after
#'   stratum (or path after path), as \code{survfit.coxph} does. \code{std.err} is the
#'   standard error of the cumulative hazard (as \code{survfit.coxph} keeps it, \code{logse =
#'   TRUE}), and \code{lower} and \code{upper} the limits of survival at level
#'   \code{conf.int} by \code{conf.type}: the delta method with the inverse Hessian of the
#'   fit, the baseline hazard's own variance and its covariance with the weights included, as
#'   in \code{survfit.coxph}; for a network, the Laplace approximation of the weights'
#'   uncertainty under the decay penalty (see \code{\link{predict.qx_ph}}, section
#'   Uncertainty). The curve of a path takes the delta method over all its rows, each row's
#'   baseline term over its own interval (\code{survfit.coxph} takes the weights' term of
#'   the current row alone, so its limits of a path whose covariates change differ).
#'   \code{NA} where there are none (a Hessian that is not positive definite, a fit that did
#'   not converge: with a warning). \code{[} picks curves, \code{quantile} and survminer's
#'   \code{surv_median} give the median with its limits, and \code{plot} and survminer's
#'   \code{ggsurvplot} draw the bands.
#' @seealso \code{\link{qx_ph}}, \code{\link{predict.qx_ph}}
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex, data = lung)
#' curves <- survfit(fit, newdata = data.frame(age = c(50, 70), sex = c(1, 2)))
#' summary(curves, times = c(180, 365))
#' quantile(curves, 0.5)
#' plot(curves, col = 1:2, conf.int = TRUE)
#' @export
survfit.qx_ph <- function(formula, newdata, id, conf.int = 0.95,
                          conf.type = c("log", "log-log", "plain", "none"), ...) {
  qx_refuse_dots("survfit", ...)
  object <- formula
  conf.type <- qx_survfit_conf_type(object, conf.int, conf.type,
                                    missing(conf.int) && missing(conf.type))
  if (!missing(id)) {
    if (missing(newdata)) qx_stop("'id' needs newdata: the (start, stop] rows of each path")
    return(qx_ph_path_survfit(object, newdata, eval(substitute(id), newdata, parent.frame()),
                              conf.int, conf.type))
  }
  if (missing(newdata)) {
    x <- matrix(object$scaling$center, 1L, length(object$scaling$center),
                dimnames = list(NULL, names(object$scaling$center)))
    if (!is.null(object$offset)) attr(x, "offset") <- mean(object$offset)
  } else {
    x <- qx_new_design(object, newdata)
  }
  if (!is.null(object$strata))
    return(qx_ph_strata_survfit(object, x, missing(newdata), conf.int, conf.type))
  time <- object$baseline$time
  if (conf.type != "none") qx_ph_check_se(object)
  r <- if (conf.type != "none") qx_ph_cumhaz_se(object, x, time)
  cumhaz <- if (is.null(r)) t(qx_ph_cumhaz(object, qx_ph_predict_eta(object, x), time))
            else t(r$cumhaz)
  curves <- qx_survfit_curves(object$y, time, cumhaz, rownames(x), match.call())
  if (is.null(r)) curves else qx_survfit_with_limits(curves, t(r$se), conf.int, conf.type)
}

# The curves of a stratified fit, as survfit.coxph gives them: for newdata one curve per row
# in the row's own stratum, otherwise one curve per stratum at the mean inputs; each curve at
# the distinct times of its stratum, stacked stratum after stratum. A row of newdata with a
# missing stratum has no times to be drawn at and gives no curve, as in survfit.coxph.
qx_ph_strata_survfit <- function(object, x, by_stratum, conf.int, conf.type) {
  strata <- levels(object$strata)
  if (by_stratum) {
    offset <- attr(x, "offset")
    x <- x[rep(1L, length(strata)), , drop = FALSE]
    if (!is.null(offset)) attr(x, "offset") <- rep(offset, length(strata))
    code <- seq_along(strata)
    labels <- strata
  } else {
    code <- qx_ph_stratum(object, x)
    labels <- if (is.null(rownames(x))) seq_len(nrow(x)) else rownames(x)
    known <- !is.na(code)
    if (!any(known)) qx_stop("every row of newdata has a missing stratum: there is no curve to draw")
    x <- qx_design_rows(x, known)
    code <- code[known]
    labels <- labels[known]
  }
  if (conf.type != "none") qx_ph_check_se(object)
  curves <- qx_ph_row_curves(object, x, code, conf.int, conf.type)
  qx_survfit_stack(stats::setNames(curves, labels), sys.call(-1L))
}

# The curves of covariate paths, as survfit.coxph gives them with `id`: newdata holds
# (start, stop] rows with the response's start and stop variables, each row's covariates
# applying over its interval; the cumulative hazard of a path at t sums, over its rows r,
# H_r(min(t, stop_r)) - H_r(min(t, start_r)), H_r the row's cumulative hazard. One curve per
# id, at the fit's event times of its stratum within its follow-up, stacked path after path.
qx_ph_path_survfit <- function(object, newdata, id, conf.int, conf.type) {
  response <- attr(object$terms, "variables")[[2L]]
  if (!identical(attr(object$y, "type"), "counting") || length(response) < 4L)
    qx_stop("'id' applies to fits of a Surv(start, stop, event) response")
  start <- eval(response[[2L]], newdata, environment(object$terms))
  stop <- eval(response[[3L]], newdata, environment(object$terms))
  if (length(id) != nrow(newdata) || anyNA(id))
    qx_stop("'id' must give the path of every row of newdata, without missing values")
  if (anyNA(start) || anyNA(stop) || any(start >= stop))
    qx_stop("the (start, stop] rows of newdata need start < stop, without missing values")
  x <- qx_new_design(object, newdata)
  eta <- qx_ph_predict_eta(object, x)
  stratum <- qx_ph_stratum(object, x)
  paths <- unique(id)
  limits <- conf.type != "none"
  V <- if (limits) qx_param_vcov(object)
  parts <- if (limits) qx_ph_baseline_parts(object)
  curves <- lapply(paths, function(p) {
    rows <- which(id == p)
    if (length(unique(stratum[rows])) > 1L)
      qx_stop("each path must stay in one stratum; path ", format(p), " crosses strata")
    base <- object$baseline[object$baseline$strata == stratum[rows[1L]], , drop = FALSE]
    time <- base$time[base$time > min(start[rows]) & base$time <= max(stop[rows])]
    cumhaz <- Reduce(`+`, lapply(rows, function(r) {
      H <- function(at) qx_ph_stratum_cumhaz(base, eta[r, , drop = FALSE], at)[1L, ]
      H(pmin(time, stop[r])) - H(pmin(time, start[r]))
    }), 0)
    in_stratum <- if (is.null(object$strata)) TRUE
                  else object$strata == levels(object$strata)[stratum[rows[1L]]]
    curves <- qx_survfit_curves(object$y[in_stratum, , drop = FALSE], time, matrix(cumhaz),
                                NULL, NULL)
    if (!limits) return(curves)
    se <- qx_ph_path_se(object, qx_design_rows(x, rows), start[rows], stop[rows], time,
                        stratum[rows[1L]], V, parts)
    qx_survfit_with_limits(curves, se, conf.int, conf.type)
  })
  if (length(paths) == 1L) {
    out <- curves[[1L]]
    out$call <- sys.call(-1L)
    return(out)
  }
  qx_survfit_stack(stats::setNames(curves, as.character(paths)), sys.call(-1L))
}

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
#' @param ... not used; an argument given there (such as \code{se.fit}) stops with a message
#'   naming it.
#' @return For \code{"lp"}, \code{"risk"}, \code{"expected"}, \code{"median"}, and
#'   \code{"survival"} without \code{times}, a vector with one value per case; otherwise a
#'   matrix with one row per case and one column per time (term, probability).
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
                          times, p = 0.5, reference = c("strata", "sample", "zero"), ...) {
  qx_refuse_dots("predict", ...)
  type <- match.arg(type)
  reference <- match.arg(reference)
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
  if (own_time) return(qx_ph_predict_own(object, newdata, type))
  x <- if (missing(newdata)) object$x else qx_new_design(object, newdata)
  labels <- if (!missing(times)) format(times)
  out <- switch(type,
    lp = , risk = {
      e <- qx_ph_centred_lp(object, x, reference)
      e <- if (object$time_varying) e[, qx_ph_slot(object, times) + 1L, drop = FALSE]
           else e[, 1L]
      if (type == "risk") exp(e) else e
    },
    terms = qx_ph_terms(object, x, reference),
    cumhaz = qx_ph_cumhaz(object, qx_ph_predict_eta(object, x), times),
    survival = exp(-qx_ph_cumhaz(object, qx_ph_predict_eta(object, x), times)),
    quantile = , median = {
      q <- qx_ph_quantile(object, x, if (type == "median") 0.5 else p)
      labels <- if (type == "quantile") format(p)
      if (type == "median") q[, 1L] else q
    })
  if (is.matrix(out) && type != "terms") dimnames(out) <- list(rownames(x), labels)
  else if (!is.matrix(out)) names(out) <- rownames(x)
  if (missing(newdata) && !is.null(object$na.action)) out <- stats::naresid(object$na.action, out)
  out
}

# The network outputs of covariate rows `x` (original scale): standardised as in the fit,
# one column per time point for a time-varying model. Rows with missing values give NA.
qx_ph_predict_eta <- function(object, x) {
  z <- qx_standardise(x, object$scaling)
  ok <- stats::complete.cases(z)
  points <- NULL
  if (object$time_varying) {
    z <- cbind(z, 0)
    points <- (object$time_points - object$time_scaling$center) / object$time_scaling$scale
  }
  eta <- matrix(NA_real_, nrow(z), if (is.null(points)) 1L else length(points))
  if (any(ok)) {
    net <- object$network
    qx_core("set_phtnet", net$sizes, net$conn_start, net$conn_source, net$first_linear,
            as.single(rep(object$decay, net$n_weights)))
    on.exit(qx_core("unset_phtnet"))
    eta[ok, ] <- qx_ph_eta(object$weights, z[ok, , drop = FALSE], points)
  }
  eta
}

# The time point (0-based) whose network output applies at each of `times`: the last one at
# or before it, the first for times before the grid.
qx_ph_slot <- function(object, times) {
  pmax(findInterval(times, object$time_points) - 1L, 0L)
}

# Cumulative hazards at `times` (columns) for the cases whose network outputs are the rows
# of `eta`: H(t) = sum over event times u <= t of dH0(u) exp(eta[, slot(u)]). The baseline
# increments are summed per time point first, so the cost is rows x time points x times.
qx_ph_cumhaz <- function(object, eta, times) {
  base <- object$baseline[object$baseline$hazard > 0, , drop = FALSE]
  slots <- ncol(eta)
  per_slot <- matrix(0, slots, nrow(base))
  per_slot[cbind(base$slot + 1L, seq_len(nrow(base)))] <- base$hazard
  per_slot <- matrix(apply(per_slot, 1L, cumsum), nrow = slots, byrow = TRUE)
  at <- cbind(0, per_slot)[, findInterval(times, base$time) + 1L, drop = FALSE]
  exp(eta) %*% at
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
#'   with every input at its mean in the fit.
#' @param ... not used; an argument given there (such as \code{conf.int} or
#'   \code{conf.type}) stops with a message naming it.
#' @return A \code{survfit} object in survival's structure (that of
#'   \code{survfit.coxph}): the curves evaluated at every distinct time of the fit's data, one
#'   column of \code{surv} and \code{cumhaz} per row of \code{newdata} (named by its row
#'   names; a vector for one curve), with the numbers at risk, of events and of censored
#'   cases there. The slots of the confidence limits (\code{std.err}, \code{lower},
#'   \code{upper}) are present and \code{NA}: the limits are not computed yet. \code{[}
#'   picks curves, and survminer's \code{ggsurvplot} and \code{surv_median} and broom's
#'   \code{tidy} read it.
#' @seealso \code{\link{qx_ph}}, \code{\link{predict.qx_ph}}
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex, data = lung)
#' curves <- survfit(fit, newdata = data.frame(age = c(50, 70), sex = c(1, 2)))
#' summary(curves, times = c(180, 365))
#' plot(curves, col = 1:2)
#' @export
survfit.qx_ph <- function(formula, newdata, ...) {
  qx_refuse_dots("survfit", ...)
  object <- formula
  if (missing(newdata)) {
    x <- matrix(object$scaling$center, 1L, length(object$scaling$center),
                dimnames = list(NULL, names(object$scaling$center)))
  } else {
    x <- qx_new_design(object, newdata)
  }
  time <- object$baseline$time
  cumhaz <- t(qx_ph_cumhaz(object, qx_ph_predict_eta(object, x), time))
  qx_survfit_curves(object$y, time, cumhaz, rownames(x), match.call())
}

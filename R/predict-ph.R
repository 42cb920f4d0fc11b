# Predictions of a proportional-hazards network for new cases: log relative risks through
# pred_phnnet/pred_phtnnet, and cumulative hazards and survival from the baseline hazard
# increments, each multiplied by the relative risk at its time point. Relies on fit-ph.R
# (qx_ph_eta, the stored baseline) and model-frame.R (qx_new_design).

#' Predictions from a proportional-hazards network
#'
#' @param object a fit from \code{\link{qx_ph}}.
#' @param newdata a data frame of new cases; by default the cases of the fit. Rows with
#'   missing covariates get \code{NA}.
#' @param type \code{"lp"}: the log relative risk \eqn{\eta(x)}{eta(x)} (centred at the
#'   training means of the inputs, as \code{coxph}'s is, when there are no hidden units);
#'   \code{"risk"}: \eqn{\exp(\eta)}{exp(eta)}; \code{"cumhaz"}: the cumulative hazard
#'   \eqn{H(t \mid x)}{H(t | x)}; \code{"survival"}: \eqn{\exp\{-H(t \mid x)\}}{exp(-H(t | x))}.
#' @param times the times at which \code{"survival"} and \code{"cumhaz"} are wanted; for a
#'   time-varying model also those of \code{"lp"} and \code{"risk"}.
#' @param ... not used.
#' @return For \code{"lp"} and \code{"risk"} of an ordinary model a vector with one value
#'   per case; otherwise a matrix with one row per case and one column per time.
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
#' @export
predict.qx_ph <- function(object, newdata, type = c("lp", "risk", "survival", "cumhaz"),
                          times, ...) {
  type <- match.arg(type)
  if (type %in% c("survival", "cumhaz") || object$time_varying) {
    if (missing(times))
      qx_stop(sprintf("give the times at which type = \"%s\" is wanted (times = ...)", type))
    if (!is.numeric(times) || length(times) == 0L || anyNA(times))
      qx_stop("'times' must be a vector of numbers")
  }
  x <- if (missing(newdata)) object$x else qx_new_design(object, newdata)
  eta <- qx_ph_predict_eta(object, x)
  labels <- if (!missing(times)) format(times)
  out <- switch(type,
    lp = , risk = {
      e <- if (object$time_varying) eta[, qx_ph_slot(object, times) + 1L, drop = FALSE]
           else eta[, 1L]
      if (type == "risk") exp(e) else e
    },
    cumhaz = qx_ph_cumhaz(object, eta, times),
    survival = exp(-qx_ph_cumhaz(object, eta, times)))
  if (is.matrix(out)) dimnames(out) <- list(rownames(x), labels)
  else names(out) <- rownames(x)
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
#' @param ... not used.
#' @return A \code{survfit} object with the curves evaluated at every distinct time of the
#'   fit's data, with the numbers at risk, of events and of censored cases there. It carries
#'   no confidence limits.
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

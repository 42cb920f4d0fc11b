# Predictions of a parametric event-time network for new cases: the network's outputs through
# tolknntest (fit-param.R), then survival, cumulative hazard, hazard and quantiles in closed
# form for the exponential, Weibull, log-normal and log-logistic, and by quadrature of its
# hazard for the hazard model (hazard-curves.R). Relies on fit-surv.R, model-frame.R,
# hazard-curves.R and survfit-object.R (qx_survfit_curves).

#' Predictions from a parametric event-time network
#'
#' @param object a fit from \code{\link{qx_surv}}.
#' @param newdata a data frame of new cases; by default the cases of the fit. Rows with
#'   missing covariates get \code{NA}.
#' @param type \code{"lp"} (or \code{"link"}): survreg's linear predictor, the location
#'   \eqn{\mu}{mu} of \eqn{\log T}{log T} (\eqn{-\eta}{-eta}); \code{"response"}:
#'   \eqn{e^\mu}{exp(mu)}, as survreg's; \code{"uquantile"}: the quantiles of
#'   \eqn{\log T}{log T}, the logarithms of \code{"quantile"}; \code{"survival"}, \code{"cumhaz"},
#'   \code{"hazard"}: \eqn{S(t)}{S(t)}, \eqn{H(t) = -\log S(t)}{H(t) = -log S(t)} and the
#'   hazard \eqn{h(t)}{h(t)} at \code{times}; \code{"quantile"}: the times by which a
#'   fraction \code{p} of the cases has had the event, \eqn{S(t) = 1 - p}{S(t) = 1 - p};
#'   \code{"median"}: the quantile of \code{p = 0.5}.
#' @param times the times (non-negative) of \code{"survival"}, \code{"cumhaz"} and
#'   \code{"hazard"}.
#' @param p the probabilities of \code{"quantile"}, between 0 and 1.
#' @param se.fit \code{TRUE} for standard errors by the delta method (see the section on
#'   uncertainty), for the Weibull, log-normal, log-logistic and exponential models. The fit
#'   must have its Hessian (\code{hessian = TRUE}, the default without hidden units).
#' @param na.action what to do with rows of \code{newdata} that miss a covariate:
#'   \code{na.pass} (the default) predicts \code{NA} for them, \code{na.omit} drops them and
#'   \code{na.exclude} pads their predictions with \code{NA}, as \code{predict.coxph} does.
#' @param ... not used; an argument given there stops with a message naming it.
#' @return For \code{"lp"}, \code{"response"}, \code{"median"} and \code{"quantile"} or
#'   \code{"uquantile"} with one \code{p} a vector
#'   with one value per case; otherwise a matrix with one row per case and one column per
#'   time or probability. With \code{se.fit = TRUE} a list of \code{fit} (that value) and
#'   \code{se.fit} (of the same shape), as \code{predict.survreg} gives it.
#' @section Uncertainty:
#' Standard errors come from the delta method, \eqn{\mathrm{Var} f(x) = \nabla_p f^\top V
#'   \nabla_p f}{Var f(x) = grad_p f' V grad_p f}, over the parameters \eqn{p}{p} (the weights
#'   and \eqn{\theta = -\log\sigma}{theta = -log(sigma)}), with \eqn{V}{V} the inverse of the
#'   exact Hessian of the penalised objective at the fit; the gradients come from one
#'   backward pass through the network per case. Without hidden units this is survreg's
#'   covariance and the values equal \code{predict.survreg(se.fit = TRUE)}; for a network
#'   with weight decay it is the Laplace approximation of the weights' uncertainty, the
#'   posterior under the Gaussian prior the decay implies approximated by a normal at the
#'   fit (one minimum, the model assumed right). The standard errors of quantiles and of
#'   \code{"response"} are on the time scale (\eqn{t_p}{t_p} times that of \eqn{\log
#'   t_p}{log t_p}), those of \code{"survival"} \eqn{S}{S} times that of \eqn{H}{H} and those
#'   of \code{"hazard"} \eqn{h}{h} times that of \eqn{\log h}{log h}. Where \eqn{V}{V} does not
#'   exist (a Hessian that is not positive definite, a fit that did not converge) they are
#'   \code{NA}, with a warning. The hazard model and the log-normal with a network scale have
#'   none yet.
#' @details For \code{dist = "hazard"} the hazard is the network's at \eqn{t}{t} and the
#'   cumulative hazard its integral over \eqn{(0, t]}{(0, t]}, by five-point Gauss-Legendre
#'   quadrature on fixed panels (steps of 1/16 of the time scale of the fit up to four times
#'   it, then doubling) cut at the requested times, with the network evaluated in double
#'   precision: it never decreases in \eqn{t}{t}, so survival never rises and stays in
#'   \eqn{[0, 1]}{[0, 1]} however far \eqn{t}{t} lies from the data. Within the data it
#'   agrees with the fit's sum over its time grid (\code{grid} points over
#'   \eqn{(0, t]}{(0, t]}) up to that sum's discretisation error. That model has neither a
#'   linear predictor of \eqn{\log T}{log T} nor quantiles in closed form, so \code{"lp"},
#'   \code{"response"}, the quantiles and \code{"median"} are not available for it. For
#'   models without hidden units the location comes from the coefficients in double
#'   precision, as survreg's; other models' values come from the network in single
#'   precision. At \eqn{t = 0} the hazard is its limit: 0
#'   for the log-normal models, and for the Weibull and log-logistic 0, \eqn{e^\eta}{exp(eta)}
#'   or \code{Inf} as the shape \eqn{1/\sigma}{1/sigma} is above, at or below 1.
#' @seealso \code{\link{qx_surv}}, \code{\link{survfit.qx_surv}}
#' @examples
#' fit <- qx_surv(Surv(time, status) ~ age + sex, data = lung, dist = "weibull")
#' new <- data.frame(age = c(50, 70), sex = c(1, 2))
#' predict(fit, newdata = new, type = "survival", times = c(180, 365))
#' predict(fit, newdata = new, type = "quantile", p = c(0.25, 0.5))
#' @export
predict.qx_surv <- function(object, newdata,
                            type = c("lp", "link", "response", "survival", "cumhaz", "hazard",
                                     "quantile", "uquantile", "median"),
                            times, p = c(0.1, 0.9), se.fit = FALSE,
                            na.action = stats::na.pass, ...) {
  qx_refuse_dots("predict", ...)
  if (!missing(newdata) && !identical(na.action, stats::na.pass))
    return(qx_predict_na(object, newdata, na.action, match.call(), parent.frame()))
  type <- match.arg(type)
  if (type == "link") type <- "lp"
  se.fit <- qx_check_flag(se.fit, "se.fit")
  if (object$dist_type == 5L &&
      type %in% c("lp", "response", "quantile", "uquantile", "median"))
    qx_stop(sprintf("type = \"%s\" is not available for dist = \"hazard\"; use type = \"survival\", \"cumhaz\" or \"hazard\"",
                    type))
  if (type %in% c("survival", "cumhaz", "hazard")) {
    if (missing(times))
      qx_stop(sprintf("give the times at which type = \"%s\" is wanted (times = ...)", type))
    if (!is.numeric(times) || length(times) == 0L || any(!is.finite(times)) ||
        any(times < 0))
      qx_stop("'times' must be a vector of non-negative numbers")
  }
  if (type %in% c("quantile", "uquantile") &&
      (!is.numeric(p) || length(p) == 0L || anyNA(p) || any(p <= 0 | p >= 1)))
    qx_stop("'p' must be a vector of probabilities between 0 and 1 (exclusive)")
  x <- if (missing(newdata)) object$x else qx_new_design(object, newdata)
  out <- switch(type,
    lp = qx_surv_mu(object, x),
    response = exp(qx_surv_mu(object, x)),
    survival = exp(-qx_surv_curves(object, x, times, "cumhaz")),
    cumhaz = qx_surv_curves(object, x, times, "cumhaz"),
    hazard = qx_surv_curves(object, x, times, "hazard"),
    quantile = qx_surv_quantile(object, x, p),
    uquantile = log(qx_surv_quantile(object, x, p)),
    median = qx_surv_quantile(object, x, 0.5))
  labels <- switch(type, survival = , cumhaz = , hazard = format(times),
                   quantile = , uquantile = format(p), NULL)
  if (type %in% c("quantile", "uquantile", "median") && ncol(out) == 1L) out <- out[, 1L]
  if (is.matrix(out)) dimnames(out) <- list(rownames(x), labels)
  else names(out) <- rownames(x)
  se <- if (se.fit) qx_surv_predict_se(object, x, type, times, p, out)
  padded <- missing(newdata) && !is.null(object$na.action)
  pad <- function(v) if (padded) stats::naresid(object$na.action, v) else v
  if (se.fit) list(fit = pad(out), se.fit = pad(se)) else pad(out)
}

# The network inputs of covariate rows `x` (original scale): standardised as in the fit.
# Returns them with a flag of the complete rows.
qx_surv_inputs <- function(object, x) {
  z <- qx_standardise(x, object$scaling)
  list(z = z, ok = stats::complete.cases(z))
}

# Per case the location eta and the log inverse scale s of the distribution: s is theta for
# the Weibull, log-normal and log-logistic, 0 for the exponential, the second output over the
# scale divisor for the log-normal with a network scale (with strata, the theta of the row's
# stratum). NA for incomplete rows.
qx_surv_location <- function(object, x) {
  inputs <- qx_surv_inputs(object, x)
  n <- nrow(x)
  eta <- s <- rep(NA_real_, n)
  if (any(inputs$ok)) {
    out <- qx_param_predict(object$model, object$weights,
                            inputs$z[inputs$ok, , drop = FALSE])$output
    eta[inputs$ok] <- out[, 1L]
    s[inputs$ok] <- switch(as.character(object$dist_type), "1" = 0,
                           "6" = out[, 2L] / object$model$scale_divisor,
                           if (length(object$theta) > 1L)
                             object$theta[qx_surv_row_stratum(object, x)[inputs$ok]]
                           else object$theta)
  }
  list(eta = eta, s = s)
}

# Cumulative hazards ("cumhaz") or hazards ("hazard") of the rows of `x` at `times`, one
# column per time; with `paired`, one column holding each row at its own time (`times` one
# per row). With r = log t + eta and z = e^s r:
#   exponential  H = e^eta t,         h = e^eta
#   Weibull      H = e^z,             h = e^s e^z / t
#   log-logistic H = log(1 + e^z),    h = e^s / t / (1 + e^-z)
#   log-normal   H = -log(1 - Phi(z)), h = e^s phi(z) / (1 - Phi(z)) / t
# At t = 0 the hazard is its limit (hazard-curves.R); the hazard model's curves come from
# there too, except that each case at its own time (paired, for the per-case likelihood)
# takes the fit's grid sum, the likelihood the fit maximises. `loc` may carry locations
# computed elsewhere (in double precision, for derivatives).
qx_surv_curves <- function(object, x, times, what, paired = FALSE,
                           loc = qx_surv_location(object, x)) {
  if (object$dist_type == 5L && paired) return(qx_surv_grid_curves(object, x, times, what))
  if (object$dist_type == 5L) return(qx_surv_hazard_curves(object, x, times, what))
  n <- nrow(x)
  m <- if (paired) 1L else length(times)
  r <- if (paired) matrix(loc$eta + log(times)) else outer(loc$eta, log(times), "+")
  es <- exp(loc$s)
  z <- es * r
  tt <- if (paired) matrix(times) else matrix(rep(times, each = n), n, m)
  if (what == "cumhaz") {
    switch(as.character(object$dist_type),
      "1" = exp(loc$eta) * tt,
      "4" = exp(z),
      "2" = pmax(z, 0) + log1p(exp(-abs(z))),
      -stats::pnorm(z, lower.tail = FALSE, log.p = TRUE))
  } else {
    h <- switch(as.character(object$dist_type),
      "1" = matrix(exp(loc$eta), n, m),
      "4" = es * exp(z) / tt,
      "2" = es * stats::plogis(z) / tt,
      es * exp(stats::dnorm(z, log = TRUE) -
                 stats::pnorm(z, lower.tail = FALSE, log.p = TRUE)) / tt)
    at_zero <- tt == 0
    h[at_zero] <- qx_surv_hazard_at_zero(object$dist_type, loc$eta, loc$s)[row(h)[at_zero]]
    h
  }
}

# The hazard model's cumulative hazard (the core's grid sum) or hazard of each row of `x` at
# its own time, one column.
qx_surv_grid_curves <- function(object, x, times, what) {
  inputs <- qx_surv_inputs(object, x)
  out <- matrix(NA_real_, nrow(x), 1L)
  rows <- which(inputs$ok)
  if (length(rows)) {
    pairs <- cbind(inputs$z[rows, , drop = FALSE], times[rows] / object$time_scale)
    pred <- qx_param_predict(object$model, object$weights, pairs, hazard = TRUE)
    out[rows, ] <- if (what == "cumhaz") pred$hazard
                   else exp(pred$output[, 1L]) / object$time_scale
  }
  out
}

# Quantiles of the event time of the rows of `x` at probabilities `p`, one column each:
# log t = q(p) / e^s + mu with q(p) = log(-log(1 - p)) for the exponential and Weibull,
# qlogis(p) for the log-logistic and qnorm(p) for the log-normal.
qx_surv_quantile <- function(object, x, p) {
  loc <- qx_surv_location(object, x)
  mu <- qx_surv_mu(object, x)
  exp(outer(exp(-loc$s), qx_surv_standard_quantile(object$dist_type, p)) + mu)
}

#' Survival curves from a parametric event-time network
#'
#' Predicted survival curves for new cases as a \code{\link[survival]{survfit.object}}, so
#' that \code{plot}, \code{lines}, \code{summary} and \code{print} of the survival package
#' work on them. The first argument is named \code{formula}, as survfit methods have it.
#'
#' @param formula a fit from \code{\link{qx_surv}}.
#' @param newdata a data frame of cases, one curve each; by default one curve for a case
#'   with every input at its mean in the fit.
#' @param conf.int,conf.type the level of the confidence limits and the scale on which they
#'   are symmetric, as in \code{\link{survfit.qx_ph}}: \code{"log"} (default),
#'   \code{"log-log"}, \code{"plain"} or \code{"none"}. Without them, a fit made without
#'   its Hessian (a network, by default), the hazard model and the log-normal with a network
#'   scale give curves without limits; asking for them there stops.
#' @param ... not used; an argument given there (such as \code{se.fit}) stops with a message
#'   naming it.
#' @return A \code{survfit} object in survival's structure (that of
#'   \code{survfit.coxph}): the curves evaluated at every distinct time of the fit's data (for
#'   left- and interval-censored data, every distinct upper end, where the counts place each
#'   event), one
#'   column of \code{surv} and \code{cumhaz} per row of \code{newdata} (named by its row
#'   names; a vector for one curve), with the numbers at risk, of events and of censored
#'   cases there. \code{std.err} is the standard error of the cumulative hazard and
#'   \code{lower}, \code{upper} the limits of survival, by the delta method of
#'   \code{\link{predict.qx_surv}} (section Uncertainty). \code{[} picks curves,
#'   \code{quantile} gives the median with its limits, \code{plot} and survminer's
#'   \code{ggsurvplot} draw the bands, and broom's \code{tidy} reads it.
#' @seealso \code{\link{qx_surv}}, \code{\link{predict.qx_surv}}
#' @examples
#' fit <- qx_surv(Surv(time, status) ~ age + sex, data = lung, dist = "lognormal")
#' curves <- survfit(fit, newdata = data.frame(age = c(50, 70), sex = c(1, 2)))
#' summary(curves, times = c(180, 365))
#' plot(curves, col = 1:2, conf.int = TRUE)
#' @export
survfit.qx_surv <- function(formula, newdata, conf.int = 0.95,
                            conf.type = c("log", "log-log", "plain", "none"), ...) {
  qx_refuse_dots("survfit", ...)
  object <- formula
  defaults <- missing(conf.int) && missing(conf.type)
  conf.type <- qx_survfit_conf_type(object, conf.int, conf.type, defaults)
  if (defaults && object$dist_type %in% c(5L, 6L)) conf.type <- "none"
  x <- if (missing(newdata))
    matrix(object$scaling$center, 1L, length(object$scaling$center),
           dimnames = list(NULL, names(object$scaling$center)))
  else qx_new_design(object, newdata)
  y <- qx_surv_table_response(object)
  time <- sort(unique(y[, "time"]))
  cumhaz <- qx_surv_curves(object, x, time, "cumhaz")
  curves <- qx_survfit_curves(y, time, t(cumhaz), rownames(x), match.call())
  if (conf.type == "none") return(curves)
  se <- qx_surv_predict_se(object, x, "cumhaz", time, NULL, cumhaz)
  qx_survfit_with_limits(curves, t(se), conf.int, conf.type)
}

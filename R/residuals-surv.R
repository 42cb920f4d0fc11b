# Residuals and fitted values of parametric event-time fits, as residuals.survreg defines
# them, from each case's location and scale: y = log t, mu = survreg's linear predictor
# (-eta) and sigma = the scale, through the densities of survival's survreg.distributions.
# Relies on predict-surv.R (qx_surv_location) and residuals-ph.R (qx_naresid).

# survreg's distribution of log T for each of ours (the exponential is the extreme-value
# distribution with sigma = 1).
qx_surv_survreg_dist <- c(exponential = "extreme", weibull = "extreme", lognormal = "gaussian",
                          loglogistic = "logistic", lognormal_scale = "gaussian")

#' Residuals of a parametric event-time network
#'
#' The residuals of \code{\link[survival]{residuals.survreg}} for the cases of the fit, with
#' \eqn{\mu_i}{mu_i} the location of \eqn{\log T}{log T} (survreg's linear predictor, the
#' negative of the network's output) and \eqn{\sigma_i}{sigma_i} the scale:
#' \code{"response"} is \eqn{t_i - e^{\mu_i}}{t_i - exp(mu_i)}; \code{"working"}
#' \eqn{-g'_i/g''_i}{-g'_i / g''_i}, with \eqn{g_i}{g_i} the case's log-likelihood as a
#' function of \eqn{\mu_i}{mu_i}; \code{"deviance"} the signed square root of twice the gap
#' between the case's log-likelihood and its largest value over \eqn{\mu_i}{mu_i}.
#' \code{fitted} gives \eqn{e^{\mu_i}}{exp(mu_i)}, as \code{predict(type = "response")}.
#' With \code{na.action = na.exclude} both are padded with \code{NA} for the rows left out.
#' \code{dist = "hazard"} has no location of \eqn{\log T}{log T} and so none of these.
#'
#' @param object a fit from \code{\link{qx_surv}}.
#' @param type \code{"response"}, \code{"deviance"} or \code{"working"}.
#' @param ... not used; an argument given there stops with a message naming it.
#' @return A vector with one value per case.
#' @seealso \code{\link[survival]{residuals.survreg}}
#' @examples
#' fit <- qx_surv(Surv(time, status) ~ age + sex, data = lung, dist = "weibull")
#' summary(residuals(fit, type = "deviance"))
#' head(fitted(fit))
#' @export
residuals.qx_surv <- function(object, type = c("response", "deviance", "working"), ...) {
  qx_refuse_dots("residuals", ...)
  type <- match.arg(type)
  cases <- qx_surv_cases(object, "residuals")
  dd <- survival::survreg.distributions[[qx_surv_survreg_dist[[object$dist]]]]
  y <- cases$y
  saturated <- dd$deviance(y, cases$sigma, NULL)
  rr <- if (type == "response" && ncol(y) == 3L) exp(saturated$center) - exp(cases$mu)
        else if (type == "response") cases$time - exp(cases$mu)
        else if (ncol(y) == 3L) qx_surv_bounded_deriv(dd, y, cases$mu, cases$sigma, saturated, type)
        else qx_surv_deriv(dd, y, cases$mu, cases$sigma, saturated, type)
  qx_naresid(object, stats::setNames(rr, rownames(object$x)))
}

#' @rdname residuals.qx_surv
#' @export
fitted.qx_surv <- function(object, ...) {
  qx_refuse_dots("fitted", ...)
  cases <- qx_surv_cases(object, "fitted")
  qx_naresid(object, stats::setNames(exp(cases$mu), rownames(object$x)))
}

# The fit's cases with their location mu and scale sigma of log T; for survreg's linear
# models in double precision from the coefficients, for networks from the core. `y` is the
# response on the log scale as survreg's distributions read it: (log t, status) of
# right-censored times, or (log of the lower or only end, log of the upper end, survival's
# interval code: 0 right, 1 exact, 2 left, 3 interval) of a fit with event bounds.
qx_surv_cases <- function(object, what) {
  if (object$dist_type == 5L)
    qx_stop(sprintf("%s() is not available for dist = \"hazard\": the model has no location of log T; use predict(type = \"survival\")",
                    what))
  cases <- list(mu = qx_surv_mu(object, object$x),
                sigma = exp(-qx_surv_location(object, object$x)$s))
  b <- object$bounds
  if (is.null(b)) {
    cases$time <- object$y[, "time"]
    cases$status <- object$y[, "status"]
    cases$y <- cbind(log(cases$time), cases$status)
  } else {
    cases$y <- cbind(b$lo, b$lo + b$gap, match(b$kind, qx_bound_kinds) - 1L)
  }
  cases
}

# survreg's linear predictor of covariate rows x: the intercept and slopes times x for a
# linear model of one location, otherwise -eta of the network.
qx_surv_mu <- function(object, x) {
  if (object$network$hidden > 0L || object$dist_type == 6L)
    return(-qx_surv_location(object, x)$eta)
  beta <- object$coefficients[c("(Intercept)", colnames(object$x))]
  drop(cbind(1, x) %*% beta)
}

# Working or deviance residuals of right-censored log times y = (log t, status) at locations
# mu and scales sigma. With z = (log t - mu)/sigma and the density columns of dd (F, 1 - F,
# f, f'/f, f''/f), the case's log-likelihood g is log(f/sigma) for an event and log(1 - F)
# when censored; g' and g'' are its derivatives in mu. Working: -g'/g''; deviance:
# sign(working) sqrt(2 (g_max - g)), the gap held at 0 where rounding makes it negative.
qx_surv_deriv <- function(dd, y, mu, sigma, saturated, type) {
  event <- y[, 2L] == 1
  z <- (y[, 1L] - mu) / sigma
  d <- dd$density(z, NULL)
  g <- ifelse(event, log(d[, 3L] / sigma), log(d[, 2L]))
  denom <- ifelse(event, 1, d[, 2L])
  dg <- -(ifelse(event, d[, 4L], -d[, 3L]) / denom) / sigma
  ddg <- ifelse(event, d[, 5L], -d[, 3L] * d[, 4L]) / denom / sigma^2 - dg^2
  working <- -dg / ddg
  if (type == "working") working
  else sign(working) * sqrt(2 * pmax(saturated$loglik - g, 0))
}

# The same for a response of survreg's interval form y = (y1, y2, code): g is log(f/sigma)
# of an exact time, log(1 - F(z1)) right-censored, log F(z1) left-censored (y1 holds the
# upper end) and log(F(z2) - F(z1)) of an interval, and g', g'' follow as residuals.survreg
# forms them.
qx_surv_bounded_deriv <- function(dd, y, mu, sigma, saturated, type) {
  code <- y[, 3L]
  z <- (y[, 1L] - mu) / sigma
  z2 <- ifelse(code == 3, (y[, 2L] - mu) / sigma, z)
  d <- dd$density(z, NULL)
  d2 <- dd$density(z2, NULL)
  mass <- ifelse(code == 0, d[, 2L], ifelse(code == 2, d[, 1L],
                 ifelse(z > 0, d[, 2L] - d2[, 2L], d2[, 1L] - d[, 1L])))
  mass[code == 1] <- 1
  g <- log(ifelse(code == 1, d[, 3L] / sigma, mass))
  slope <- d[, 3L] * d[, 4L]
  dg <- -(1 / (mass * sigma)) * ((code == 0) * -d[, 3L] + (code == 1) * d[, 4L] +
                                  (code == 2) * d[, 3L] + (code == 3) * (d2[, 3L] - d[, 3L]))
  ddg <- (1 / (mass * sigma^2)) * ((code == 0) * -slope + (code == 1) * d[, 5L] +
                                    (code == 2) * slope +
                                    (code == 3) * (d2[, 3L] * d2[, 4L] - slope)) - dg^2
  working <- -dg / ddg
  if (type == "working") working
  else sign(working) * sqrt(2 * pmax(saturated$loglik - g, 0))
}


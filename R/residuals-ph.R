# Residuals, fitted values and expected numbers of events of proportional-hazards fits, from
# the fit's baseline hazard table (time, hazard increment, time point; a `strata` column and
# fit$strata when the fit has strata) and the linear predictor, as residuals.coxph defines
# them. Risk sets are closed at each time (every case with t_i >= u is at risk at u); case
# weights (fit$case_weights) weigh the risk sums. Relies on predict-ph.R (network outputs),
# network-jacobian.R and model-frame.R.

#' Residuals of a proportional-hazards network
#'
#' The residuals of \code{\link[survival]{residuals.coxph}}, for the cases of the fit.
#' \describe{
#'   \item{\code{"martingale"}}{\eqn{M_i = \delta_i - E_i}{M_i = d_i - E_i}, with
#'     \eqn{E_i = \sum_{u \le t_i} \Delta H_0(u) \exp\{\eta_i(u)\}}{E_i = sum over u <= t_i
#'     of dH0(u) exp(eta_i(u))} the expected number of events of case \eqn{i}{i}.}
#'   \item{\code{"deviance"}}{\eqn{\mathrm{sign}(M_i)\sqrt{-2\{M_i + \delta_i \log(\delta_i -
#'     M_i)\}}}{sign(M_i) sqrt(-2 (M_i + d_i log(d_i - M_i)))}.}
#'   \item{\code{"score"}}{each case's term of the score \eqn{\partial\ell/\partial\beta}{dl/dbeta}:
#'     \eqn{\delta_i\{x_i - \bar x(t_i)\} - \sum_{u \le t_i} \Delta H_0(u)\, e^{\eta_i}\{x_i -
#'     \bar x(u)\}}{d_i (x_i - xbar(t_i)) - sum over u <= t_i of dH0(u) exp(eta_i) (x_i -
#'     xbar(u))}, with \eqn{\bar x(u)}{xbar(u)} the risk-weighted mean over the risk set at
#'     \eqn{u}{u}. For a network, \eqn{x_i}{x_i} is the gradient of \eqn{\eta_i}{eta_i} with
#'     respect to the free weights, so the columns sum to the gradient of the log partial
#'     likelihood.}
#'   \item{\code{"schoenfeld"}}{\eqn{x_i - \bar x(t_i)}{x_i - xbar(t_i)} for each event, in
#'     time order; \code{"scaledsch"} the scaled residuals of
#'     \code{\link[survival]{cox.zph}}: \code{schoenfeld \%*\% vcov * events + coef}.}
#'   \item{\code{"dfbeta"}, \code{"dfbetas"}}{the approximate change of each coefficient when
#'     the case is left out, \code{score \%*\% vcov}, and that change over the standard
#'     errors. They need the covariance of the coefficients: models without hidden units
#'     fitted with the Hessian (the default).}
#' }
#' \code{fitted} gives \eqn{E_i}{E_i}, so that \code{fitted + residuals = status} with the
#' martingale residuals. With \code{na.action = na.exclude} both are padded with \code{NA}
#' for the rows left out (not the Schoenfeld residuals, which are per event).
#'
#' On data with tied event times the risk sets are those of Breslow's estimate.
#' Score, Schoenfeld and dfbeta residuals are not available for time-varying models.
#'
#' @param object a fit from \code{\link{qx_ph}}.
#' @param type the kind of residual (see Details).
#' @param ... not used; an argument given there stops with a message naming it.
#' @return A vector (martingale, deviance, fitted) or a matrix with one column per
#'   coefficient (per free weight of a network).
#' @seealso \code{\link[survival]{residuals.coxph}}, \code{\link{qx_ph}}
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex, data = lung)
#' summary(residuals(fit, type = "martingale"))
#' head(residuals(fit, type = "dfbeta"))
#' head(fitted(fit))
#' @export
residuals.qx_ph <- function(object, type = c("martingale", "deviance", "score", "schoenfeld",
                                             "dfbeta", "dfbetas", "scaledsch"), ...) {
  qx_refuse_dots("residuals", ...)
  type <- match.arg(type)
  cases <- qx_ph_cases(object)
  if (type %in% c("martingale", "deviance")) {
    m <- cases$status - qx_ph_case_expected(object, cases)
    rr <- if (type == "martingale") m
          else sign(m) * sqrt(-2 * (m + ifelse(cases$status == 1,
                                               log(pmax(cases$status - m, 1e-300)), 0)))
    names(rr) <- rownames(object$x)
    return(qx_naresid(object, rr))
  }
  if (object$time_varying)
    qx_stop(sprintf("type = \"%s\" is not available for a time-varying model; use type = \"martingale\" or \"deviance\"",
                    type))
  linear <- object$network$hidden == 0L
  if (type %in% c("dfbeta", "dfbetas", "scaledsch")) {
    if (!linear)
      qx_stop(sprintf("type = \"%s\" of a network needs the covariance of its weights, which is not available yet; use type = \"score\"",
                      type))
    if (is.null(object$var))
      qx_stop(sprintf("type = \"%s\" needs the covariance of the coefficients; refit with hessian = TRUE",
                      type))
  }
  design <- qx_ph_score_design(object, cases)
  parts <- qx_ph_risk_parts(object, cases, design)
  if (type %in% c("schoenfeld", "scaledsch")) {
    events <- which(cases$status == 1)
    events <- events[order(cases$time[events])]
    rr <- design[events, , drop = FALSE] - parts$xbar_own[events, , drop = FALSE]
    rownames(rr) <- as.character(cases$time[events])
    if (type == "scaledsch")
      rr <- sweep(rr %*% qx_ph_coef_var(object) * length(events), 2L,
                  coef(object), "+")
    return(if (ncol(rr) == 1L) stats::setNames(rr[, 1L], rownames(rr)) else rr)
  }
  score <- cases$status * (design - parts$xbar_own) -
    cases$risk * (design * parts$cumhaz - parts$cum_xbar)
  rr <- switch(type, score = score,
    dfbeta = , dfbetas = {
      d <- (score * cases$weights) %*% qx_ph_coef_var(object)
      if (type == "dfbetas") d <- sweep(d, 2L, sqrt(diag(qx_ph_coef_var(object))), "/")
      d
    })
  dimnames(rr) <- list(rownames(object$x), colnames(design))
  qx_naresid(object, if (ncol(rr) == 1L) rr[, 1L] else rr)
}

#' @rdname residuals.qx_ph
#' @export
fitted.qx_ph <- function(object, ...) {
  qx_refuse_dots("fitted", ...)
  cases <- qx_ph_cases(object)
  qx_naresid(object, stats::setNames(qx_ph_case_expected(object, cases), rownames(object$x)))
}

# The fit's own cases: times, events, case weights, strata (NULL without), the network
# outputs eta (n x time points; for a model without hidden units x'beta - the mean, in
# double precision) and the relative risk at the case's own time.
qx_ph_cases <- function(object) {
  eta <- qx_ph_fit_eta(object, object$x)
  own <- eta[cbind(seq_len(nrow(eta)), qx_ph_slot(object, object$y[, "time"]) + 1L)]
  list(time = object$y[, "time"], status = object$y[, "status"], eta = eta,
       risk = exp(own),
       weights = if (is.null(object$case_weights)) rep(1, nrow(eta)) else object$case_weights,
       strata = object$strata)
}

# Network outputs of covariate rows `x` on the scale of the baseline: a model without hidden
# units in double precision (its skip weights times the standardised inputs), others through
# the core.
qx_ph_fit_eta <- function(object, x) {
  if (object$network$hidden > 0L || object$time_varying) return(qx_ph_predict_eta(object, x))
  net <- object$network
  w <- object$weights[net$kind == "skip"]
  cbind(drop(qx_standardise(x, object$scaling) %*% w))
}

# Row groups by stratum of the n cases: a list of (case rows, baseline rows), one pair per
# stratum; a single pair without strata.
qx_ph_stratum_rows <- function(object, n, strata) {
  base <- object$baseline
  if (is.null(strata) || is.null(base$strata))
    return(list(list(cases = seq_len(n), base = seq_len(nrow(base)))))
  lapply(sort(unique(base$strata)), function(s)
    list(cases = which(as.integer(strata) == s), base = which(base$strata == s)))
}

# Expected number of events of each case up to its own time:
# E_i = sum over baseline times u <= t_i (of the case's stratum) of dH0(u) exp(eta_i(slot u)).
qx_ph_case_expected <- function(object, cases) {
  expected <- double(length(cases$time))
  for (g in qx_ph_stratum_rows(object, length(cases$time), cases$strata)) {
    base <- object$baseline[g$base, , drop = FALSE]
    i <- g$cases
    slots <- ncol(cases$eta)
    per_slot <- matrix(0, slots, nrow(base))
    per_slot[cbind(base$slot + 1L, seq_len(nrow(base)))] <- base$hazard
    per_slot <- matrix(apply(per_slot, 1L, cumsum), nrow = slots, byrow = TRUE)
    at <- cbind(0, per_slot)[, findInterval(cases$time[i], base$time) + 1L, drop = FALSE]
    expected[i] <- rowSums(exp(cases$eta[i, , drop = FALSE]) * t(at))
  }
  expected
}

# The columns whose score residuals are wanted: the covariates of a model without hidden
# units (original scale, aliased ones too), or d eta / d w over a network's free weights.
qx_ph_score_design <- function(object, cases) {
  if (object$network$hidden == 0L) return(qx_full_design(object))
  z <- qx_standardise(object$x, object$scaling)
  qx_net_jacobian(object$network, object$weights, z)[, object$free, drop = FALSE]
}

# Per case, for design columns X: xbar(t_i), the risk-weighted mean of X over the risk set at
# its own time; H0(t_i); and sum over baseline times u <= t_i of dH0(u) xbar(u). The risk set
# at u holds every case of the stratum with t >= u, weighted by w exp(eta).
qx_ph_risk_parts <- function(object, cases, x) {
  n <- length(cases$time)
  p <- ncol(x)
  xbar_own <- cum_xbar <- matrix(0, n, p)
  cumhaz <- double(n)
  for (g in qx_ph_stratum_rows(object, length(cases$time), cases$strata)) {
    base <- object$baseline[g$base, , drop = FALSE]
    i <- g$cases
    ord <- i[order(cases$time[i])]
    wr <- cases$weights[ord] * cases$risk[ord]
    tail_sum <- function(v) rev(cumsum(rev(v)))
    s0 <- tail_sum(wr)
    s1 <- apply(wr * x[ord, , drop = FALSE], 2L, tail_sum)
    first <- findInterval(base$time, cases$time[ord], left.open = TRUE) + 1L
    xbar <- matrix(s1, ncol = p)[first, , drop = FALSE] / s0[first]
    cum <- apply(base$hazard * xbar, 2L, cumsum)
    k <- findInterval(cases$time[i], base$time)
    own <- match(cases$time[i], base$time)
    xbar_own[i, ] <- xbar[own, , drop = FALSE]
    cum_xbar[i, ] <- rbind(0, matrix(cum, ncol = p))[k + 1L, , drop = FALSE]
    cumhaz[i] <- c(0, cumsum(base$hazard))[k + 1L]
  }
  list(xbar_own = xbar_own, cumhaz = cumhaz, cum_xbar = cum_xbar)
}

# The covariance of a linear fit's coefficients (0 in the rows of aliased ones).
qx_ph_coef_var <- function(object) object$var

# Pads a per-case result with NA for the rows na.exclude left out.
qx_naresid <- function(object, v) {
  if (is.null(object$na.action)) v else stats::naresid(object$na.action, v)
}

# Residuals, fitted values and expected numbers of events of proportional-hazards fits, as
# residuals.coxph defines them: expected counts from the fit's baseline hazard table (time,
# hazard increment, Efron's part of it, time point, stratum code) and the network outputs;
# score and Schoenfeld residuals from the risk-set sums of each tie group, under the fit's tie
# rule, with strata, case weights, offsets and (start, stop] follow-up. Relies on
# predict-ph.R (network outputs, time points), network-jacobian.R and model-frame.R.

#' Residuals of a proportional-hazards network
#'
#' The residuals of \code{\link[survival]{residuals.coxph}}, for the cases of the fit.
#' \describe{
#'   \item{\code{"martingale"}}{\eqn{M_i = \delta_i - E_i}{M_i = d_i - E_i}, with
#'     \eqn{E_i}{E_i} the expected number of events of case \eqn{i}{i} over its follow-up:
#'     the sum over the event times \eqn{u}{u} of its stratum at which it is at risk of
#'     \eqn{\Delta H_0(u) \exp\{\eta_i(u)\}}{dH0(u) exp(eta_i(u))}.}
#'   \item{\code{"deviance"}}{\eqn{\mathrm{sign}(M_i)\sqrt{-2\{M_i + \delta_i \log(\delta_i -
#'     M_i)\}}}{sign(M_i) sqrt(-2 (M_i + d_i log(d_i - M_i)))}.}
#'   \item{\code{"score"}}{each case's term of the score \eqn{\partial\ell/\partial\beta}{dl/dbeta}:
#'     \eqn{\delta_i\{x_i - \bar x(t_i)\} - \sum_u \Delta H_0(u)\, e^{\eta_i}\{x_i -
#'     \bar x(u)\}}{d_i (x_i - xbar(t_i)) - sum over u of dH0(u) exp(eta_i) (x_i -
#'     xbar(u))} over the event times \eqn{u}{u} at which the case is at risk, with
#'     \eqn{\bar x(u)}{xbar(u)} the mean of \eqn{x}{x} over the risk set weighted by
#'     \eqn{w\,e^{\eta}}{w exp(eta)}. For a network, \eqn{x_i}{x_i} is the gradient of
#'     \eqn{\eta_i}{eta_i} with respect to the free weights, so that the weighted columns sum to
#'     the gradient of the log partial likelihood.}
#'   \item{\code{"schoenfeld"}}{\eqn{x_i - \bar x(t_i)}{x_i - xbar(t_i)} for each event,
#'     ordered by stratum and time (named by the time; a \code{strata} attribute counts the
#'     events per stratum); \code{"scaledsch"} the scaled residuals of
#'     \code{\link[survival]{cox.zph}}: \code{schoenfeld \%*\% vcov * events + coef}.}
#'   \item{\code{"dfbeta"}, \code{"dfbetas"}}{the approximate change of each coefficient when
#'     the case is left out, \code{weight * score \%*\% vcov}, and that change over the
#'     standard errors. They need the covariance of the coefficients: a fit with its
#'     Hessian (the default without hidden units; \code{hessian = TRUE} for a network, whose
#'     columns, as those of \code{"score"} and \code{"scaledsch"}, are its free weights).}
#' }
#' \code{fitted} gives \eqn{E_i}{E_i}, so that \code{fitted + residuals = status} with the
#' martingale residuals. With \code{na.action = na.exclude} both are padded with \code{NA}
#' for the rows left out (not the Schoenfeld residuals, which are per event).
#'
#' Tied event times follow the fit's rule, as in \code{coxph}: under Efron's the \eqn{d}{d}
#' events of a time share \eqn{d}{d} terms \eqn{j = 0, \dots, d-1}{j = 0, ..., d-1} whose risk
#' sums leave out \eqn{j/d}{j/d} of the events' own, a case still at risk there is exposed to
#' every term and each of the events to \eqn{1 - j/d}{1 - j/d} of term \eqn{j}{j};
#' \eqn{\bar x(t_i)}{xbar(t_i)} of an event is the mean of the terms' means. Strata have their
#' own risk sets, case weights weigh the risk sums (the residuals are per case, unweighted,
#' but for dfbeta), offsets enter \eqn{\eta}{eta}, and a \code{Surv(start, stop, event)} row
#' is at risk at \eqn{u}{u} when \eqn{start < u \le stop}{start < u <= stop}.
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
    names(rr) <- qx_row_names(object)
    return(qx_naresid(object, rr))
  }
  if (object$time_varying)
    qx_stop(sprintf("type = \"%s\" is not available for a time-varying model; use type = \"martingale\" or \"deviance\"",
                    type))
  if (type %in% c("dfbeta", "dfbetas", "scaledsch")) {
    if (is.null(object$var))
      qx_stop(sprintf("type = \"%s\" needs the covariance of %s; refit with hessian = TRUE",
                      type, if (object$network$hidden == 0L) "the coefficients"
                            else "the network's free weights (the covariance of its weights)"))
  }
  design <- qx_ph_score_design(object, cases)
  parts <- qx_ph_score_parts(object, cases, design)
  if (type %in% c("schoenfeld", "scaledsch"))
    return(qx_ph_schoenfeld(object, cases, design - parts$own_mean, type == "scaledsch"))
  rr <- switch(type, score = parts$score,
    dfbeta = , dfbetas = {
      v <- qx_ph_coef_var(object)
      d <- (parts$score * cases$weights) %*% v
      if (type == "dfbetas") d <- sweep(d, 2L, sqrt(diag(v)), "/")
      d
    })
  dimnames(rr) <- list(qx_row_names(object), colnames(design))
  qx_naresid(object, if (ncol(rr) == 1L) rr[, 1L] else rr)
}

# Schoenfeld residuals (rows x_i - xm(t_i) of `resid` for the events of positive weight),
# ordered as coxph
# orders them: by stratum, then time, ties in row order; scaled as cox.zph's when `scaled`.
qx_ph_schoenfeld <- function(object, cases, resid, scaled) {
  ord <- order(cases$stratum, cases$stop, -cases$status)
  events <- ord[cases$status[ord] == 1 & cases$weights[ord] > 0]
  rr <- resid[events, , drop = FALSE]
  rownames(rr) <- as.character(cases$stop[events])
  if (scaled) {
    beta <- coef(object)[colnames(rr)]
    rr <- sweep(rr %*% qx_ph_coef_var(object) * length(events), 2L,
                ifelse(is.na(beta), 0, beta), "+")
  }
  rr <- if (ncol(rr) == 1L) stats::setNames(rr[, 1L], rownames(rr)) else rr
  if (!is.null(object$strata)) attr(rr, "strata") <- table(object$strata[events])
  rr
}

#' @rdname residuals.qx_ph
#' @export
fitted.qx_ph <- function(object, ...) {
  qx_refuse_dots("fitted", ...)
  cases <- qx_ph_cases(object)
  qx_naresid(object, stats::setNames(qx_ph_case_expected(object, cases), qx_row_names(object)))
}

# The fit's own cases: follow-up (start, stop] (start -Inf for a right-censored response),
# events, case weights (1 without), stratum codes of the baseline table (0 without strata),
# the network outputs eta less the fit's centre (n x time points, offsets included; for a
# model without hidden units in double precision) and the relative risk at the case's own
# time.
qx_ph_cases <- function(object) {
  eta <- if (!qx_holds_rows(object)) qx_ph_kept_eta(object)
         else qx_ph_fit_eta(object, object$x) + qx_ph_centred_offset(object, object$offset)
  qx_ph_case_list(object, object$y, eta, object$case_weights,
                  if (is.null(object$strata)) integer(nrow(eta)) else as.integer(object$strata))
}

# Cases (as qx_ph_cases) from a Surv response `y`, network outputs `eta`, case weights (NULL
# for 1) and stratum codes.
qx_ph_case_list <- function(object, y, eta, weights, stratum) {
  counting <- ncol(y) == 3L
  stop <- y[, if (counting) "stop" else "time"]
  list(start = if (counting) y[, "start"] else rep(-Inf, length(stop)), stop = stop,
       status = y[, "status"], eta = eta,
       risk = exp(eta[cbind(seq_len(nrow(eta)), qx_ph_slot(object, stop) + 1L)]),
       weights = if (is.null(weights)) rep(1, nrow(eta)) else weights, stratum = stratum)
}

# Network outputs of covariate rows `x` less the network's part of the fit's centre
# (qx_ph_net_eta), without offsets: a model without hidden units in double precision (output
# bias plus its skip weights times the standardised inputs), others through the core.
qx_ph_fit_eta <- function(object, x) {
  if (object$network$hidden > 0L || object$time_varying) return(qx_ph_net_eta(object, x))
  net <- object$network
  into_out <- net$output == 1L
  bias <- sum(object$weights[into_out & net$kind == "bias"]) - qx_ph_net_centre(object)
  cbind(bias + drop(qx_standardise(x, object$scaling) %*% object$weights[net$kind == "skip"]))
}

# Expected number of events of each case over its follow-up:
# E_i = sum over the baseline times u of its stratum with start_i < u <= stop_i of
# dH0(u) exp(eta_i(slot u)), less, when `own` and the case is an event of the fit (of
# positive weight), the part of the increment at its own time that Efron's rule does not
# expose it to (exp(eta_i) efron(stop_i)).
qx_ph_case_expected <- function(object, cases, own = TRUE) {
  expected <- rep(NA_real_, length(cases$stop))
  slots <- ncol(cases$eta)
  for (s in unique(cases$stratum[!is.na(cases$stratum)])) {
    i <- which(cases$stratum == s)
    base <- object$baseline[object$baseline$strata == s, , drop = FALSE]
    per_slot <- matrix(0, slots, nrow(base))
    per_slot[cbind(base$slot + 1L, seq_len(nrow(base)))] <- base$hazard
    per_slot <- cbind(0, matrix(apply(per_slot, 1L, cumsum), nrow = slots, byrow = TRUE))
    k_stop <- findInterval(cases$stop[i], base$time)
    k_start <- findInterval(cases$start[i], base$time)
    at <- per_slot[, k_stop + 1L, drop = FALSE] - per_slot[, k_start + 1L, drop = FALSE]
    expected[i] <- rowSums(exp(cases$eta[i, , drop = FALSE]) * t(at))
    if (own) {
      event <- cases$status[i] == 1 & k_stop > 0L & cases$weights[i] > 0
      hit <- event & base$time[pmax(k_stop, 1L)] == cases$stop[i]
      expected[i][hit] <- expected[i][hit] - cases$risk[i][hit] * base$efron[k_stop[hit]]
    }
  }
  expected
}

# The columns whose score residuals are wanted: the covariates of a model without hidden
# units (original scale, aliased ones too), or d eta / d w over a network's free weights.
qx_ph_score_design <- function(object, cases) {
  object <- qx_with_rows(object)
  if (object$network$hidden == 0L) return(qx_full_design(object))
  z <- qx_standardise(object$x, object$scaling)
  qx_net_jacobian(object$network, object$weights, z)[, object$free, drop = FALSE]
}

# Score residuals and each event's risk-set mean, for design columns X (n x p). In a stratum,
# at an event time u with d events, risk-set sums S = sum w r, A = sum w r x over the cases
# with start < u <= stop, and S_D, A_D, w_D the same over the d events, Efron's rule has the
# terms j = 0..d-1 with S_j = S - (j/d) S_D, dh_j = (w_D/d)/S_j and
# xbar_j = (A - (j/d) A_D)/S_j (Breslow's: j/d = 0). A case at risk at u that is not one of
# its events is exposed to every dh_j, an event to (1 - j/d) dh_j. Returns the score
# residuals U_k = delta_k (x_k - xm(t_k)) - r_k sum_u sum_j exposure_kj dh_j (x_k - xbar_j),
# with xm(u) = (1/d) sum_j xbar_j, and xm at each event's own time (0 for others).
qx_ph_score_parts <- function(object, cases, x) {
  n <- nrow(x)
  p <- ncol(x)
  efron <- identical(object$ties, "efron")
  score <- own_mean <- matrix(0, n, p)
  wr <- cases$weights * cases$risk
  for (s in unique(cases$stratum)) {
    # rows of weight 0 are not in the fit: no risk sums, no events, residuals 0
    i <- which(cases$stratum == s & cases$weights > 0)
    ev <- i[cases$status[i] == 1]
    if (!length(ev)) next
    times <- sort(unique(cases$stop[ev]))
    g <- match(cases$stop[ev], times)
    d <- tabulate(g, length(times))
    S <- qx_ph_risk_sums(cbind(wr[i]), cases$start[i], cases$stop[i], times)[, 1L]
    A <- qx_ph_risk_sums(wr[i] * x[i, , drop = FALSE], cases$start[i], cases$stop[i], times)
    SD <- rowsum(wr[ev], g)[, 1L]
    AD <- rowsum(wr[ev] * x[ev, , drop = FALSE], g)
    wD <- rowsum(cases$weights[ev], g)[, 1L]
    # one term per event: its tie group and j/d
    jg <- rep(seq_along(times), d)
    f <- if (efron) (sequence(d) - 1) / d[jg] else double(length(jg))
    Sj <- S[jg] - f * SD[jg]
    dh <- wD[jg] / d[jg] / Sj
    xb <- (A[jg, , drop = FALSE] - f * AD[jg, , drop = FALSE]) / Sj
    h_all <- rowsum(dh, jg)[, 1L]
    hx_all <- rowsum(dh * xb, jg)
    h_skip <- rowsum(f * dh, jg)[, 1L]
    hx_skip <- rowsum(f * dh * xb, jg)
    xm <- rowsum(xb, jg) / d
    cum_h <- c(0, cumsum(h_all))
    cum_hx <- rbind(0, matrix(apply(hx_all, 2L, cumsum), ncol = p))
    to <- findInterval(cases$stop[i], times) + 1L
    from <- findInterval(cases$start[i], times) + 1L
    exp_h <- cum_h[to] - cum_h[from]
    exp_hx <- cum_hx[to, , drop = FALSE] - cum_hx[from, , drop = FALSE]
    own <- match(ev, i)
    exp_h[own] <- exp_h[own] - h_skip[g]
    exp_hx[own, ] <- exp_hx[own, , drop = FALSE] - hx_skip[g, , drop = FALSE]
    own_mean[ev, ] <- xm[g, , drop = FALSE]
    score[i, ] <- -cases$risk[i] * (x[i, , drop = FALSE] * exp_h - exp_hx)
    score[ev, ] <- score[ev, , drop = FALSE] + x[ev, , drop = FALSE] - own_mean[ev, , drop = FALSE]
  }
  list(score = score, own_mean = own_mean)
}

# Column sums of `v` over the rows at risk at each of `times` (start < u <= stop): the sums
# over stop >= u less those over start >= u, from tail sums in time order.
qx_ph_risk_sums <- function(v, start, stop, times) {
  tail_sums <- function(at) {
    o <- order(at)
    tails <- rbind(matrix(apply(v[o, , drop = FALSE], 2L, function(c) rev(cumsum(rev(c)))),
                          ncol = ncol(v)), 0)
    tails[findInterval(times, at[o], left.open = TRUE) + 1L, , drop = FALSE]
  }
  out <- tail_sums(stop)
  if (any(is.finite(start))) out <- out - tail_sums(start)
  out
}

# The model-based covariance of a linear fit's coefficients (0 in the rows of aliased ones), or
# of a network's free weights, which dfbeta and the scaled Schoenfeld residuals use also for a
# robust fit, as coxph's do.
qx_ph_coef_var <- function(object) {
  if (object$network$hidden == 0L)
    return(if (is.null(object$naive.var)) object$var else object$naive.var)
  qx_param_vcov(object, naive = TRUE)[object$free, object$free, drop = FALSE]
}

# Pads a per-case result with NA for the rows na.exclude left out.
qx_naresid <- function(object, v) {
  if (is.null(object$na.action)) v else stats::naresid(object$na.action, v)
}

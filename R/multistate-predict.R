# Predictions of competing-risks and multi-state fits: each transition's log relative risk
# and relative risk for new subjects, their cumulative hazards, and the Aalen-Johansen
# probabilities of the states, as survfit.coxphms gives them (a "survfitms" object, so that
# survival's plot, summary and `[` work) and as predict's "pstate" and "cif" types.

# The network outputs of newdata's rows, one column per transition, with the rows' offsets
# added, and each row's stratum (index into the fit's strata levels; 1 without strata).
qx_ms_new_eta <- function(object, newdata) {
  x <- qx_new_design(object, newdata)
  z <- qx_standardise(x, object$scaling)
  eta <- qx_ms_outputs(object$network, object$weights, z)
  off <- attr(x, "offset")
  if (!is.null(off)) eta <- eta + off
  colnames(eta) <- object$transition_map$label
  rownames(eta) <- rownames(x)
  stratum <- rep(1L, nrow(x))
  if (!is.null(object$strata)) {
    s <- attr(x, "strata")
    if (is.null(s)) qx_stop("newdata must hold the strata variables of the model")
    stratum <- match(as.character(s), levels(object$strata))
    if (anyNA(stratum))
      qx_stop(sprintf("newdata has stratum %s not seen in fitting",
                      paste0("'", unique(as.character(s)[is.na(stratum)]), "'",
                             collapse = ", ")))
  }
  list(eta = eta, stratum = stratum)
}

# The outputs g_k(z) of the network `net` at weights `w` for the standardised rows z, one
# column per output (the logistic as the core takes it: 0 below -100, 1 above 100).
qx_ms_outputs <- function(net, w, z) {
  w <- unname(w)
  p <- net$n_in
  H <- net$hidden
  h <- if (H > 0L) {
    u <- matrix(w[seq_len(H * (p + 1L))], p + 1L, H)
    a <- cbind(1, z) %*% u
    ifelse(a < -100, 0, ifelse(a > 100, 1, 1 / (1 + exp(-a))))
  }
  per <- 1L + H + if (net$skip) p else 0L
  v <- matrix(w[H * (p + 1L) + seq_len(net$n_out * per)], per, net$n_out)
  eta <- matrix(v[1L, ], nrow(z), net$n_out, byrow = TRUE)
  if (H > 0L) eta <- eta + h %*% v[1L + seq_len(H), , drop = FALSE]
  if (net$skip) eta <- eta + z %*% v[-seq_len(1L + H), , drop = FALSE]
  eta
}

# The hazard increments dA_k(t) = dLambda_k(t) exp(eta_k) of every new row at `time` (the
# distinct times of the baselines): an array [time, row, transition].
qx_ms_increments <- function(object, eta, stratum, time) {
  base <- object$baseline
  K <- ncol(eta)
  out <- array(0, c(length(time), nrow(eta), K))
  for (k in seq_len(K)) for (s in unique(stratum)) {
    b <- base[base$transition == k & base$strata == s, ]
    h <- double(length(time))
    at <- match(b$time, time)
    h[at[!is.na(at)]] <- b$hazard[!is.na(at)]  # times of censorings alone carry no hazard
    rows <- which(stratum == s)
    out[, rows, k] <- outer(h, exp(eta[rows, k]))
  }
  out
}

# The Aalen-Johansen estimate of the state probabilities: from p0 (a row per subject), at
# each time t the step p(t) = p(t-) T(t) with Q(t) the matrix of the transitions' increments
# dA_k(t) (off the diagonal, minus their row sums on it): stype 1 the product-integral step
# T = I + Q (its diagonal floored at 0, as survfit.coxphms floors it), stype 2 (survival's
# default) T = exp(Q). Returns an array [time, subject, state].
qx_aalen_johansen <- function(increments, p0, from, to, stype = 2L) {
  Tn <- dim(increments)[1L]
  P <- p0
  out <- array(0, c(Tn, nrow(p0), ncol(p0)))
  for (t in seq_len(Tn)) {
    dA <- matrix(increments[t, , ], nrow(P))
    if (any(dA > 0)) P <- qx_ms_step(P, dA, from, to, stype)
    out[t, , ] <- P
  }
  out
}

# One step of qx_aalen_johansen for every subject (rows of P and dA). exp(Q) acts on p through
# the series sum_j p Q^j / j!, in m equal parts of Q so that each part's rates sum below 1/2
# and the series ends within 14 terms at rounding level.
qx_ms_step <- function(P, dA, from, to, stype) {
  flows <- function(V, scale) {
    out <- matrix(0, nrow(V), ncol(V))
    for (k in seq_along(from)) {
      f <- V[, from[k]] * dA[, k] * scale
      out[, to[k]] <- out[, to[k]] + f
      out[, from[k]] <- out[, from[k]] - f
    }
    out
  }
  if (stype == 1L) {
    out <- P + flows(P, 1)
    for (s in unique(from)) {
      leaving <- rowSums(dA[, from == s, drop = FALSE])
      over <- leaving > 1
      if (any(over)) out[over, s] <- out[over, s] - P[over, s] * (1 - leaving[over])
    }
    return(out)
  }
  rate <- max(vapply(unique(from), function(s) max(rowSums(dA[, from == s, drop = FALSE])),
                     numeric(1)))
  m <- max(1L, ceiling(rate / 0.5))
  for (r in seq_len(m)) {
    term <- P
    sum <- P
    for (j in 1:14) {
      term <- flows(term, 1 / m) / j
      sum <- sum + term
      if (max(abs(term)) < 1e-17) break
    }
    P <- sum
  }
  P
}

# The initial state distribution of new subjects: `p0` as given (a probability vector over the
# states, or a state name), else the shares of the states the fit's subjects start in.
qx_ms_p0 <- function(object, p0) {
  S <- length(object$states)
  if (is.null(p0)) {
    first <- !duplicated(object$id)
    p0 <- tabulate(object$istate[first], S) / sum(first)
  } else if (is.character(p0)) {
    k <- match(p0, object$states)
    if (length(p0) != 1L || is.na(k))
      qx_stop(sprintf("p0 must name one of the states %s", paste0("'", object$states, "'", collapse = ", ")))
    p0 <- replace(double(S), k, 1)
  } else if (!is.numeric(p0) || length(p0) != S || any(p0 < 0) || abs(sum(p0) - 1) > 1e-8) {
    qx_stop(sprintf("p0 must be %d probabilities summing to 1, one per state", S))
  }
  stats::setNames(as.double(p0), object$states)
}

# The state probabilities and cumulative hazards of newdata's rows at the distinct event
# times of the fit: the mixture over the fit's minima (multistate-minima.R) of those at each.
qx_ms_curves <- function(object, newdata, p0 = NULL, stype = 2L) {
  minima <- qx_ms_members(object)
  each <- lapply(minima$fits, qx_ms_curves_at, newdata = newdata, p0 = p0, stype = stype)
  qx_ms_mix_curves(each, NULL, minima$share)$curves
}

# The curves of `each` minimum, with their standard errors `ses` (or NULL), as one mixture
# with shares `share`: pstate and its standard errors by qx_mixture_moments, the cumulative
# hazards averaged likewise. list(curves, se).
qx_ms_mix_curves <- function(each, ses, share) {
  if (length(each) == 1L) return(list(curves = each[[1L]], se = ses[[1L]]))
  mix <- qx_mixture_moments(lapply(each, `[[`, "pstate"), ses, share)
  curves <- each[[1L]]
  curves$pstate <- mix$fit
  curves$cumhaz <- qx_mixture_moments(lapply(each, `[[`, "cumhaz"), NULL, share)$fit
  curves$increments <- NULL
  list(curves = curves, se = mix$se)
}

# The state probabilities and cumulative hazards of newdata's rows at the distinct event
# times of the fit, at one minimum (the fit's weights and baseline), with each row's hazard
# increments at each time.
qx_ms_curves_at <- function(object, newdata, p0 = NULL, stype = 2L) {
  new <- qx_ms_new_eta(object, newdata)
  base <- object$baseline
  time <- sort(unique(base$time))
  inc <- qx_ms_increments(object, new$eta, new$stratum, time)
  p0 <- qx_ms_p0(object, p0)
  tr <- object$transition_map
  P0 <- matrix(p0, nrow(new$eta), length(p0), byrow = TRUE)
  list(time = time, increments = inc, p0 = p0,
       pstate = qx_aalen_johansen(inc, P0, tr$from, tr$to, stype),
       cumhaz = apply(inc, c(2L, 3L), cumsum), names = rownames(new$eta))
}

#' Curves of state probabilities for a multi-state or competing-risks fit
#'
#' For each row of \code{newdata} the Aalen-Johansen estimate of the probability of being in
#' each state at each event time of the fit, from the transitions' cumulative hazards
#' \eqn{\Lambda_k(t) e^{g_k(x)}}{Lambda_k(t) exp(g_k(x))}, as \code{survfit} gives it for a
#' multi-state \code{coxph} fit: a \code{"survfitms"} object (\code{pstate},
#' \code{cumhaz} per transition, \code{states}, \code{transitions}), so that survival's
#' \code{plot}, \code{summary} and \code{[} work on it. For competing risks, the
#' probability of an absorbing state is that cause's cumulative incidence. With
#' \code{strata()} each row's curve follows the baselines of its own stratum (read from
#' \code{newdata}), at the distinct times of all strata; \code{survfit.coxphms} gives every
#' row a curve in every stratum instead.
#'
#' @section A network's minima:
#' A network's objective has many minima, and the starts of a fit (\code{restarts}, ten by
#' default) reach several of them, often with objectives a unit or less apart and state
#' probabilities some tenths of a standard error apart or more. Which one is lowest varies
#' from data set to data set, a variance that the curvature at one minimum does not see:
#' limits from the best minimum alone were too narrow (the standard errors 0.7 to 0.9 of the
#' estimates' spread over data sets). The state probabilities of a network are therefore
#' the mixture of the distinct minima its converged starts reached (\code{fit$minima}):
#' minimum \eqn{m}{m}, at objective \eqn{F_m}{F_m} (the penalised negative log partial
#' likelihood) and reached by \eqn{c_m}{c_m} starts, has the share
#' \eqn{\pi_m \propto c_m e^{-(F_m - F_{best})}}{pi_m proportional to c_m exp(-(F_m -
#' F_best))}, \eqn{e^{-F}}{exp(-F)} being the posterior density of the weights under the
#' decay's normal prior; minima more than 7 above the best (shares under 1e-3) and, with a
#' Hessian, those whose Hessian is not positive definite are left out, and starts whose
#' outputs agree within 0.01 at every row (up to a constant per transition, which the
#' baseline absorbs) are one minimum. The estimate is
#' \eqn{\bar p = \sum_m \pi_m p_m}{p = sum_m pi_m p_m} and its variance, by the law of
#' total variance, \eqn{\sum_m \pi_m (se_m^2 + (p_m - \bar p)^2)}{sum_m pi_m (se_m^2 +
#' (p_m - p)^2)}: the mean of the delta-method variances at each minimum (each with its own
#' sandwich or inverse Hessian and baseline) plus the spread between minima. The cumulative
#' hazards are the shares' average too, and \code{predictRisk}, \code{qx_effect} and
#' \code{qx_contrast} read the same mixture; the network's outputs (\code{predict(type =
#' "lp")}, \code{coef}, residuals, concordance) are those of the best minimum. When every
#' start reaches one minimum (and always without hidden units), the limits are that
#' minimum's delta-method limits.
#'
#' In \code{bench/multistate_coverage.R} (95 \% limits of two causes' incidences at 3 times
#' for 3 profiles, n = 1000, 400 replicates, ten starts, robust variance) the mixture's
#' limits covered on average 0.943 (worst point 0.927) with 2 hidden units and decay 0.01,
#' 0.954 (0.938) with 3 units and decay 0.001, where the best minimum's alone covered
#' 0.919 (0.895) and 0.906 (0.880); a model without hidden units 0.946 (0.920).
#'
#' @param formula a multi-state fit from \code{\link{qx_ph}}.
#' @param newdata a data frame of the covariates (and strata) of the new subjects.
#' @param p0 the distribution of the states at time 0: a state's name or one probability
#'   per state; by default the shares of the states the fit's subjects start in.
#' @param stype the step of the estimate at each event time, as in \code{survfit.coxphms}:
#'   2 (the default there and here) multiplies by the exponential of the matrix of the
#'   time's hazard increments, 1 by the identity plus that matrix (the product-integral
#'   form; its diagonal floored at 0).
#' @param se.fit \code{TRUE} for standard errors of the state probabilities (\code{std.err})
#'   and their limits (\code{lower}, \code{upper}) by the delta method: the weights'
#'   covariance from the exact Hessian (the sandwich for a robust fit) and the baseline
#'   increments' variance, carried through the estimate's steps; for a network with several
#'   minima, their mixture's variance (section below). By default when the fit has a Hessian.
#' @param conf.int,conf.type the level of the limits and their scale: \code{"log"}
#'   (\eqn{p e^{\pm z\,se/p}}{p exp(+-z se/p)}, survfit's default), \code{"plain"} or
#'   \code{"none"}; limits are kept within [0, 1].
#' @param ... not used.
#' @return A \code{"survfitms"} object with one curve per row of \code{newdata}.
#' @examples
#' mg <- mgus2
#' mg$etime <- ifelse(mg$pstat == 0, mg$futime, mg$ptime)
#' mg$event <- factor(ifelse(mg$pstat == 0, 2 * mg$death, 1), 0:2,
#'                    c("censor", "pcm", "death"))
#' fit <- qx_ph(Surv(etime, event) ~ age + sex, data = mg, id = id)
#' curves <- survfit(fit, newdata = data.frame(age = c(60, 80), sex = c("F", "M")))
#' summary(curves, times = 120)
#' plot(curves, col = 1:2, lty = rep(1:3, each = 2))
#' @export
survfit.qx_phms <- function(formula, newdata, p0 = NULL, stype = 2,
                            se.fit = !is.null(formula$hessian), conf.int = 0.95,
                            conf.type = c("log", "plain", "none"), ...) {
  qx_refuse_dots("survfit", ...)
  object <- formula
  if (missing(newdata)) qx_stop("survfit() of a multi-state fit needs newdata: the subjects whose curves to draw")
  conf.type <- match.arg(conf.type)
  se.fit <- qx_check_flag(se.fit, "se.fit")
  qx_ms_check_level(conf.int)
  withse <- if (se.fit) qx_ms_pstate_se(object, newdata, p0, qx_ms_check_stype(stype))
  cv <- if (se.fit) withse$curves else qx_ms_curves(object, newdata, p0, qx_ms_check_stype(stype))
  y <- object$y
  counting <- object$counting
  stop <- y[, if (counting) 2L else 1L]
  start <- if (counting) y[, 1L] else rep(-Inf, nrow(y))
  S <- length(object$states)
  before <- function(v) findInterval(cv$time, sort(v), left.open = TRUE)
  n.risk <- vapply(seq_len(S), function(s) {
    rows <- object$istate == s
    before(start[rows]) - before(stop[rows])
  }, double(length(cv$time)))
  end <- as.integer(y[, ncol(y)])
  to <- match(attr(y, "states"), object$states)[pmax(end, 1L)]
  at <- match(stop, cv$time)
  n.event <- vapply(seq_len(S), function(s) tabulate(at[end > 0L & to == s], length(cv$time)),
                    double(length(cv$time)))
  n.censor <- tabulate(at[end == 0L & !is.na(at)], length(cv$time))
  pstate <- cv$pstate
  dimnames(pstate) <- list(NULL, cv$names, object$states)
  cumhaz <- cv$cumhaz
  if (length(dim(cumhaz)) < 3L)
    dim(cumhaz) <- c(length(cv$time), length(cv$names), nrow(object$transition_map))
  fit <- list(n = nrow(y), time = cv$time, n.risk = matrix(n.risk, ncol = S),
              n.event = matrix(n.event, ncol = S), n.censor = n.censor, pstate = pstate,
              p0 = cv$p0, cumhaz = cumhaz, start.time = 0, transitions = object$transitions,
              states = object$states, type = if (counting) "mcounting" else "mright",
              newdata = newdata, call = match.call())
  if (se.fit) {
    fit$std.err <- array(withse$se, dim(pstate), dimnames(pstate))
    if (conf.type != "none") {
      lim <- qx_ms_limits(pstate, fit$std.err, conf.int, conf.type)
      fit$lower <- array(lim$lower, dim(pstate), dimnames(pstate))
      fit$upper <- array(lim$upper, dim(pstate), dimnames(pstate))
      fit$conf.int <- conf.int
      fit$conf.type <- conf.type
    }
  }
  class(fit) <- c("survfitms", "survfit")
  fit
}

# predict()'s multi-state types: "lp" and "risk" one column per transition, "pstate" the
# probabilities of every state at `times`, "cif" those of the absorbing states (competing
# risks only). The last two are arrays [row, time, state].
qx_ms_predict <- function(object, newdata, type, times, p0 = NULL, stype = 2L,
                          se.fit = FALSE) {
  if (missing(newdata) || is.null(newdata)) {
    if (type %in% c("lp", "risk")) {
      eta <- object$linear.predictors
      return(if (type == "lp") eta else exp(eta))
    }
    qx_stop(sprintf("type = \"%s\" needs newdata", type))
  }
  if (type %in% c("lp", "risk")) {
    eta <- qx_ms_new_eta(object, newdata)$eta
    return(if (type == "lp") eta else exp(eta))
  }
  if (missing(times) || !is.numeric(times) || anyNA(times) || any(times < 0))
    qx_stop(sprintf("type = \"%s\" needs times = , non-negative numbers", type))
  tr <- object$transition_map
  absorbing <- setdiff(seq_along(object$states), tr$from)
  if (type == "cif") {
    initial <- unique(tr$from)
    if (length(initial) > 1L)
      qx_stop("type = \"cif\" applies to competing risks, where every state but the initial ",
              "one is absorbing; use type = \"pstate\" for this multi-state model")
  }
  withse <- if (se.fit) qx_ms_pstate_se(object, newdata, p0, qx_ms_check_stype(stype))
  cv <- if (se.fit) withse$curves else qx_ms_curves(object, newdata, p0, qx_ms_check_stype(stype))
  at <- findInterval(times, cv$time)
  p0m <- matrix(cv$p0, dim(cv$pstate)[2L], length(cv$p0), byrow = TRUE)
  out <- array(0, c(dim(cv$pstate)[2L], length(times), length(object$states)),
               dimnames = list(cv$names, format(times), object$states))
  se <- out
  for (j in seq_along(times)) {
    out[, j, ] <- if (at[j] == 0L) p0m else cv$pstate[at[j], , ]
    if (se.fit && at[j] > 0L) se[, j, ] <- withse$se[at[j], , ]
  }
  keep <- if (type == "cif") absorbing else seq_along(object$states)
  if (!se.fit) return(out[, , keep, drop = FALSE])
  list(fit = out[, , keep, drop = FALSE], se.fit = se[, , keep, drop = FALSE])
}

# A confidence level strictly between 0 and 1.
qx_ms_check_level <- function(conf.int) {
  if (!is.numeric(conf.int) || length(conf.int) != 1L || is.na(conf.int) || conf.int <= 0 ||
      conf.int >= 1)
    qx_stop("'conf.int' must be a confidence level between 0 and 1, such as 0.95")
}

#' Predictions of a multi-state or competing-risks fit
#'
#' @param object a multi-state fit from \code{\link{qx_ph}}.
#' @param newdata a data frame of new subjects; without it \code{"lp"} and \code{"risk"}
#'   are those of the fit's rows.
#' @param type \code{"lp"} (the log relative risk of each transition, one column each),
#'   \code{"risk"} (its exponential), \code{"pstate"} (the Aalen-Johansen probability of
#'   each state at \code{times}) or \code{"cif"} (the cumulative incidence of each cause, the
#'   same numbers for the absorbing states; for competing risks only).
#' @param times for \code{"pstate"} and \code{"cif"}: the times.
#' @param p0,stype the distribution of the states at time 0 and the estimate's step, as in
#'   \code{\link{survfit.qx_phms}}.
#' @param se.fit for \code{"pstate"} and \code{"cif"}: \code{TRUE} to return
#'   \code{list(fit, se.fit)} with the delta-method standard errors (a fit with a Hessian).
#'   A network's \code{"pstate"} and \code{"cif"} are the mixture of the minima its starts
#'   reached, with the mixture's variance: the mean of the variances at each minimum plus the
#'   spread between them (see \code{\link{survfit.qx_phms}}, section \emph{A network's
#'   minima}); \code{"lp"} and \code{"risk"} are the best minimum's.
#' @param ... not used.
#' @return For \code{"lp"} and \code{"risk"} a matrix, a row per subject and a column per
#'   transition; for \code{"pstate"} and \code{"cif"} an array [subject, time, state].
#' @export
predict.qx_phms <- function(object, newdata, type = c("lp", "risk", "pstate", "cif"),
                            times, p0 = NULL, stype = 2, se.fit = FALSE, ...) {
  qx_refuse_dots("predict", ...)
  type <- match.arg(type)
  se.fit <- qx_check_flag(se.fit, "se.fit")
  if (se.fit && type %in% c("lp", "risk"))
    qx_stop("se.fit = TRUE applies to types \"pstate\" and \"cif\" of a multi-state fit")
  qx_ms_predict(object, if (!missing(newdata)) newdata, type, times, p0, stype, se.fit)
}

# The step of the state probabilities, as survfit.coxphms's stype: 1 or 2.
qx_ms_check_stype <- function(stype) {
  if (!identical(as.numeric(stype), 1) && !identical(as.numeric(stype), 2))
    qx_stop("'stype' must be 1 (product of I + dA) or 2 (product of exp(Q)), as in survfit.coxphms")
  as.integer(stype)
}

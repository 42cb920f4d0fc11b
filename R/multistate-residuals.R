# Residuals and concordance of multi-state fits, transition by transition over each
# transition's stacked rows (the rows in its from-state), as residuals.coxphms orders them:
# transition after transition, the rows of each in the data's order (score and Schoenfeld
# residuals in multistate-scores.R).

# The stacked rows of a multi-state fit: for each transition k the data rows in its
# from-state, with the row's 0/1 event of that transition. Returns row, transition, status.
qx_ms_stacked_rows <- function(object) {
  tr <- object$transition_map
  y <- object$y
  end <- as.integer(y[, ncol(y)])
  to <- ifelse(end == 0L, 0L, match(attr(y, "states"), object$states)[pmax(end, 1L)])
  rows <- lapply(seq_len(nrow(tr)), function(k) which(object$istate == tr$from[k]))
  row <- unlist(rows)
  k <- rep(seq_len(nrow(tr)), lengths(rows))
  list(row = row, transition = k, status = as.integer(to[row] == tr$to[k]))
}

# The baseline's cumulative hazard of transition k in stratum s at times t (0 before its
# first time), and Efron's part of the increment at t itself.
qx_ms_cumhaz_at <- function(base, k, s, t) {
  b <- base[base$transition == k & base$strata == s, ]
  at <- findInterval(t, b$time)
  list(cumhaz = c(0, b$cumhaz)[at + 1L],
       efron = ifelse(at > 0L & c(-Inf, b$time)[at + 1L] == t, c(0, b$efron)[at + 1L], 0))
}

#' Residuals of a multi-state or competing-risks fit
#'
#' Martingale residuals of every row for every transition out of the row's state,
#' \eqn{\delta - e^{g_k(x)} \{\Lambda_k(\mathrm{stop}) - \Lambda_k(\mathrm{start})\}}{delta -
#' exp(g_k(x)) (Lambda_k(stop) - Lambda_k(start))} (with Efron's correction at the row's own
#' event time), in the order of \code{residuals.coxphms}: transition after transition, the
#' rows in the transition's from-state in the data's order, named by the data's rows.
#' Score residuals (\code{type = "score"}) are each stacked row's term of the score of its
#' transition's partial likelihood, in the same order, one column per coefficient (the
#' columns of other transitions 0), or per free weight of a network (\eqn{x}{x} then
#' \eqn{\partial g_k / \partial w}{dg_k/dw}); Schoenfeld residuals (\code{type =
#' "schoenfeld"}) are \eqn{x - \bar x(t)}{x - xbar(t)} of each event, transition after
#' transition, by stratum and time, named by the time. Both are what
#' \code{residuals.coxphms} gives for a \code{coxph} fit that keeps \code{x = TRUE} (without
#' it, \code{coxph} refuses them), under the fit's tie rule, strata, weights and late
#' entry; see \code{\link{residuals.qx_ph}} for their formulas.
#'
#' @param object a multi-state fit from \code{\link{qx_ph}}.
#' @param type \code{"martingale"}, \code{"score"} or \code{"schoenfeld"}.
#' @param ... not used.
#' @return A named vector (martingale) or matrix (score, Schoenfeld), with attribute
#'   \code{"transition"} giving each entry's (row's) transition.
#' @export
residuals.qx_phms <- function(object, type = c("martingale", "score", "schoenfeld"), ...) {
  qx_refuse_dots("residuals", ...)
  type <- match.arg(type)
  if (type != "martingale") return(qx_ms_score_residuals(object, type))
  st <- qx_ms_stacked_rows(object)
  y <- object$y
  stop <- y[st$row, if (object$counting) 2L else 1L]
  start <- if (object$counting) y[st$row, 1L] else rep(-Inf, length(st$row))
  user <- if (is.null(object$strata)) rep(1L, length(st$row))
          else as.integer(object$strata)[st$row]
  expected <- double(length(st$row))
  for (k in unique(st$transition)) for (s in unique(user)) {
    m <- which(st$transition == k & user == s)
    hi <- qx_ms_cumhaz_at(object$baseline, k, s, stop[m])
    lo <- qx_ms_cumhaz_at(object$baseline, k, s, start[m])
    risk <- exp(object$linear.predictors[cbind(st$row[m], k)])
    expected[m] <- risk * (hi$cumhaz - lo$cumhaz - st$status[m] * hi$efron)
  }
  out <- stats::setNames(st$status - expected, rownames(object$x)[st$row])
  attr(out, "transition") <- object$transition_map$label[st$transition]
  out
}

#' Concordance of a multi-state or competing-risks fit, per transition
#'
#' Harrell's concordance of each transition's predicted risk \eqn{g_k(x)}{g_k(x)} with its
#' events, over the rows in the transition's from-state (with the fit's strata and case
#' weights), computed by \code{\link[survival]{concordance}}.
#'
#' @param object a multi-state fit from \code{\link{qx_ph}}.
#' @param ... not used.
#' @return A list of \code{concordance} objects of the survival package, one per transition,
#'   named by transition.
#' @export
concordance.qx_phms <- function(object, ...) {
  qx_refuse_dots("concordance", ...)
  st <- qx_ms_stacked_rows(object)
  y <- object$y
  out <- lapply(seq_len(nrow(object$transition_map)), function(k) {
    m <- st$row[st$transition == k]
    status <- st$status[st$transition == k]
    yk <- if (object$counting) survival::Surv(y[m, 1L], y[m, 2L], status)
          else survival::Surv(y[m, 1L], status)
    risk <- object$linear.predictors[m, k]
    w <- object$case_weights[m]
    strata <- if (!is.null(object$strata)) object$strata[m]
    if (is.null(strata)) survival::concordance(yk ~ risk, weights = w, reverse = TRUE)
    else survival::concordance(yk ~ risk + strata(strata), weights = w, reverse = TRUE)
  })
  stats::setNames(out, object$transition_map$label)
}

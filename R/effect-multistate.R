# Effects and contrasts of multi-state and competing-risks fits: weighted sums over rows of
# the Aalen-Johansen state probabilities (a cause's cumulative incidence, a state's
# probability) at given times, with delta-method standard errors through the weights'
# variance and the baseline increments' variance, by a backward pass over the estimate's
# steps. qx_effect and qx_contrast hand such fits here; relies on multistate-predict.R (the
# curves, the steps) and multistate-se.R (the delta method's parts).

# The sum over newdata's rows of c_i p_i(t) at each of `times`, for every state, with its
# standard error (`se`). With the estimate's steps p(t) = p(t-) T(t), the adjoint
# A_i(s) = dp_i(t*) / dp_i(s) runs backwards from A_i(t*) = I by A_i(s-) = T_i(s) A_i(s), and
# the derivative of p_i(t*) in transition k's increment dA_ik(s) = dLambda_k(s) exp(g_k(x_i))
# is q_ik(s) = dT_ik(s) A_i(s), dT_ik(s) = p_i(s-) dT_i(s)/dA_k. Then
#   d/dw sum_i c_i p_i(t*) = sum_s sum_k sum_i c_i q_ik(s) (dA_ik dg_k/dw + exp(g_k) dLambda_k(s)/dw)
# and the increments' own noise (variance v_k(s), shared by all rows) adds
# sum_s sum_k v_k(s) (sum_i c_i exp(g_k(x_i)) q_ik(s))^2; var = G' V G + that.
# Returns list(fit, se), matrices [time, state] (se NULL when not asked for); at one minimum
# (the fit's weights and baseline).
qx_ms_weighted_pstate_at <- function(object, newdata, c, times, se = TRUE, p0 = NULL,
                                     stype = 2L) {
  cv <- qx_ms_curves_at(object, newdata, p0, stype)
  n <- length(c)
  S <- length(object$states)
  m <- length(times)
  target <- findInterval(times, cv$time)
  value <- t(vapply(target, function(a)
    if (a == 0L) cv$p0 * sum(c) else colSums(c * matrix(cv$pstate[a, , ], n)), double(S)))
  if (!se) return(list(fit = value, se = NULL))
  parts <- qx_ms_se_parts(object, newdata)
  from <- object$transition_map$from
  to <- object$transition_map$to
  K <- length(from)
  C <- S * m                          # column (b - 1) S + j: state j at times[b]
  A <- array(0, c(n, S, C))
  G <- matrix(0, ncol(parts$V), C)
  noise <- double(C)
  exposure <- array(0, c(n, K, C))    # sum_s q_ik(s) dA_ik(s)
  for (t in rev(seq_len(max(target, 0L)))) {
    for (b in which(target == t)) A[, , (b - 1L) * S + seq_len(S)] <- diag(S)[rep(seq_len(S), each = n), ]
    dA <- matrix(cv$increments[t, , ], n)
    if (!any(dA > 0)) next
    P <- if (t == 1L) matrix(cv$p0, n, S, byrow = TRUE) else matrix(cv$pstate[t - 1L, , ], n)
    for (k in seq_len(K)) {
      rows <- parts$row_of[cbind(t, k, parts$stratum)]
      has <- !is.na(rows)
      if (!any(has)) next
      dT <- qx_ms_step_derivative(P, dA, k, from, to, stype)
      q <- matrix(0, n, C)
      for (r in seq_len(S)) q <- q + dT[, r] * matrix(A[, r, ], n)
      q[!has, ] <- 0
      exposure[, k, ] <- exposure[, k, ] + dA[, k] * q
      h <- rowsum(c[has] * parts$risk[has, k] * q[has, , drop = FALSE], rows[has])
      base_rows <- as.integer(rownames(h))
      G <- G + crossprod(parts$grad[base_rows, , drop = FALSE], h)
      noise <- noise + colSums(parts$variance[base_rows] * h^2)
    }
    # T_i(t) row by row: the step of each unit vector
    Tm <- qx_ms_step(diag(S)[rep(seq_len(S), each = n), , drop = FALSE],
                     dA[rep(seq_len(n), S), , drop = FALSE], from, to, stype)
    before <- array(0, dim(A))
    for (r in seq_len(S)) for (s in seq_len(S))
      before[, r, ] <- before[, r, ] + Tm[(r - 1L) * n + seq_len(n), s] * A[, s, ]
    A <- before
  }
  for (k in seq_len(K))
    G <- G + crossprod(matrix(parts$jac[, k, ], n), c * matrix(exposure[, k, ], n))
  var <- colSums(G * (parts$V %*% G)) + noise
  list(fit = value, se = matrix(sqrt(pmax(var, 0)), m, S, byrow = TRUE))
}

# The weighted sums of qx_ms_weighted_pstate_at over the fit's minima as one mixture
# (multistate-minima.R): the shares' average of the sums, its variance the shares' average of
# each minimum's variance plus the spread of the sums between minima.
qx_ms_weighted_pstate <- function(object, newdata, c, times, se = TRUE, p0 = NULL,
                                  stype = 2L) {
  minima <- qx_ms_members(object)
  each <- lapply(minima$fits, qx_ms_weighted_pstate_at, newdata = newdata, c = c,
                 times = times, se = se, p0 = p0, stype = stype)
  qx_mixture_moments(lapply(each, `[[`, "fit"), if (se) lapply(each, `[[`, "se"),
                     minima$share)
}

# The state that "cif" (`cause`: an event state's name or number, by default the first, as
# predictRisk takes it; competing risks only) or "pstate" (`state`: any state's name) reads.
qx_ms_effect_state <- function(object, type, cause, state) {
  states <- object$states
  if (type == "cif") {
    if (!is.null(state)) qx_stop("type = \"cif\" takes cause = , not state = ")
    if (length(unique(object$transition_map$from)) > 1L)
      qx_stop("type = \"cif\" applies to competing risks, where every state but the initial ",
              "one is absorbing; use type = \"pstate\" with state = for this multi-state model")
    events <- attr(object$y, "states")
    if (is.null(cause)) cause <- events[1L]
    if (is.numeric(cause) && length(cause) == 1L && cause %in% seq_along(events))
      cause <- events[cause]
    if (length(cause) != 1L || !cause %in% events)
      qx_stop(sprintf("cause must be one of the event states %s (or its number)",
                      paste0("'", events, "'", collapse = ", ")))
    return(cause)
  }
  if (!is.null(cause)) qx_stop("type = \"pstate\" takes state = , not cause = ")
  if (is.null(state) || length(state) != 1L || !state %in% states)
    qx_stop(sprintf("type = \"pstate\" needs state = , one of the states %s",
                    paste0("'", states, "'", collapse = ", ")))
  state
}

# Checks of an effect or contrast's type against the fit: the multi-state types only for
# multi-state fits, and those fits only with them.
qx_ms_effect_type <- function(fit, type, cause, state) {
  multi <- inherits(fit, "qx_phms")
  if (multi && !type %in% c("cif", "pstate"))
    qx_stop(sprintf("type = \"%s\" is not available for a multi-state fit; use type = \"cif\" (with cause = ) or \"pstate\" (with state = )",
                    type))
  if (!multi && (type %in% c("cif", "pstate") || !is.null(cause) || !is.null(state)))
    qx_stop("type = \"cif\" and \"pstate\", cause = and state = apply to multi-state and competing-risks fits")
}

# Limits of probabilities (or their differences, `difference`) from their standard errors:
# "log" (the default of an effect, as survfit's state probabilities) or "plain" (the default
# and only scale of a contrast), none when conf.int is FALSE or conf.type "none".
qx_ms_effect_frame <- function(times, fit, se, conf.int, conf.type, difference = FALSE) {
  out <- data.frame(time = times, fit = fit, se.fit = if (is.null(se)) NA_real_ else se,
                    lower = NA_real_, upper = NA_real_)
  if (is.null(se) || conf.type == "none") return(out)
  z <- stats::qnorm(1 - (1 - conf.int) / 2)
  lim <- if (difference) list(lower = fit - z * se, upper = fit + z * se)
         else qx_ms_limits(fit, se, conf.int, conf.type)
  out$lower <- lim$lower
  out$upper <- lim$upper
  out
}

# The conf.int and conf.type of a multi-state effect: list(level, type, se).
qx_ms_effect_conf <- function(fit, conf.int, conf.type) {
  wanted <- !(isFALSE(conf.int) || is.null(conf.int))
  level <- if (wanted) conf.int else 0.95
  qx_ms_check_level(level)
  type <- if (is.null(conf.type)) "log" else match.arg(conf.type, c("log", "plain", "none"))
  if (wanted && type != "none" && (is.null(fit$hessian) || !isTRUE(fit$hessian_pd)))
    qx_stop("limits of a multi-state fit's effects need its Hessian: refit with ",
            "hessian = TRUE, or give conf.int = FALSE")
  list(level = level, type = type, se = wanted && type != "none")
}

# qx_effect of a multi-state fit: for each value of the grid, the average over `data` of the
# probability of the chosen state at `times` with the term set to that value (one curve per
# row when `individual`), as a "qx_effect" data frame.
qx_ms_effect <- function(fit, term, at, data, type, times, individual, conf.int, conf.type,
                         cause, state) {
  chosen <- qx_ms_effect_state(fit, type, cause, state)
  j <- match(chosen, fit$states)
  individual <- qx_check_flag(individual, "individual")
  data <- qx_effect_data(fit, data)
  term <- qx_check_term(fit, term, data)
  grid <- qx_effect_grid(fit, term, at, data)
  times <- qx_effect_times("survival", times)
  conf <- qx_ms_effect_conf(fit, conf.int, conf.type)
  n <- nrow(data)
  rows <- lapply(seq_len(nrow(grid)), function(g) {
    nd <- data
    for (v in term) nd[[v]] <- qx_as_column(grid[g, v], data[[v]], n)
    out <- if (individual) {
      p <- qx_ms_predict(fit, nd, "pstate", times, se.fit = conf$se)
      value <- if (conf$se) p$fit[, , j] else p[, , j]
      ids <- rownames(nd)
      cbind(id = rep(ids, length(times)),
            qx_ms_effect_frame(rep(times, each = n), as.vector(value),
                               if (conf$se) as.vector(p$se.fit[, , j]), conf$level,
                               conf$type))[order(rep(seq_len(n), length(times))), ]
    } else {
      s <- qx_ms_weighted_pstate(fit, nd, rep(1 / n, n), times, conf$se)
      qx_ms_effect_frame(times, s$fit[, j], if (conf$se) s$se[, j], conf$level, conf$type)
    }
    cbind(grid[rep(g, nrow(out)), , drop = FALSE], out, row.names = NULL)
  })
  structure(do.call(rbind, rows), class = c("qx_effect", "data.frame"), term = term,
            type = type, state = chosen, conf.int = conf$level, conf.type = conf$type,
            reference = NULL, observed = data[term], individual = individual,
            discrete = vapply(term, qx_is_discrete, logical(1), fit = fit, data = data))
}

# qx_contrast of a multi-state fit: for each row of newdata, its probability of the chosen
# state at `times` less that of the matching row of reference, with plain limits.
qx_ms_contrast <- function(fit, newdata, reference, type, times, conf.int, cause, state) {
  chosen <- qx_ms_effect_state(fit, type, cause, state)
  j <- match(chosen, fit$states)
  times <- qx_effect_times("survival", times)
  conf <- qx_ms_effect_conf(fit, conf.int, "plain")
  vars <- all.vars(stats::delete.response(fit$terms))
  rows <- lapply(seq_len(nrow(newdata)), function(i) {
    both <- rbind(newdata[i, intersect(vars, names(newdata)), drop = FALSE],
                  reference[if (nrow(reference) == 1L) 1L else i,
                            intersect(vars, names(reference)), drop = FALSE])
    s <- qx_ms_weighted_pstate(fit, both, c(1, -1), times, conf$se)
    cbind(row = rownames(newdata)[i],
          qx_ms_effect_frame(times, s$fit[, j], if (conf$se) s$se[, j], conf$level,
                             conf$type, difference = TRUE))
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

# Standard errors of the state probabilities of a multi-state fit by the delta method: the
# weights' covariance from the exact Hessian, and the baseline increments' own
# counting-process variance, carried through the Aalen-Johansen steps by the derivative of
# each state probability with respect to every transition's hazard increment at every time.
# Relies on multistate-predict.R (the steps) and the core's increments' gradient.

# The outputs' Jacobian of the network at standardised rows z over all weights: an array
# [row, output, weight] (dg_k/dw as in multistate.h: hidden unit j's weights
# v_kj h'(a_j) (1, z), output k's bias 1, hidden outputs h, inputs z).
qx_ms_output_jacobian <- function(net, w, z) {
  w <- unname(w)
  p <- net$n_in
  H <- net$hidden
  n <- nrow(z)
  per <- 1L + H + if (net$skip) p else 0L
  out <- array(0, c(n, net$n_out, net$n_weights))
  h <- if (H > 0L) {
    a <- cbind(1, z) %*% matrix(w[seq_len(H * (p + 1L))], p + 1L, H)
    ifelse(a < -100, 0, ifelse(a > 100, 1, 1 / (1 + exp(-a))))
  }
  for (k in seq_len(net$n_out)) {
    base <- H * (p + 1L) + (k - 1L) * per
    out[, k, base + 1L] <- 1
    if (H > 0L) {
      out[, k, base + 1L + seq_len(H)] <- h
      for (j in seq_len(H)) {
        s <- w[base + 1L + j] * h[, j] * (1 - h[, j])
        out[, k, (j - 1L) * (p + 1L) + seq_len(p + 1L)] <- s * cbind(1, z)
      }
    }
    if (net$skip) out[, k, base + 1L + H + seq_len(p)] <- z
  }
  out
}

# The state probabilities of newdata's rows at every time of their curves with their
# delta-method standard errors: list(curves (qx_ms_curves), se [time, row, state]). With
# p(t) = p(t-) T(t), T(t) the step of dA_k(t) = dLambda_k(t) exp(g_k(x)), and dT_k(t) =
# p(t-) dT(t)/dA_k(t) (central differences of the step, which is linear in p), two
# derivatives are carried forward:
#   D(t) = D(t-) T(t) + sum_k dT_k(t) (dA_k(t) dg_k/dw + exp(g_k) dLambda_k(t)/dw)'
# the derivative of p(t) in the free weights, and the covariance that the increments' own
# counting-process noise (variance v_k(t)) gives p(t),
#   C(t) = T(t)' C(t-) T(t) + sum_k exp(2 g_k) v_k(t) dT_k(t)' dT_k(t),
# so that var p(t) = diag(D' V D + C), V the variance of the free weights (qx_ms_se_parts),
# at one minimum (the fit's weights and baseline).
qx_ms_pstate_se_at <- function(object, newdata, p0 = NULL, stype = 2L) {
  parts <- qx_ms_se_parts(object, newdata)
  cv <- qx_ms_curves_at(object, newdata, p0, stype)
  from <- object$transition_map$from
  to <- object$transition_map$to
  K <- length(from)
  n <- nrow(parts$risk)
  S <- length(object$states)
  Wf <- ncol(parts$V)
  Tn <- length(cv$time)
  P <- matrix(cv$p0, n, S, byrow = TRUE)
  D <- matrix(0, n * Wf, S)   # row i + n (w - 1): dp_i / dw
  C <- matrix(0, n * S, S)    # row i + n (r - 1), column c: C_i[r, c]
  se <- array(0, c(Tn, n, S))
  for (t in seq_len(Tn)) {
    dA <- matrix(cv$increments[t, , ], n)
    if (any(dA > 0)) {
      D <- qx_ms_step(D, dA[rep(seq_len(n), Wf), , drop = FALSE], from, to, stype)
      byrow <- dA[rep(seq_len(n), S), , drop = FALSE]
      C <- qx_ms_step(C, byrow, from, to, stype)
      C <- qx_ms_step(matrix(aperm(array(C, c(n, S, S)), c(1L, 3L, 2L)), n * S), byrow,
                      from, to, stype)
      for (k in seq_len(K)) {
        rows <- parts$row_of[cbind(t, k, parts$stratum)]
        has <- !is.na(rows)
        if (!any(has)) next
        dT <- qx_ms_step_derivative(P, dA, k, from, to, stype)
        dT[!has, ] <- 0
        source <- dA[, k] * matrix(parts$jac[, k, ], n) +
          parts$risk[, k] * parts$grad[pmax(rows, 1L), , drop = FALSE]
        source[!has, ] <- 0
        D <- D + as.vector(source) * dT[rep(seq_len(n), Wf), , drop = FALSE]
        noise <- ifelse(has, parts$risk[, k]^2 * parts$variance[pmax(rows, 1L)], 0)
        C <- C + (noise * dT)[rep(seq_len(n), S), , drop = FALSE] *
          as.vector(dT)
      }
      P <- matrix(cv$pstate[t, , ], n)
    }
    for (j in seq_len(S)) {
      Dj <- matrix(D[, j], n, Wf)
      se[t, , j] <- sqrt(pmax(rowSums((Dj %*% parts$V) * Dj) + C[(j - 1L) * n + seq_len(n), j], 0))
    }
  }
  list(curves = cv, se = se)
}

# The state probabilities of newdata's rows with their standard errors, as
# qx_ms_pstate_se_at gives them, over the fit's minima as one mixture (multistate-minima.R).
qx_ms_pstate_se <- function(object, newdata, p0 = NULL, stype = 2L) {
  minima <- qx_ms_members(object)
  each <- lapply(minima$fits, qx_ms_pstate_se_at, newdata = newdata, p0 = p0, stype = stype)
  qx_ms_mix_curves(lapply(each, `[[`, "curves"), lapply(each, `[[`, "se"), minima$share)
}

# What the delta method of the state probabilities of newdata's rows reads: V, the variance
# of the free weights (the inverse Hessian, or the sandwich of a robust fit); the baseline
# increments' gradient over the free weights (`grad`, a row per row of fit$baseline) and
# counting-process variance; the rows' relative risks exp(g_k) and strata, the outputs'
# Jacobian [row, output, free weight]; and row_of[t, k, s], the baseline row of transition k
# in stratum s at the t-th distinct time (NA where it has none).
qx_ms_se_parts <- function(object, newdata) {
  if (is.null(object$hessian) || !isTRUE(object$hessian_pd))
    qx_stop("standard errors of the state probabilities need the Hessian at the fit: refit ",
            "with hessian = TRUE (and a fit whose Hessian is positive definite)")
  free <- object$free
  V <- if (is.null(object$robust_var)) chol2inv(chol(object$hessian[free, free, drop = FALSE]))
       else object$robust_var[free, free, drop = FALSE]
  at_fit <- qx_ms_evaluate(qx_ms_refit_problem(object), object$weights, 2L)
  base <- object$baseline
  new <- qx_ms_new_eta(object, newdata)
  x <- qx_new_design(object, newdata)
  time <- sort(unique(base$time))
  row_of <- array(NA_integer_, c(length(time), nrow(object$transition_map),
                                 max(new$stratum, base$strata)))
  row_of[cbind(match(base$time, time), base$transition, base$strata)] <- seq_len(nrow(base))
  list(V = V, grad = at_fit$increment_gradient[base$group, free, drop = FALSE],
       variance = at_fit$increment_variance[base$group], risk = exp(new$eta),
       stratum = new$stratum,
       jac = qx_ms_output_jacobian(object$network, object$weights,
                                   qx_standardise(x, object$scaling))[, , free, drop = FALSE],
       row_of = row_of)
}

# dT_k = p(t-) dT(t)/dA_k(t) for every row: the derivative of one step of the state
# probabilities P (rows) in transition k's increments dA[, k], by central differences (the
# step is smooth in dA and linear in P).
qx_ms_step_derivative <- function(P, dA, k, from, to, stype, eps = 1e-6) {
  up <- dA
  down <- dA
  up[, k] <- up[, k] + eps
  down[, k] <- down[, k] - eps
  (qx_ms_step(P, up, from, to, stype) - qx_ms_step(P, down, from, to, stype)) / (2 * eps)
}

# Confidence limits of probabilities p with standard errors se at level conf.int: "log"
# p exp(+-z se / p) (survfit's default for state probabilities), "plain" p +- z se; both
# kept within [0, 1].
qx_ms_limits <- function(p, se, conf.int, conf.type) {
  z <- stats::qnorm(1 - (1 - conf.int) / 2)
  if (conf.type == "plain") {
    lower <- p - z * se
    upper <- p + z * se
  } else {
    lower <- ifelse(p > 0, p * exp(-z * se / p), 0)
    upper <- ifelse(p > 0, p * exp(z * se / p), 0)
  }
  list(lower = pmin(pmax(lower, 0), 1), upper = pmin(pmax(upper, 0), 1))
}

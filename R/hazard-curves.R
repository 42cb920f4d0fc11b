# Hazards and cumulative hazards that hold far from the data: the hazard model's cumulative
# hazard as the integral of its hazard by a fixed composite rule (so that survival never
# rises in t and stays in [0, 1]), its network evaluated in double precision; the parametric
# hazards at t = 0 as their limits; and the proportional-hazards sum of baseline increments
# times relative risks in which a zero increment contributes 0 even at an infinite risk.
# Relies on the network description of network.R.

# Outputs of the first output unit of `net` at `weights` for the rows of `inputs` (one column
# per input unit), in double precision: units in order, each the sum over its connections of
# source output times weight, logistic below `first_linear`. The unit rule of the core's
# forward pass, without its single-precision inputs and outputs.
qx_net_first_output <- function(net, weights, inputs, first_linear) {
  units <- net$n_in + net$hidden + net$n_out + 1L
  out <- matrix(0, nrow(inputs), net$n_in + net$hidden + 1L)
  out[, 1L] <- 1
  out[, 1L + seq_len(net$n_in)] <- inputs
  first_output <- net$n_in + net$hidden + 1L
  for (u in (net$n_in + 1L):first_output) {
    conns <- seq.int(net$conn_start[u + 1L] + 1L, length.out = net$conn_start[u + 2L] -
                       net$conn_start[u + 1L])
    s <- drop(out[, net$conn_source[conns] + 1L, drop = FALSE] %*% weights[conns])
    if (u < first_linear) s <- stats::plogis(s)
    if (u == first_output) return(s)
    out[, u + 1L] <- s
  }
}

# The nodes and weights of five-point Gauss-Legendre quadrature on (-1, 1).
qx_gauss5 <- list(
  node = c(-0.9061798459386640, -0.5384693101056831, 0, 0.5384693101056831,
           0.9061798459386640),
  weight = c(0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
             0.2369268850561891))

# Cumulative hazards ("cumhaz") or hazards ("hazard") of the hazard model for the rows of
# `x` at `times`, one column per time; NA for incomplete rows. With u = t / c the network's
# time input and eta(x, u) its output, h(t) = exp(eta) / c and
#   H(t) = integral over (0, u] of exp(eta(x, v)) dv,
# computed on the panels between 0, the requested u and a fixed ladder (steps of 1/16 up to
# u = 4, where the data lie, then doubling), five Gauss-Legendre points each. Every panel
# adds a non-negative amount, so H never decreases in t; it agrees with the fit's grid sum
# up to that sum's discretisation error.
qx_surv_hazard_curves <- function(object, x, times, what) {
  z <- qx_standardise(x, object$scaling)
  ok <- which(stats::complete.cases(z))
  out <- matrix(NA_real_, nrow(x), length(times))
  if (!length(ok) || !length(times)) return(out)
  net <- object$network
  eta <- function(row, u)
    qx_net_first_output(net, object$weights, cbind(z[rep(row, length(u)), , drop = FALSE], u),
                        object$model$first_linear)
  u <- times / object$time_scale
  if (any(!is.finite(u)))
    qx_stop(sprintf("'times' must be at most %.3g for this fit (beyond, time on the network's scale is not a finite number)",
                    .Machine$double.xmax * min(1, object$time_scale)))
  if (what == "hazard") {
    for (i in ok) out[i, ] <- exp(eta(i, u)) / object$time_scale
    return(out)
  }
  top <- max(u)
  ladder <- c(seq(1, 64) / 16, 4 * 2^seq_len(max(0, ceiling(log2(top / 4)))))
  breaks <- sort(unique(c(0, ladder[ladder < top], u)))
  half <- diff(breaks) / 2
  mid <- breaks[-1L] - half
  nodes <- as.vector(outer(qx_gauss5$node, half) + rep(mid, each = 5L))
  at <- match(u, breaks)
  for (i in ok) {
    h <- matrix(exp(eta(i, nodes)), 5L)
    out[i, ] <- c(0, cumsum(half * colSums(qx_gauss5$weight * h)))[at]
  }
  out
}

# Hazards at t = 0 of the parametric models, the limits of h(t) as t falls to 0, for cases of
# location eta and log inverse scale s (p = e^s): the Weibull and the log-logistic behave
# like p e^(p eta) t^(p - 1), so 0 for p > 1, e^eta for p = 1 and infinite for p < 1; the
# log-normal hazard falls to 0 faster than any power of t; the exponential is constant.
qx_surv_hazard_at_zero <- function(type, eta, s) {
  p <- exp(s)
  switch(as.character(type),
    "1" = exp(eta),
    "2" = , "4" = ifelse(p > 1, 0, ifelse(p < 1, Inf, exp(eta))),
    ifelse(is.na(eta), NA_real_, 0))
}

# Cumulative hazards sum_k exp(eta[, k]) at[k, ] of cases whose network outputs at the time
# slots are the rows of `eta`, from the baseline sums `at` (slots x times): a zero baseline
# sum contributes 0 whatever the relative risk, so a case of infinite risk has H = 0 before
# the first event, not NaN.
qx_risk_times_cumhaz <- function(eta, at) {
  risk <- exp(eta)
  out <- matrix(0, nrow(eta), ncol(at))
  for (k in seq_len(ncol(eta))) {
    term <- outer(risk[, k], at[k, ])
    term[!is.na(risk[, k]), at[k, ] == 0] <- 0
    out <- out + term
  }
  out
}

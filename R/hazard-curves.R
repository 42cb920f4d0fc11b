# Hazards and cumulative hazards that hold far from the data: the hazard model's cumulative
# hazard as the integral of its hazard by a fixed composite rule (so that survival never
# rises in t and stays in [0, 1]), its network evaluated in double precision; the parametric
# hazards at t = 0 as their limits; and the proportional-hazards sum of baseline increments
# times relative risks in which a zero increment contributes 0 even at an infinite risk.
# Relies on the network description of network.R.

# Output unit k (the first by default) of `net` at `weights` for the rows of `inputs` (one
# column per input unit), in double precision: units in order, each the sum over its
# connections of source output times weight, logistic below `first_linear` (the unit rule of
# the core's forward pass, without its single-precision inputs and outputs). Returns
# list(output, sums, hidden), sums holding the hidden units' weighted sums (one column each)
# and hidden the part of the output that reaches it through the hidden units.
qx_net_forward <- function(net, weights, inputs, first_linear, k = 1L) {
  out <- matrix(0, nrow(inputs), net$n_in + net$hidden + 1L)
  out[, 1L] <- 1
  out[, 1L + seq_len(net$n_in)] <- inputs
  sums <- matrix(0, nrow(inputs), net$hidden)
  connections <- function(u) seq.int(net$conn_start[u + 1L] + 1L,
                                     length.out = net$conn_start[u + 2L] - net$conn_start[u + 1L])
  for (u in net$n_in + seq_len(net$hidden)) {
    conns <- connections(u)
    s <- drop(out[, net$conn_source[conns] + 1L, drop = FALSE] %*% weights[conns])
    sums[, u - net$n_in] <- s
    out[, u + 1L] <- if (u < first_linear) stats::plogis(s) else s
  }
  conns <- connections(net$n_in + net$hidden + k)
  through <- conns[net$conn_source[conns] > net$n_in]
  part <- function(c) drop(out[, net$conn_source[c] + 1L, drop = FALSE] %*% weights[c])
  list(output = part(conns), sums = sums, hidden = part(through))
}

# Five-point Gauss-Legendre rules on the panels (a[k], b[k]) of f: the nodes of all panels
# at once, and the rule's value of each panel from f at those nodes.
qx_gauss5_nodes <- function(a, b) {
  x <- c(-0.9061798459386640, -0.5384693101056831, 0, 0.5384693101056831,
         0.9061798459386640)
  as.vector(outer(x, (b - a) / 2) + rep((a + b) / 2, each = 5L))
}
qx_gauss5_sums <- function(a, b, f) {
  w <- c(0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
         0.2369268850561891)
  (b - a) / 2 * colSums(w * matrix(f, 5L))
}

# Cumulative hazards ("cumhaz") or hazards ("hazard") of the hazard model for the rows of
# `x` at `times`, one column per time; NA for incomplete rows. With u = t / c the network's
# time input and eta(x, u) its output, h(t) = exp(eta) / c and
#   H(t) = integral over (0, u] of exp(eta(x, v)) dv.
# The integral is cut into panels at 0, at the requested u, on a fixed ladder (steps of
# 1/16 up to u = 4, where the data lie, then doubling) and around each hidden unit's
# transition in time (where its weighted sum a + b v crosses 0, at steps of 1/|b| on either
# side); a panel on which the five-point Gauss-Legendre rule and the rule on its two halves
# differ by more than a relative 1e-10 (plus 1e-14 of the whole integral) is halved, down to
# 2^-40 of its width, with at most some 10^5 panels refined at a time. Every panel
# adds a non-negative amount, so H never decreases in t; within the data it agrees with
# the fit's grid sum up to that sum's discretisation error.
qx_surv_hazard_curves <- function(object, x, times, what) {
  z <- qx_standardise(x, object$scaling)
  ok <- which(stats::complete.cases(z))
  out <- matrix(NA_real_, nrow(x), length(times))
  if (!length(ok) || !length(times)) return(out)
  net <- object$network
  forward <- function(row, u)
    qx_net_forward(net, object$weights, cbind(z[rep(row, length(u)), , drop = FALSE], u),
                   object$model$first_linear)
  u <- times / object$time_scale
  if (any(!is.finite(u)))
    qx_stop(sprintf("'times' must be at most %.3g for this fit (beyond, time on the network's scale is not a finite number)",
                    .Machine$double.xmax * min(1, object$time_scale)))
  if (what == "hazard") {
    for (i in ok) out[i, ] <- exp(forward(i, u)$output) / object$time_scale
    return(out)
  }
  top <- max(u)
  ladder <- c(seq(1, 64) / 16, 4 * 2^seq_len(max(0, ceiling(log2(top / 4)))))
  slope <- object$weights[net$kind == "hidden" & net$input == net$n_in]
  for (i in ok) {
    cross <- if (length(slope)) {
      a <- forward(i, 0)$sums[1L, ]
      live <- slope != 0
      -a[live] / slope[live] + outer(1 / abs(slope[live]), seq(-8, 8))
    }
    breaks <- sort(unique(c(0, ladder, cross, u)))
    breaks <- breaks[breaks >= 0 & breaks <= top]
    left <- breaks[-length(breaks)]
    right <- breaks[-1L]
    area <- double(length(left))
    a <- left
    b <- right
    owner <- seq_along(left)
    for (depth in 0:40) {
      mid <- (a + b) / 2
      f <- exp(forward(i, c(qx_gauss5_nodes(a, b), qx_gauss5_nodes(a, mid),
                             qx_gauss5_nodes(mid, b)))$output)
      m <- length(a)
      whole <- qx_gauss5_sums(a, b, f[seq_len(5L * m)])
      halves <- qx_gauss5_sums(a, mid, f[5L * m + seq_len(5L * m)]) +
        qx_gauss5_sums(mid, b, f[10L * m + seq_len(5L * m)])
      if (depth == 0L) scale <- sum(halves[is.finite(halves)])
      # relative to the panel, with a floor relative to the whole integral so that panels
      # where the hazard is negligible stop too, and at most some 10^5 panels in play
      done <- !is.finite(halves) | abs(whole - halves) <= 1e-10 * halves + 1e-14 * scale |
        depth == 40L | length(a) > 1e5
      sums <- rowsum(halves[done], owner[done])
      rows <- as.integer(rownames(sums))
      area[rows] <- area[rows] + sums[, 1L]
      if (all(done)) break
      keep <- !done
      a <- c(a[keep], mid[keep])
      b <- c(mid[keep], b[keep])
      owner <- c(owner[keep], owner[keep])
    }
    total <- c(0, cumsum(area))
    out[i, ] <- total[match(u, c(0, right))]
  }
  out
}

# Hazards at t = 0 of the parametric models, the limits of h(t) as t falls to 0, for cases of
# location eta and log inverse scale s (p = e^s): the Weibull and the log-logistic behave
# like p e^(p eta) t^(p - 1), so 0 for p > 1, e^eta for p = 1 and infinite for p < 1; the
# log-normal hazard falls to 0 faster than any power of t; the exponential is constant.
qx_surv_hazard_at_zero <- function(type, eta, s) {
  p <- rep_len(exp(s), length(eta))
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

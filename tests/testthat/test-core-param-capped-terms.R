# The log-normal case term caps at z >= 7 (z = e^s (log t + eta)): the value adds 999999 per
# unit of case weight, event or censored, while the gradient continues the smooth formulas
# with the tail ratio phi / (1 - Phi) replaced by z: d/d eta = e^s z and d/ds =
# -delta (1 - z^2) + (1 - delta) z^2. Held against those formulas and the uncapped terms on
# a set of cases on both sides of the cap, without hidden units (the four-case path) and
# with them.

# Value and gradient of F = sum_i w_i E_i + sum_c decay_c p_c^2 for the log-normal, from the
# case terms in closed form: eta and d eta / d weights from slow_net_derivatives.
lognormal_objective <- function(net, p, x, time, status, w, decay) {
  k <- net$n_weights
  s <- p[k + 1L]
  d <- slow_net_derivatives(net, p[seq_len(k)], x)
  z <- exp(s) * (log(time) + d$eta)
  q <- 1 - status
  capped <- z >= 7
  tail_ratio <- ifelse(capped, z, exp(dnorm(z, log = TRUE) - pnorm(z, lower.tail = FALSE, log.p = TRUE)))
  term <- ifelse(capped, 999999,
                 -status * ((s - log(time)) - 0.5 * z^2) - q * pnorm(z, lower.tail = FALSE, log.p = TRUE))
  e0 <- q * exp(s) * tail_ratio + status * exp(s) * z
  g <- q * z * tail_ratio - status * (1 - z^2)
  list(value = sum(w * term) + sum(decay * p[seq_len(k)]^2),
       gradient = c(drop(crossprod(d$D, w * e0)) + 2 * decay * p[seq_len(k)], sum(w * g)),
       capped = capped)
}

test_that("tolkdfunc caps the log-normal term at z >= 7 and continues its gradient", {
  set.seed(12)
  n <- 8
  x <- as_float(matrix(rnorm(n * 2), n, 2))
  time <- as_float(exp(c(1, 2, 6, 7, 8, 9, 0.5, 7.5)))
  status <- c(1, 0, 1, 0, 1, 0, 0, 1)
  w <- as_float(runif(n, 0.5, 2))
  for (hidden in c(0L, 1L)) {
    net <- one_layer(2, hidden, 1)
    decay <- rep(0.01, net$n_weights)
    p <- c(rnorm(net$n_weights, 0, 0.1), 0.2)
    p[net$conn_start[net$first_output + 1L] + 1L] <- 0.5    # the output bias
    set_param_net(net, dist = 3L, decay = decay, dist_param = p[length(p)])
    set_param_train(x, cbind(status), w, time)
    got <- tolk_eval(p)
    unload_param()
    want <- lognormal_objective(net, p, x, time, status, w, decay)
    expect_true(any(want$capped & status == 0) && any(want$capped & status == 1) &&
                  any(!want$capped), info = paste("hidden", hidden))
    expect_equal(got$value, want$value, tolerance = 1e-10, info = paste("hidden", hidden))
    expect_equal(got$gradient, want$gradient, tolerance = 1e-6, info = paste("hidden", hidden))
  }
})

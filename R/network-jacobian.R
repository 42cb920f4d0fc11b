# Derivatives of a network's first output with respect to its weights, case by case, written
# out for the one-hidden-layer networks of network.R (logistic hidden units, linear output).
# Score residuals over a network's weights read them.

# The n x W matrix J[i, k] = d eta(z_i) / d w_k of the first output eta at weights `w` for
# the standardised input rows `z`: with a_h = b_h + sum_j u_hj z_j and s_h = 1/(1 + e^-a_h),
# eta = b + sum_h v_h s_h + sum_j c_j z_j, so d eta/d b = 1, d/d v_h = s_h, d/d c_j = z_j,
# d/d b_h = v_h s_h (1 - s_h) and d/d u_hj = v_h s_h (1 - s_h) z_j.
qx_net_jacobian <- function(net, w, z) {
  ones <- cbind(1, z)
  jac <- matrix(0, nrow(z), net$n_weights, dimnames = list(rownames(z), net$names))
  into_out <- net$output == 1L
  jac[, into_out & net$kind == "bias"] <- 1
  skip <- which(into_out & net$kind == "skip")
  jac[, skip] <- ones[, net$conn_source[skip] + 1L]
  for (h in seq_len(net$hidden)) {
    into <- which(net$kind == "hidden" & net$hidden_unit == h)
    s <- stats::plogis(drop(ones[, net$conn_source[into] + 1L, drop = FALSE] %*% w[into]))
    out <- which(into_out & net$kind == "hidden_out" & net$hidden_unit == h)
    jac[, out] <- s
    jac[, into] <- (w[out] * s * (1 - s)) * ones[, net$conn_source[into] + 1L, drop = FALSE]
  }
  jac
}

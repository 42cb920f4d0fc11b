# The robust (sandwich) variance of any fit from its per-case scores, as coxph and survreg
# form it: dfbeta rows D_i = w_i U_i V, summed within clusters, and V (sum_c U_c U_c') V =
# D' D. Fits of every family call it with their own scores and model-based variance.

# The sandwich variance. `scores`: n x p per-case scores U_i of the log-likelihood (unweighted,
# one column per free parameter); `V`: p x p model-based variance (the inverse Hessian of
# the objective); `cluster`: a vector of n cluster labels (NULL: every case its own cluster);
# `weights`: n case weights w_i (NULL: 1). Returns D' D with D = rowsum(w U V, cluster),
# named as V.
qx_sandwich <- function(scores, V, cluster = NULL, weights = NULL) {
  if (!is.null(weights)) scores <- scores * weights
  d <- scores %*% V
  if (!is.null(cluster)) d <- rowsum(d, cluster, reorder = FALSE)
  out <- crossprod(d)
  dimnames(out) <- dimnames(V)
  out
}

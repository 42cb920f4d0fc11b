# Covariates of a full-rank design that the data still do not identify: a covariate constant
# within every stratum, or one that varies only among cases never at risk at an event. The
# partial likelihood is flat in them, so coxph reports NA for their coefficients; so does a
# model without hidden units here, refitted without them. Relies on aliased.R (the design's
# aliased columns).

# The covariates of a linear proportional-hazards fit `fit` (from qx_ph_fit, without decay)
# whose direction the information matrix does not hold: a Cholesky decomposition of the
# Hessian at zero weights (fit$null_hessian; the information of such a covariate is nil at
# any weights, while that of one with a coefficient running off to infinity is not nil at
# zero) over the free weights, column by column in the order of the design, in which a
# pivot (the column's variance left once the earlier columns are accounted for) of at most
# `tol` times the largest diagonal entry marks the column as singular and leaves it out of the
# later pivots, as coxph's cholesky2 does (tolerance .Machine$double.eps^0.75). Returns the
# names of those covariates.
qx_unidentified <- function(fit, tol = .Machine$double.eps^0.75) {
  h <- fit[["null_hessian"]]
  if (is.null(h) || fit$network$hidden > 0L || fit$decay > 0) return(character(0))
  h <- h[fit$free, fit$free, drop = FALSE]
  if (!all(is.finite(h))) return(character(0))
  eps <- tol * max(abs(diag(h)))
  p <- ncol(h)
  singular <- logical(p)
  l <- matrix(0, p, p)
  for (i in seq_len(p)) {
    done <- which(!singular[seq_len(i - 1L)])
    pivot <- h[i, i] - sum(l[i, done]^2)
    if (!is.finite(pivot) || pivot <= eps) {
      singular[i] <- TRUE
      next
    }
    l[i, i] <- sqrt(pivot)
    below <- seq_len(p)[-seq_len(i)]
    if (length(below))
      l[below, i] <- (h[below, i] - l[below, done, drop = FALSE] %*% l[i, done]) / l[i, i]
  }
  names(fit$coefficients)[singular]
}

# The design `design` (qx_design) with the covariates `columns` moved among its aliased ones,
# so that the fit leaves them out and reports NA for them.
qx_design_without <- function(design, columns) {
  keep <- !colnames(design$x) %in% columns
  all <- if (is.null(design$all_columns)) colnames(design$x) else design$all_columns
  extra <- design$x[, !keep, drop = FALSE]
  design$aliased_x <- cbind(design$aliased_x, extra)
  design$aliased <- all[all %in% colnames(design$aliased_x)]
  design$aliased_x <- design$aliased_x[, design$aliased, drop = FALSE]
  design$all_columns <- all
  design$x <- design$x[, keep, drop = FALSE]
  design$assign <- design$assign[keep]
  design$center <- design$center[keep]
  design$scale <- design$scale[keep]
  design
}

# Covariates that carry no information of their own: constant columns of the design and
# columns that are (nearly) linear combinations of earlier ones. They leave the inputs of the
# network, and a model without hidden units reports NA for their coefficients, as coxph and
# lm do. Relies on model-frame.R (qx_design calls qx_drop_aliased, qx_finish_fit
# qx_fill_aliased).

# Columns whose spread is nil relative to their level: standard deviation at most 1e-12 of
# the absolute mean (a column of zeros has both 0). Scale alone does not make a column
# constant: values of order 1e-150 that differ are a covariate like any other.
qx_constant_columns <- function(center, scale) !(scale > 1e-12 * abs(center))

# The design without its constant and aliased columns. With z the remaining columns
# standardised, a column is aliased when the pivoted QR decomposition of z (tolerance 1e-7,
# as lm's; qr()'s decomposition, made in the core on one standardised copy) finds it a linear
# combination of columns before it. Returns the design with x reduced, `aliased` naming the
# columns taken out (in their order in the design), and the means and standard deviations of
# the columns kept (`center`, `scale`), from which qx_scaling standardises them.
qx_drop_aliased <- function(design) {
  x <- design$x
  if (!is.double(x)) storage.mode(x) <- "double"
  center <- qx_column_means(x)
  scale <- qx_column_sd(x, center)
  keep <- !qx_constant_columns(center, scale)
  if (any(keep) && nrow(x) > 1L) {
    q <- .Call("qx_design_rank", x, as.double(center), as.double(scale), which(keep), 1e-7,
               PACKAGE = "quillex")
    names(q) <- c("rank", "pivot")
    if (q$rank < sum(keep)) keep[which(keep)[q$pivot[-seq_len(q$rank)]]] <- FALSE
  }
  # with no column left, the fit stops in qx_scaling, naming the constant ones
  if (!any(keep)) return(design)
  design$all_columns <- colnames(x)
  design$aliased <- colnames(x)[!keep]
  # (without the rows' names when it has no column: a million names are 60 MB)
  design$aliased_x <- if (all(keep)) matrix(0, nrow(x), 0L) else x[, !keep, drop = FALSE]
  if (!all(keep)) design$x <- x[, keep, drop = FALSE]
  design$assign <- design$assign[keep]
  design$center <- center[keep]
  design$scale <- scale[keep]
  design
}

# The coefficients (and their covariance) of a model without hidden units with NA in the
# places of the aliased columns of the design, in the order of the design's columns, and 0
# in their rows and columns of the covariance, as coxph has them; the coefficients of other
# parameters (intercept, Log(scale)) keep their places. The fit keeps the aliased columns
# (qx_full_design). Networks and fits without aliased columns are returned as they are.
qx_fill_aliased <- function(fit, design) {
  fit$aliased <- design$aliased
  fit$aliased_x <- design$aliased_x
  fit$all_columns <- design$all_columns
  if (!length(design$aliased) || fit$network$hidden > 0L) return(fit)
  expand <- function(names) qx_aliased_names(names, design$all_columns, colnames(design$x))
  beta <- fit$coefficients
  if (is.matrix(beta)) {
    cols <- expand(colnames(beta))
    out <- matrix(NA_real_, nrow(beta), length(cols), dimnames = list(rownames(beta), cols))
    out[, colnames(beta)] <- beta
  } else {
    out <- stats::setNames(rep(NA_real_, length(expand(names(beta)))), expand(names(beta)))
    out[names(beta)] <- beta
  }
  fit$coefficients <- out
  if (!is.null(fit$var) && !is.matrix(beta)) {
    names <- expand(rownames(fit$var))
    v <- matrix(0, length(names), length(names), dimnames = list(names, names))
    v[rownames(fit$var), colnames(fit$var)] <- fit$var
    fit$var <- v
  }
  fit
}

# The fit's design with its aliased and constant columns, in the order of the formula.
qx_full_design <- function(object) {
  object <- qx_with_rows(object)
  if (!length(object$aliased)) return(object$x)
  cbind(object$x, object$aliased_x)[, object$all_columns, drop = FALSE]
}

# Names of coefficients with the block of the kept covariates (`kept`) replaced by every
# column of the design (`all`), so that the aliased ones take their places.
qx_aliased_names <- function(names, all, kept) {
  at <- which(names %in% kept)
  if (!length(at)) return(names)
  c(names[seq_len(min(at) - 1L)], all, names[-seq_len(max(at))])
}

# A coefficient table (rows named by coefficient) with NA rows for the aliased columns, as
# summary.coxph and summary.lm show them.
qx_aliased_rows <- function(table, object) {
  if (!length(object$aliased) || object$network$hidden > 0L) return(table)
  names <- qx_aliased_names(rownames(table), object$all_columns, colnames(object$x))
  out <- matrix(NA_real_, length(names), ncol(table), dimnames = list(names, colnames(table)))
  out[rownames(table), ] <- table
  out
}

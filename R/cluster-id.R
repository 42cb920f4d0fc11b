# Clustered rows and subjects: the cluster() term of a formula, the id argument, and coxph's
# rule for when a fit reports the robust (sandwich) variance. A cluster() term leaves the
# model's terms once its column is read, as coxph drops it, so that the design, predict and
# newdata never see it (cluster() itself is survival's). Relies on model-frame.R (the model
# frame) and control.R (qx_stop).

# The model frame `mf` with its cluster() term taken out of the terms (its column stays in
# the frame until the frame is reduced) and the cluster codes of the rows: list(mf, cluster),
# cluster NULL without such a term. One cluster() term at most, outside interactions.
qx_cluster_frame <- function(mf) {
  tt <- attr(mf, "terms")
  labels <- attr(tt, "term.labels")
  at <- grep("^cluster\\(", labels)
  variables <- grep("^cluster\\(", rownames(attr(tt, "factors")))
  if (!length(variables)) return(list(mf = mf, cluster = NULL))
  if (length(variables) > 1L)
    qx_stop("a formula can have one cluster() term only; combine the grouping variables into one, as in cluster(interaction(a, b))")
  if (length(at) != 1L || any(attr(tt, "factors")[variables, -at] > 0))
    qx_stop("a cluster() term cannot be part of an interaction; give it on its own")
  column <- rownames(attr(tt, "factors"))[variables]
  cluster <- mf[[column]]
  if (anyNA(cluster))
    qx_stop("the cluster() variable has missing values; drop those rows with na.action = na.omit")
  attr(mf, "terms") <- qx_drop_term(tt, at)
  list(mf = mf, cluster = cluster)
}

# The terms `tt` of a model frame without term `at` (a special of one variable), keeping the
# response, the offsets, the specials, and the variables' predvars and dataClasses for those
# that remain.
qx_drop_term <- function(tt, at) {
  factors <- attr(tt, "factors")
  kept <- attr(tt, "term.labels")[-at]
  offsets <- attr(tt, "offset")
  if (length(offsets)) kept <- c(kept, rownames(factors)[offsets])
  if (!length(kept)) kept <- "1"
  response <- if (attr(tt, "response") == 1L) tt[[2L]]
  out <- stats::terms(stats::reformulate(kept, response = response,
                                         intercept = attr(tt, "intercept"),
                                         env = environment(tt)),
                      specials = names(attr(tt, "specials")))
  rows <- match(rownames(attr(out, "factors")), rownames(factors))
  if (!length(rows)) rows <- match(as.character(attr(out, "variables"))[-1L],
                                   rownames(factors))
  if (!is.null(attr(tt, "predvars")))
    attr(out, "predvars") <- attr(tt, "predvars")[c(1L, rows + 1L)]
  if (!is.null(attr(tt, "dataClasses")))
    attr(out, "dataClasses") <- attr(tt, "dataClasses")[rows]
  out
}

# The subject of each row from the frame's "(id)" column (the id argument), as a factor, or
# NULL without one; missing ids stop the fit.
qx_frame_id <- function(mf) {
  id <- mf[["(id)"]]
  if (is.null(id)) return(NULL)
  if (anyNA(id))
    qx_stop("'id' has missing values; every row needs the subject it belongs to")
  factor(id)
}

# The weight of each row in the inputs' standardisation: 1 / (rows of its subject), so that a
# subject counts once however its follow-up is split; NULL (every row 1) without an id.
qx_id_weights <- function(id) {
  if (is.null(id)) return(NULL)
  1 / tabulate(id, nlevels(id))[as.integer(id)]
}

# Whether a proportional-hazards fit is robust when `robust` is not given, by coxph's rule:
# when there is a cluster() term, when case weights are not whole numbers, or when one
# subject of `id` has more than one event (`status` of the rows).
qx_ph_robust_default <- function(cluster, id, weights, status) {
  !is.null(cluster) || (!is.null(weights) && any(weights != floor(weights))) ||
    (!is.null(id) && anyDuplicated(id[status == 1]) > 0L)
}

# The clusters of the robust variance: `robust` (TRUE, FALSE, or NULL for `default`) says
# whether the fit is robust; a robust fit sums the scores within clusters, those of the
# cluster() term, else the subjects of id, else each of the `n` rows on its own. Returns the
# integer cluster code of each row, or NULL for the model-based variance.
qx_robust_clusters <- function(robust, cluster, id, n, default) {
  robust <- if (is.null(robust)) default else qx_check_flag(robust, "robust")
  if (!robust) {
    if (!is.null(cluster))
      warning("cluster() given with robust = FALSE: the model-based variance is reported and the clusters are not used",
              call. = FALSE)
    return(NULL)
  }
  groups <- if (!is.null(cluster)) cluster else if (!is.null(id)) id
  if (is.null(groups)) return(seq_len(n))
  match(groups, unique(groups))
}

# Permutation importance of the covariates of a qx_ph or qx_surv fit: the loss of the log
# (partial) likelihood or of the concordance on given data when one covariate's column is
# shuffled, with its spread over the shuffles. Relies on partial-likelihood.R, the held-out
# likelihood of parametric fits (tune.R) and the concordance methods.

#' Permutation importance
#'
#' For each covariate of the model (a variable of the data: a factor is shuffled as one
#' term, and so are all the terms a variable enters), the loss of the metric on
#' \code{data} when that variable's values are permuted among the rows, over \code{nperm}
#' permutations: \code{"loglik"} the log partial likelihood of \code{qx_ph} (the fit's tie
#' rule, the strata of \code{data}) or the log-likelihood of \code{qx_surv}, both at the
#' fitted weights; \code{"concordance"} Harrell's C. A covariate the model does not use
#' loses nothing; one it relies on loses much.
#'
#' Importance on the training data overstates: the fit has adapted to those very rows, so
#' a network loses likelihood when even a pure-noise input is shuffled. The honest use is on
#' held-out \code{data} (a test set, or the folds of \code{\link{qx_cv}}), where the
#' intervals of inputs that carry nothing cover zero. The interval is the spread of the loss
#' over the permutations (its 2.5 and 97.5 percent points): it shows how much the shuffles
#' disagree, not the uncertainty of the fit; the likelihood's loss grows with the number of
#' rows of \code{data}.
#'
#' @param fit a fit from \code{\link{qx_ph}} or \code{\link{qx_surv}}.
#' @param data a data frame with the response and the covariates; by default the fit's data.
#' @param metric \code{"loglik"} or \code{"concordance"}.
#' @param nperm the number of permutations of each covariate.
#' @param seed the seed of the permutations (by default one drawn from the session's
#'   random numbers, whose state is restored afterwards).
#' @return A data frame of class \code{"qx_importance"}, one row per covariate, most
#'   important first: \code{term}, \code{importance} (the mean loss), \code{lower} and
#'   \code{upper}; the metric on the unpermuted data is its attribute \code{"baseline"}.
#'   \code{plot} draws it as a dot chart with the intervals.
#' @seealso \code{\link{qx_effect}}
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
#' imp <- qx_importance(fit, nperm = 10, seed = 1)
#' imp
#' plot(imp)
#' @export
qx_importance <- function(fit, data = NULL, metric = c("loglik", "concordance"), nperm = 20,
                          seed = NULL) {
  qx_check_effect_fit(fit)
  metric <- match.arg(metric)
  nperm <- qx_check_count(nperm, "nperm", 2)
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  seed <- qx_check_count(seed, "seed", 0)
  data <- qx_effect_data(fit, data)
  mf <- stats::model.frame(fit$terms, data, na.action = stats::na.omit, xlev = fit$xlevels)
  data <- data[rownames(mf), , drop = FALSE]
  if (nrow(data) < 2L) qx_stop("'data' needs at least two complete rows to permute")
  if (metric == "loglik" && (isTRUE(fit$time_varying) || !is.null(fit$bounds)))
    qx_stop("metric = \"loglik\" is not available for a time-varying network or a left- or interval-censored response; use metric = \"concordance\"")
  score <- function(d) qx_importance_metric(fit, d, stats::model.response(mf), metric)
  baseline <- score(data)
  vars <- all.vars(qx_covariate_terms(stats::delete.response(fit$terms)))
  losses <- qx_with_seed(seed, lapply(vars, function(v) vapply(seq_len(nperm), function(k) {
    d <- data
    d[[v]] <- d[[v]][sample.int(nrow(d))]
    baseline - score(d)
  }, double(1))))
  out <- data.frame(term = vars, importance = vapply(losses, mean, 0),
                    lower = vapply(losses, stats::quantile, 0, probs = 0.025, names = FALSE),
                    upper = vapply(losses, stats::quantile, 0, probs = 0.975, names = FALSE))
  out <- out[order(-out$importance), , drop = FALSE]
  rownames(out) <- NULL
  structure(out, class = c("qx_importance", "data.frame"), metric = metric,
            baseline = baseline, nperm = nperm, seed = seed)
}

# The metric of the fit on the rows of d, whose responses are y.
qx_importance_metric <- function(fit, d, y, metric) {
  if (metric == "concordance")
    return(unname(if (inherits(fit, "qx_ph")) concordance.qx_ph(fit, newdata = d)$concordance
                  else concordance.qx_surv(fit, newdata = d)$concordance))
  x <- qx_new_design(fit, d)
  if (inherits(fit, "qx_surv"))
    return(sum(qx_surv_case_loglik(fit, x, y[, "time"], y[, "status"])))
  counting <- ncol(y) == 3L
  strata <- attr(x, "strata")
  qx_partial_loglik(qx_ph_predict_eta(fit, x)[, 1L], y[, if (counting) "stop" else "time"],
                    y[, "status"], strata = if (!is.null(strata)) as.integer(strata),
                    ties = fit$ties, entry = if (counting) y[, "start"])
}

#' @rdname qx_importance
#' @param x a result of \code{qx_importance}.
#' @param xlab the label of the axis.
#' @param ... further arguments of \code{\link[graphics]{dotchart}}.
#' @export
plot.qx_importance <- function(x, xlab = NULL, ...) {
  if (is.null(xlab))
    xlab <- sprintf("loss of %s when permuted (bars: 95%% of %d permutations)",
                    if (attr(x, "metric") == "loglik") "log-likelihood" else "concordance",
                    attr(x, "nperm"))
  rows <- rev(seq_len(nrow(x)))
  graphics::dotchart(x$importance[rows], labels = x$term[rows], xlab = xlab, pch = 19,
                     xlim = range(0, x$lower, x$upper), ...)
  graphics::segments(x$lower[rows], seq_along(rows), x$upper[rows], seq_along(rows))
  graphics::abline(v = 0, lty = 3)
  invisible(x)
}

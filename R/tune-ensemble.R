# The ensemble of qx_cv(ensemble = k): the refits of the k best cells of the grid, fitted
# on the same data, whose survival curves are averaged. Its methods (print, predict,
# survfit, concordance; predictRisk and predictSurvProb through tools-methods.R; effects and
# contrasts in effect-ensemble.R) read the members' own methods; limits combine the members'
# standard errors.

# An ensemble of proportional-hazards refits `members` of the cells `cells` (rows of the
# cross-validation table), chosen by `criterion`.
qx_ensemble <- function(members, cells, criterion) {
  if (!all(vapply(members, inherits, logical(1), "qx_ph")))
    qx_stop("ensemble = k averages proportional-hazards networks: use it with fitter = qx_ph")
  rownames(cells) <- NULL
  structure(list(members = members, cells = cells, criterion = criterion,
                 n = members[[1L]]$n), class = "qx_ensemble")
}

#' Ensembles of the best cells of a cross-validation
#'
#' \code{qx_cv(..., ensemble = k)} refits the \code{k} best cells of its grid (the chosen
#' one, then the others by the criterion) on all the data and returns their average as
#' \code{cv$fit}, an object of class \code{"qx_ensemble"}.
#'
#' @section What is averaged:
#' The survival curves: \eqn{\bar S(t \mid x) = k^{-1} \sum_j S_j(t \mid x)}{S(t | x) =
#' mean of the members' S_j(t | x)}, and the cumulative hazard of the ensemble is
#' \eqn{-\log \bar S}{-log S}. Averaging probabilities keeps every curve a survival curve
#' whatever the members, and it is the average that the Brier score and
#' \code{predictRisk} evaluate; averaging cumulative hazards would instead give the
#' geometric mean of the survival curves, which is pulled towards the member with the
#' lowest survival and is not a mixture of the members' predictions. The linear predictor
#' (\code{type = "lp"}, \code{"risk"} its exponential) is the mean of the members' linear
#' predictors, a ranking score: the ensemble is not a proportional-hazards model, and its
#' concordance ranks the cases by that mean.
#'
#' @section Limits:
#' With the members' Hessians (the refits of \code{qx_cv} keep them), \code{survfit}'s
#' standard error of \eqn{\bar S}{S} is the mean of the members' standard errors of
#' \eqn{S_j}{S_j}: since the members are fitted to the same data their errors are
#' correlated in unknown ways, and the mean of the standard errors bounds the standard error
#' of the mean whatever the correlation (it is exact when the members agree perfectly), so
#' the limits are conservative. A check by the bootstrap (\file{bench/ensemble_limits.R}: 200
#' resamples of 227 lung cases, an ensemble of a ridge Cox model and networks of 4 and 2
#' hidden units, every member refitted on each resample): the ensemble's contrasts varied by
#' 0.74 to 0.82 times the mean of the members' own variations, so the rule holds there with
#' room to spare. (The networks varied more than their Hessians say, as other minima and
#' the decay's bias are not in those; see \code{\link{qx_effect}}.)
#'
#' \code{\link{qx_effect}} and \code{\link{qx_contrast}} of an ensemble (or of a
#' \code{qx_cv} result holding one) follow its predictions: for \code{"lp"} the mean of the
#' members' effects or log hazard ratios, for \code{"survival"} the effect or difference of
#' the averaged survival curves, for \code{"cumhaz"} those of the ensemble's cumulative
#' hazard \eqn{-\log ar S}{-log S} (averaged over the rows, as for one fit), for
#' \code{"median"} the median of the averaged curve with the limits read off its band. Their
#' standard errors are by the same rule the mean of the members' delta-method standard errors
#' of the quantities averaged (from each member's Hessian); for the cumulative hazard, of the
#' members' terms of its linearisation \eqn{ar S^{-1} k^{-1} \sum_j dS_j}{(1 / S) mean of
#' dS_j}. An ensemble of copies of one fit thus has that fit's effects and limits.
#'
#' @param x,object,formula an ensemble, \code{cv$fit} of \code{qx_cv(ensemble = k)}.
#' @param newdata new cases, as for \code{\link{predict.qx_ph}}.
#' @param type \code{"survival"}, \code{"cumhaz"}, \code{"lp"} or \code{"risk"}.
#' @param ... passed to the members' methods (\code{times} of \code{predict},
#'   \code{conf.int} and \code{conf.type} of \code{survfit}); not used by \code{print}.
#' @section Not available:
#' \code{coef}, \code{vcov}, \code{residuals} and \code{summary} stop with a message: an
#' ensemble has no one set of weights; its members have theirs.
#'
#' @return \code{predict} a vector or matrix as the members' \code{predict} gives it;
#'   \code{survfit} a \code{survfit} object; \code{concordance} a \code{concordance} object.
#' @examples
#' \donttest{
#' cv <- qx_cv(Surv(time, status) ~ age + sex + ph.ecog, data = lung, hidden = c(0, 2),
#'             folds = 3, seed = 1, cores = 1, ensemble = 3)
#' cv$fit
#' predict(cv, newdata = lung[1:3, ], type = "survival", times = c(180, 365))
#' }
#' @name qx_ensemble-methods
NULL

#' @rdname qx_ensemble-methods
#' @export
print.qx_ensemble <- function(x, ...) {
  cat(sprintf("Ensemble of %d proportional-hazards fits (the best cells by %s), their survival curves averaged\n",
              length(x$members), x$criterion))
  cells <- x$cells
  shown <- data.frame(cells[intersect(c("hidden", "time_varying"), names(cells))],
                      decay = signif(cells$decay, 3L), "per event" = signif(cells$lambda, 3L),
                      check.names = FALSE)
  shown[[x$criterion]] <- signif(cells[[x$criterion]], 5L)
  print(shown, row.names = FALSE)
  invisible(x)
}

#' @rdname qx_ensemble-methods
#' @export
predict.qx_ensemble <- function(object, newdata, type = c("survival", "cumhaz", "lp", "risk"),
                                ...) {
  type <- match.arg(type)
  member <- if (type %in% c("survival", "cumhaz")) "survival" else "lp"
  args <- c(if (!missing(newdata)) list(newdata = newdata), list(type = member), list(...))
  each <- lapply(object$members, function(m) do.call(stats::predict, c(list(m), args)))
  mean_of <- Reduce(`+`, each) / length(each)
  switch(type, survival = mean_of, cumhaz = -log(mean_of), lp = mean_of, risk = exp(mean_of))
}

#' @rdname qx_ensemble-methods
#' @export
survfit.qx_ensemble <- function(formula, ...) {
  curves <- lapply(formula$members, function(m) survival::survfit(m, ...))
  out <- curves[[1L]]
  if (length(unique(lapply(curves, function(cu) cu$time))) != 1L)
    qx_stop("the members' curves are not on the same times; give the members the same data")
  k <- length(curves)
  out$surv <- Reduce(`+`, lapply(curves, function(cu) cu$surv)) / k
  out$cumhaz <- -log(out$surv)
  if (is.null(out$std.err)) return(out)
  # standard error of S_j is S_j times that of its cumulative hazard
  se_surv <- Reduce(`+`, lapply(curves, function(cu) cu$surv * cu$std.err)) / k
  qx_survfit_with_limits(out, se_surv / out$surv, out$conf.int, out$conf.type)
}

#' @rdname qx_ensemble-methods
#' @export
concordance.qx_ensemble <- function(object, ..., newdata) {
  qx_refuse_dots("concordance", ...)
  if (any(vapply(object$members, function(m) isTRUE(m$time_varying), logical(1))))
    qx_stop("concordance of an ensemble with time-varying members is not available; use ",
            "that of each member (cv$fit$members)")
  first <- object$members[[1L]]
  if (missing(newdata)) {
    y <- first$y
    risk <- predict(object, type = "lp")
  } else {
    mf <- stats::model.frame(first$terms, newdata, na.action = stats::na.omit,
                             xlev = first$xlevels)
    y <- stats::model.response(mf)
    risk <- predict(object, newdata = newdata[rownames(mf), , drop = FALSE], type = "lp")
  }
  risk <- as.vector(risk)
  survival::concordance(y ~ risk, reverse = TRUE)
}

# What an average of fits does not have: one set of weights, so no coefficients, covariance,
# residuals or summary of its own; refused with where to find them, rather than R's
# defaults' NULL or summary of a list.
qx_ensemble_refuse <- function(what) {
  qx_stop(sprintf("%s of an ensemble is not available: it averages the curves of several fits; use those of its members, as in %s(fit$members[[1]]) (for qx_cv, the chosen cell's refit)",
                  what, what))
}

#' @rdname qx_ensemble-methods
#' @export
coef.qx_ensemble <- function(object, ...) qx_ensemble_refuse("coef")

#' @rdname qx_ensemble-methods
#' @export
vcov.qx_ensemble <- function(object, ...) qx_ensemble_refuse("vcov")

#' @rdname qx_ensemble-methods
#' @export
residuals.qx_ensemble <- function(object, ...) qx_ensemble_refuse("residuals")

#' @rdname qx_ensemble-methods
#' @export
summary.qx_ensemble <- function(object, ...) qx_ensemble_refuse("summary")

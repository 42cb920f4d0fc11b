# Methods of a cross-validation result (qx_cv, tune.R): print and summary tables, the plot
# of the cross-validated deviance against the decay per event with one line per network
# size; predict, survfit and concordance through the bag of the chosen cell (tune-bag.R),
# residuals and vcov through the refitted model (or the ensemble of tune-ensemble.R).

#' Methods of a cross-validation result
#'
#' \code{print} shows the chosen cell and how it was chosen; \code{summary} the whole table
#' of cells; \code{plot} the mean cross-validated deviance of every cell against its decay
#' per event (log scale), one line per number of hidden units (and distribution), with bars
#' of one standard error, the cell chosen by the rule filled and that of the other rule
#' circled. \code{predict}, \code{survfit} and \code{concordance} are those of the bag of
#' the chosen cell (\code{cv$bag}, \code{\link{qx_bag}}), and so are \code{predictRisk} of
#' riskRegression and \code{predictSurvProb} of pec when those packages are installed;
#' without a bag (\code{bag = 0}, or where there is none) they are those of the refitted
#' model. \code{residuals}, \code{vcov}, \code{\link{qx_effect}} and
#' \code{\link{qx_contrast}} are always those of the refitted model (\code{cv$fit}, with its
#' Hessian, or the ensemble of \code{ensemble = k}).
#'
#' @param x,object a result of \code{\link{qx_cv}} (or its summary, for
#'   \code{print.summary.qx_cv}).
#' @param digits significant digits to print.
#' @param col,lty colours and line types of the lines, recycled over the sizes.
#' @param xlab,ylab,main axis labels and title.
#' @param ylim range of the deviance axis; by default that of the cells, cut off above where
#'   a few cells far worse than the rest would flatten the others.
#' @param legend \code{TRUE} for a legend of the sizes.
#' @param ... passed to \code{plot.default} by \code{plot}, to the refitted model's
#'   \code{predict} method by \code{predict}; not used by the others.
#' @return \code{summary} an object of class \code{"summary.qx_cv"} holding the table;
#'   \code{plot}, \code{print} their argument, invisibly.
#' @examples
#' \donttest{
#' cv <- qx_cv(Surv(time, status) ~ age + sex + ph.ecog, data = lung,
#'             hidden = c(2, 4), folds = 3, seed = 1, cores = 1)
#' summary(cv)
#' plot(cv)
#' }
#' @name qx_cv-methods
NULL

#' @rdname qx_cv-methods
#' @export
print.qx_cv <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  cat(qx_cv_header(x), "\n", sep = "")
  if (is.na(x$chosen)) {
    cat("no cell could be scored: every cell had a failed fit (see $warnings)\n")
    return(invisible(x))
  }
  criterion <- qx_cv_criterion(x)
  best <- c(deviance = "smallest deviance", brier = "smallest integrated Brier score",
            concordance = "largest concordance")[[criterion]]
  rules <- c(best = best, "1se" = "one-standard-error rule")
  cat(sprintf("chosen (%s): %s\n", rules[[x$rule]], qx_cv_cell_line(x, x$chosen, digits)))
  other <- if (x$rule == "best") x$one_se else x$best
  if (!identical(other, x$chosen))
    cat(sprintf("%s: %s\n", rules[[setdiff(names(rules), x$rule)]],
                qx_cv_cell_line(x, other, digits)))
  qx_cv_print_notes(x)
  if (!is.null(x$fit)) {
    cat(qx_cv_linear_line(x), "\n", sep = "")
    cat(if (inherits(x$fit, "qx_ensemble"))
          sprintf("refitted on all the data: an ensemble of the %d best cells (cv$fit)\n",
                  length(x$members))
        else sprintf("refitted on all the data%s: cv$fit\n",
                     if (is.null(x$fit$hessian)) "" else ", with its Hessian"))
    if (!is.null(x$bag))
      cat(sprintf("predictions: the average of %d bootstrap refits of the chosen cell (cv$bag)\n",
                  length(x$bag$members)))
  }
  invisible(x)
}

# The criterion of a result (results made before there was a choice scored the deviance).
qx_cv_criterion <- function(x) if (is.null(x$criterion)) "deviance" else x$criterion

# Whether the refit is the linear model in effect: no hidden layer, or hidden units whose
# share of the output (hidden_share) is negligible; for an ensemble, of every member.
qx_cv_linear_line <- function(x) {
  fits <- if (inherits(x$fit, "qx_ensemble")) x$fit$members else list(x$fit)
  fits <- Filter(function(f) f$network$hidden > 0L, fits)
  if (!length(fits)) return("the choice is the linear model (no hidden layer)")
  shares <- lapply(fits, function(f) if (is.null(f$hidden_share)) hidden_share(f)
                                     else f$hidden_share)
  top <- max(vapply(shares, function(s) s$share, numeric(1)))
  if (all(vapply(shares, function(s) s$inert, logical(1))))
    sprintf("the choice is effectively the linear model: its hidden units carry %.2g %% of the output",
            100 * top)
  else sprintf("the choice bends: its hidden units carry %.2g %% of the output beyond a linear predictor",
               100 * top)
}

#' @rdname qx_cv-methods
#' @export
summary.qx_cv <- function(object, ...) {
  out <- object[c("call", "family", "table", "chosen", "best", "one_se", "rule", "n_folds",
                  "repeats", "seed", "elapsed", "warnings", "folds")]
  class(out) <- "summary.qx_cv"
  out
}

#' @rdname qx_cv-methods
#' @export
print.summary.qx_cv <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  cat(qx_cv_header(x), "\n\n", sep = "")
  table <- x$table
  mark <- rep("", nrow(table))
  mark[x$one_se] <- "1se"
  mark[x$best] <- if (identical(x$best, x$one_se)) "best, 1se" else "best"
  shown <- data.frame(table[intersect(c("hidden", "time_varying", "dist"), names(table))],
                      decay = signif(table$decay, digits),
                      "per event" = signif(table$lambda, digits),
                      deviance = round(table$deviance, 2L),
                      se = round(table$deviance_se, 2L),
                      C = round(table$concordance, 4L),
                      "C se" = round(table$concordance_se, 4L),
                      IBS = round(if (is.null(table$brier)) NA_real_ else table$brier, 4L),
                      "IBS se" = round(if (is.null(table$brier_se)) NA_real_ else table$brier_se, 4L),
                      warned = table$warned, failed = table$failed, " " = mark,
                      check.names = FALSE)
  # the integrated Brier score only where the family and the data have one
  if (!any(is.finite(shown$IBS))) shown[c("IBS", "IBS se")] <- NULL
  print(shown, row.names = FALSE)
  cat("\n")
  qx_cv_print_notes(x)
  invisible(x)
}

#' @rdname qx_cv-methods
#' @export
plot.qx_cv <- function(x, col = NULL, lty = NULL, xlab = "decay per event",
                       ylab = "cross-validated deviance", main = NULL, ylim = NULL,
                       legend = TRUE, ...) {
  table <- x$table
  positive <- table$lambda[table$lambda > 0]
  floor_at <- if (length(positive)) min(positive) / 10 else 1
  at <- ifelse(table$lambda > 0, table$lambda, floor_at)
  group <- interaction(table[intersect(c("hidden", "time_varying", "dist"), names(table))], drop = TRUE,
                       lex.order = TRUE, sep = ", ")
  groups <- levels(group)
  if (is.null(col)) col <- grDevices::hcl.colors(max(length(groups), 2L), "Dark 3")
  col <- rep_len(col, length(groups))
  lty <- rep_len(if (is.null(lty)) 1L else lty, length(groups))
  low <- table$deviance - table$deviance_se
  high <- table$deviance + table$deviance_se
  if (is.null(ylim)) {
    # cells far worse than the rest (an overfitted large network) would flatten the others
    ylim <- range(c(low, high), finite = TRUE)
    best <- min(table$deviance, na.rm = TRUE)
    spread <- stats::median(table$deviance, na.rm = TRUE) - best +
      stats::median(table$deviance_se, na.rm = TRUE)
    ylim[2L] <- min(ylim[2L], best + 4 * spread)
  }
  if (is.null(main)) main <- sprintf("qx_%s: %d-fold cross-validation", x$family, x$n_folds)
  graphics::plot(range(at), ylim, type = "n", log = "x", xlab = xlab, ylab = ylab,
                 main = main, ...)
  for (g in seq_along(groups)) {
    rows <- which(group == groups[g])
    rows <- rows[order(at[rows])]
    graphics::lines(at[rows], table$deviance[rows], col = col[g], lty = lty[g], lwd = 2)
    graphics::points(at[rows], table$deviance[rows], col = col[g], pch = 20)
    bars <- rows[is.finite(low[rows]) & high[rows] > low[rows]]
    if (length(bars))
      graphics::arrows(at[bars], low[bars], at[bars], high[bars], angle = 90, code = 3,
                       length = 0.03, col = col[g])
  }
  other <- if (x$rule == "best") x$one_se else x$best
  if (!is.na(other)) graphics::points(at[other], table$deviance[other], pch = 1, cex = 2.2)
  if (!is.na(x$chosen))
    graphics::points(at[x$chosen], table$deviance[x$chosen], pch = 18, cex = 2.2)
  if (legend) {
    title <- if ("dist" %in% names(table)) "hidden, dist" else "hidden"
    graphics::legend("topright", legend = c(groups, paste("chosen:", x$rule), "other rule"),
                     col = c(col, 1, 1), lty = c(lty, NA, NA), lwd = c(rep(2, length(groups)), NA, NA),
                     pch = c(rep(NA, length(groups)), 18, 1), bty = "n", title = title,
                     cex = 0.85)
  }
  invisible(x)
}

#' @rdname qx_cv-methods
#' @param newdata new cases, as for the refitted model's \code{predict}.
#' @export
predict.qx_cv <- function(object, newdata, ...) {
  model <- qx_cv_predictor(object)
  if (missing(newdata)) stats::predict(model, ...)
  else stats::predict(model, newdata = newdata, ...)
}

#' @rdname qx_cv-methods
#' @param formula a result of \code{\link{qx_cv}} (named as in \code{survfit}'s generic).
#' @export
survfit.qx_cv <- function(formula, ...) survival::survfit(qx_cv_predictor(formula), ...)

#' @rdname qx_cv-methods
#' @export
concordance.qx_cv <- function(object, ...) survival::concordance(qx_cv_predictor(object), ...)

#' @rdname qx_cv-methods
#' @export
residuals.qx_cv <- function(object, ...) stats::residuals(qx_cv_model(object), ...)

#' @rdname qx_cv-methods
#' @export
vcov.qx_cv <- function(object, ...) stats::vcov(qx_cv_model(object), ...)

# The model whose effects and contrasts qx_effect and qx_contrast read: a fit, or a
# cross-validation result's refit or ensemble (effect-ensemble.R).
qx_effect_model <- function(fit) if (inherits(fit, "qx_cv")) qx_cv_model(fit) else fit

# The model a result's methods use: the refit of the chosen cell, or the ensemble.
qx_cv_model <- function(object) {
  if (is.null(object$fit))
    qx_stop("this result holds no refitted model (refit = FALSE); run qx_cv again with ",
            "refit = TRUE, or fit the chosen cell with the fitting function")
  object$fit
}

# The model a result's predictions come from: the bag of the chosen cell, or the refit (or
# ensemble) when the result holds no bag.
qx_cv_predictor <- function(object) {
  if (!is.null(object$bag)) object$bag else qx_cv_model(object)
}

# The line naming the grid and the folds.
qx_cv_header <- function(x) {
  sprintf("qx_%s cross-validated: %d cells x %d folds%s, seed %d, %.1f s", x$family,
          nrow(x$table), x$n_folds,
          if (x$repeats > 1L) sprintf(" x %d repeats", x$repeats) else "", x$seed,
          x$elapsed)
}

# One cell: its settings and its mean deviance and concordance with their standard errors.
qx_cv_cell_line <- function(x, row, digits) {
  cell <- x$table[row, ]
  sprintf("hidden %d%s%s, decay %s (%s per event): deviance %s (se %s), C %s (se %s)%s",
          cell$hidden, if (isTRUE(cell$time_varying)) ", time-varying" else "",
          if (!is.null(cell$dist)) paste0(", ", cell$dist) else "",
          format(signif(cell$decay, digits)), format(signif(cell$lambda, digits)),
          format(round(cell$deviance, 2L), nsmall = 2L),
          format(round(cell$deviance_se, 2L), nsmall = 2L),
          format(round(cell$concordance, 4L), nsmall = 4L),
          format(round(cell$concordance_se, 4L), nsmall = 4L),
          if (!is.null(cell$brier) && is.finite(cell$brier)) sprintf(", IBS %s (se %s)",
                                                  format(round(cell$brier, 4L), nsmall = 4L),
                                                  format(round(cell$brier_se, 4L), nsmall = 4L))
          else "")
}

qx_cv_print_notes <- function(x) {
  notes <- x$warnings
  if (!nrow(notes)) return(invisible())
  fits <- nrow(unique(notes[c("cell", "fold", "repeat")]))
  cat(sprintf("%d of %d grid fits warned or failed (see $warnings)\n", fits, nrow(x$folds)))
}

# The closing line of a verbose run.
qx_cv_report <- function(x) {
  if (is.na(x$chosen)) return(invisible())
  message(sprintf("qx_cv: chose %s in %.1f s", qx_cv_cell_line(x, x$chosen, 3L), x$elapsed))
}

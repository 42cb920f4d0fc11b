# Methods of a cross-validation result (qx_cv, tune.R): print and summary tables, the plot
# of the cross-validated deviance against the decay per event with one line per network
# size, and predict through the refitted model.

#' Methods of a cross-validation result
#'
#' \code{print} shows the chosen cell and how it was chosen; \code{summary} the whole table
#' of cells; \code{plot} the mean cross-validated deviance of every cell against its decay
#' per event (log scale), one line per number of hidden units (and distribution), with bars
#' of one standard error, the cell chosen by the rule filled and that of the other rule
#' circled; \code{predict} predicts from the refitted model.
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
  rules <- c(best = "smallest deviance", "1se" = "one-standard-error rule")
  cat(sprintf("chosen (%s): %s\n", rules[[x$rule]], qx_cv_cell_line(x, x$chosen, digits)))
  other <- if (x$rule == "best") x$one_se else x$best
  if (!identical(other, x$chosen))
    cat(sprintf("%s: %s\n", rules[[setdiff(names(rules), x$rule)]],
                qx_cv_cell_line(x, other, digits)))
  qx_cv_print_notes(x)
  if (!is.null(x$fit)) cat("refitted on all the data: cv$fit\n")
  invisible(x)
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
  shown <- data.frame(table[intersect(c("hidden", "dist"), names(table))],
                      decay = signif(table$decay, digits),
                      "per event" = signif(table$lambda, digits),
                      deviance = round(table$deviance, 2L),
                      se = round(table$deviance_se, 2L),
                      C = round(table$concordance, 4L),
                      "C se" = round(table$concordance_se, 4L),
                      warned = table$warned, failed = table$failed, " " = mark,
                      check.names = FALSE)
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
  group <- interaction(table[intersect(c("hidden", "dist"), names(table))], drop = TRUE,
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
  if (is.null(object$fit)) qx_stop("this result holds no refitted model (refit = FALSE)")
  if (missing(newdata)) stats::predict(object$fit, ...)
  else stats::predict(object$fit, newdata = newdata, ...)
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
  sprintf("hidden %d%s, decay %s (%s per event): deviance %s (se %s), C %s (se %s)",
          cell$hidden, if (!is.null(cell$dist)) paste0(", ", cell$dist) else "",
          format(signif(cell$decay, digits)), format(signif(cell$lambda, digits)),
          format(round(cell$deviance, 2L), nsmall = 2L),
          format(round(cell$deviance_se, 2L), nsmall = 2L),
          format(round(cell$concordance, 4L), nsmall = 4L),
          format(round(cell$concordance_se, 4L), nsmall = 4L))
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

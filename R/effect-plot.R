# Methods of qx_effect results: as.data.frame, a base-graphics plot (the curve with its
# limits as a band and a rug of the data; points with bars for a factor; one line per time of
# the survival types, per level of a second factor term, per row of individual curves; a
# contour map of a surface of two numbers) and ggplot2's autoplot, registered on load.

#' @rdname qx_effect
#' @param x a result of \code{qx_effect}.
#' @param row.names,optional as in \code{\link[base]{as.data.frame}}.
#' @export
as.data.frame.qx_effect <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x
  attributes(out)[c("term", "type", "conf.int", "conf.type", "reference", "observed",
                    "individual", "discrete")] <- NULL
  class(out) <- "data.frame"
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

#' @rdname qx_effect
#' @param xlab,ylab the axis labels.
#' @param col the colours of the curves (one per time, level or row).
#' @param rug \code{TRUE} to mark the data's values of the term on the axis.
#' @param ... further graphical arguments of \code{plot}.
#' @export
plot.qx_effect <- function(x, xlab = NULL, ylab = NULL, col = NULL, rug = TRUE, ...) {
  term <- attr(x, "term")
  type <- attr(x, "type")
  if (is.null(ylab)) ylab <- qx_effect_label(x)
  if (is.null(xlab)) xlab <- term[1L]
  groups <- qx_effect_groups(x)
  discrete <- attr(x, "discrete")
  individual <- attr(x, "individual")
  if (length(term) == 2L && !any(discrete) && !individual && is.null(x$time)) {
    a <- sort(unique(x[[term[1L]]]))
    b <- sort(unique(x[[term[2L]]]))
    z <- matrix(x$fit[order(x[[term[2L]]], x[[term[1L]]])], length(a), length(b))
    graphics::filled.contour(a, b, z, xlab = term[1L], ylab = term[2L],
                             key.title = graphics::title(main = ylab, cex.main = 0.8), ...)
    return(invisible(x))
  }
  if (is.null(col)) col <- if (individual) "grey40"
                           else if (nlevels(groups) > 1L) seq_len(nlevels(groups)) else 1L
  col <- rep_len(col, nlevels(groups))
  at <- x[[term[1L]]]
  discrete <- discrete[1L]
  pos <- if (discrete) as.integer(factor(at, levels = unique(at))) else at
  ylim <- range(c(x$fit, x$lower, x$upper), na.rm = TRUE, finite = TRUE)
  graphics::plot(range(pos), ylim, type = "n", xlab = xlab, ylab = ylab,
                 xaxt = if (discrete) "n" else "s", ...)
  if (discrete) graphics::axis(1L, at = seq_along(unique(at)), labels = unique(at))
  for (k in seq_len(nlevels(groups))) {
    i <- which(groups == levels(groups)[k])
    i <- i[order(pos[i])]
    band <- is.finite(x$lower[i]) & is.finite(x$upper[i]) & !individual
    if (discrete) {
      graphics::points(pos[i], x$fit[i], pch = 19, col = col[k])
      band <- band & x$upper[i] - x$lower[i] > 1e-12 * max(1, abs(x$fit[i]))
      if (any(band))
        graphics::arrows(pos[i][band], x$lower[i][band], pos[i][band], x$upper[i][band],
                         angle = 90, code = 3, length = 0.04, col = col[k])
    } else {
      if (any(band))
        graphics::polygon(c(pos[i][band], rev(pos[i][band])),
                          c(x$lower[i][band], rev(x$upper[i][band])),
                          col = grDevices::adjustcolor(col[k], alpha.f = 0.2), border = NA)
      graphics::lines(pos[i], x$fit[i], col = col[k],
                      lwd = if (individual) 0.5 else 2)
    }
  }
  if (nlevels(groups) > 1L && !individual)
    graphics::legend("topright", legend = levels(groups), col = col, lwd = 2, bty = "n")
  if (rug && !discrete) graphics::rug(attr(x, "observed")[[term[1L]]], quiet = TRUE)
  invisible(x)
}

# The curves of an effect result: one per time, per value of a second term and per row.
qx_effect_groups <- function(x) {
  term <- attr(x, "term")
  keys <- list(if (!is.null(x$time)) paste0("t = ", format(x$time)),
               if (length(term) == 2L) paste0(term[2L], " = ", format(x[[term[2L]]])),
               if (attr(x, "individual")) as.character(x$id))
  keys <- Filter(Negate(is.null), keys)
  if (!length(keys)) return(factor(rep("all", nrow(x))))
  key <- do.call(paste, c(keys, sep = ", "))
  factor(key, levels = unique(key))
}

# The axis label of an effect's scale.
qx_effect_label <- function(x) {
  switch(attr(x, "type"),
         lp = "effect on the linear predictor",
         survival = "survival", cumhaz = "cumulative hazard", median = "median time")
}

# autoplot for ggplot2 (registered on load when ggplot2 is installed): the curves, their
# limits as ribbons (bars for a factor) and a rug of the data.
qx_autoplot_effect <- function(object, ...) {
  .data <- ggplot2::.data
  x <- as.data.frame(object)
  term <- attr(object, "term")
  x$.group <- qx_effect_groups(object)
  x$.at <- x[[term[1L]]]
  aes <- ggplot2::aes
  p <- ggplot2::ggplot(x, aes(x = .data$.at, y = .data$fit, group = .data$.group,
                              colour = .data$.group, fill = .data$.group))
  discrete <- attr(object, "discrete")[1L]
  if (discrete) x$.at <- factor(x$.at, levels = unique(x$.at))
  p <- if (discrete) p + ggplot2::geom_pointrange(aes(ymin = .data$lower, ymax = .data$upper))
       else p + ggplot2::geom_ribbon(aes(ymin = .data$lower, ymax = .data$upper), alpha = 0.2,
                                     colour = NA) + ggplot2::geom_line()
  if (!discrete)
    p <- p + ggplot2::geom_rug(data = data.frame(.at = attr(object, "observed")[[term[1L]]]),
                               aes(x = .data$.at), inherit.aes = FALSE, alpha = 0.3)
  p + ggplot2::labs(x = term[1L], y = qx_effect_label(object), colour = NULL, fill = NULL)
}

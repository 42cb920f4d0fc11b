# The time-varying search of qx_cv (time_varying = NA): after the grid of ordinary networks,
# the time-varying kind of a few of its cells only, fitted on the same folds and scored
# alike, so that the criterion compares the two kinds without fitting the whole grid twice:
# the best network cells, and every decay of the smallest network, where the time input has
# the fewest weights to spend. Relies on tune.R's table, choice and stages.

# How many of the best network cells of the ordinary grid are tried with time as an input
# (beside the smallest network's decays).
qx_cv_tv_cells <- 1L

# The second stage of the search: the cells of qx_cv_tv_candidates as time-varying cells
# appended to `cells` and fitted by `stage` on the (repeat, fold) pairs of `tasks` with the
# seeds `seeds`. Returns list(cells, done = what stage returned), or NULL when the grid has
# no network cell with a score.
qx_cv_tv_stage <- function(table, cells, criterion, tasks, seeds, stage) {
  rows <- qx_cv_tv_candidates(table, criterion, qx_cv_tv_cells)
  if (!length(rows)) return(NULL)
  added <- cells[rows, , drop = FALSE]
  added$time_varying <- TRUE
  pairs <- unique(tasks[c("fold", "repeat_")])
  more <- expand.grid(cell = nrow(cells) + seq_along(rows), fold = sort(unique(pairs$fold)),
                      repeat_ = sort(unique(pairs$repeat_)))
  more$seed <- seeds[seq_len(nrow(more))]
  cells <- rbind(cells, added)
  rownames(cells) <- NULL
  list(cells = cells, done = stage(more, cells))
}

# The rows of `table` to try with time as an input: the best `k` distinct network cells by
# the criterion (the first as qx_cv_choose picks among the networks, the next as for an
# ensemble, qx_cv_members), then the cells of the smallest network size, in table order.
qx_cv_tv_candidates <- function(table, criterion, k) {
  networks <- which(table$hidden > 0L)
  if (!length(networks)) return(integer(0))
  sub <- table[networks, , drop = FALSE]
  first <- qx_cv_choose(sub, criterion)$best
  best <- if (!is.na(first)) networks[qx_cv_members(sub, first, criterion, k)]
  smallest <- networks[table$hidden[networks] == min(table$hidden[networks])]
  smallest <- smallest[is.finite(qx_cv_loss(table, criterion)[smallest])]
  unique(c(best, smallest))
}

# A check of qx_cv's folds for survival responses: a fold whose held-out cases hold no
# event scores nothing (no partial-likelihood term, no concordance), so the mean over the
# folds would rest on fewer folds than asked, without a word. Relies on tune.R's setup.

# Warns, naming them, of the folds (of each repeat) whose held-out cases hold no event, and
# suggests a number of folds the events can fill.
qx_cv_warn_empty_folds <- function(setup, folds, family) {
  if (family == "fit") return(invisible(NULL))
  for (r in seq_len(ncol(setup$foldid))) {
    held <- tabulate(setup$foldid[setup$status == 1, r], folds)
    empty <- which(held == 0L)
    if (!length(empty)) next
    warning(sprintf("qx_cv: fold%s %s%s hold%s no events, so %s held-out score%s say nothing of the fit (no partial-likelihood term, no concordance); use fewer folds (the data hold %d event%s: folds = %d at most)",
                    if (length(empty) > 1L) "s" else "", paste(empty, collapse = ", "),
                    if (ncol(setup$foldid) > 1L) sprintf(" of repeat %d", r) else "",
                    if (length(empty) > 1L) "" else "s",
                    if (length(empty) > 1L) "their" else "its",
                    if (length(empty) > 1L) "s" else "",
                    setup$events, if (setup$events == 1) "" else "s",
                    max(2L, min(folds - 1L, setup$events))), call. = FALSE)
  }
  invisible(NULL)
}

# Survival curves as the survival package stores them: one helper builds every survfit object
# of the package (proportional-hazards and parametric curves alike), so that survival's `[`,
# summary, quantile, plot and the tools built on them (survminer, broom) read them as they read
# survfit.coxph's. Rows are times (stratum after stratum when there are strata), columns
# curves; the class "survfitcox" is what tells survival's dim and `[` that the columns are
# curves of a model (one per case of newdata), not states.

# A survfit object. time: the times of the rows, increasing within each stratum; surv, cumhaz:
# a vector (one curve) or a matrix with one column per curve (its column names name the
# curves); n.risk, n.event, n.censor: per row; n: the number of cases (per stratum with
# strata); std.err: the standard error of the cumulative hazard (logse = TRUE, as
# survfit.coxph keeps it); lower, upper: confidence limits of the survival at level conf.int
# by conf.type; std.err, lower and upper are NA where they are not computed, so that every
# reader of the slots (summary's table, survminer, broom) finds them; strata: NULL or the
# number of rows of each stratum, named by stratum, in the order the rows hold them.
qx_survfit_object <- function(time, surv, cumhaz, n.risk, n.event, n.censor, n,
                              std.err = NULL, lower = NULL, upper = NULL, strata = NULL,
                              conf.int = 0.95, conf.type = "log", call = NULL) {
  shape <- function(v) if (is.matrix(v) && ncol(v) == 1L) v[, 1L] else v
  surv <- shape(surv)
  missing_values <- surv * NA_real_
  fill <- function(v) if (is.null(v)) missing_values else shape(v)
  out <- list(n = n, time = as.double(time), n.risk = as.double(n.risk),
              n.event = as.double(n.event), n.censor = as.double(n.censor), surv = surv,
              cumhaz = shape(cumhaz), std.err = fill(std.err), logse = TRUE,
              std.chaz = fill(std.err), lower = fill(lower), upper = fill(upper),
              conf.type = conf.type, conf.int = conf.int)
  if (!is.null(strata)) out$strata <- strata
  out$type <- "right"
  out$call <- call
  class(out) <- c("survfitcox", "survfit")
  out
}

# One survfit object of the per-stratum objects in `pieces` (a list named by stratum, each
# from qx_survfit_object with the same curves as columns): rows stratum after stratum, n per
# stratum, and `strata` the number of rows of each, as survfit.coxph stacks them.
qx_survfit_stack <- function(pieces, call = NULL) {
  rows <- function(slot) {
    parts <- lapply(pieces, function(p) p[[slot]])
    if (is.matrix(parts[[1L]])) do.call(rbind, parts) else unlist(parts, use.names = FALSE)
  }
  first <- pieces[[1L]]
  qx_survfit_object(time = rows("time"), surv = rows("surv"), cumhaz = rows("cumhaz"),
                    n.risk = rows("n.risk"), n.event = rows("n.event"),
                    n.censor = rows("n.censor"),
                    n = vapply(pieces, function(p) as.integer(p$n), integer(1)),
                    std.err = rows("std.err"), lower = rows("lower"), upper = rows("upper"),
                    strata = vapply(pieces, function(p) length(p$time), integer(1)),
                    conf.int = first$conf.int, conf.type = first$conf.type, call = call)
}

# The curves of a fit whose cumulative hazards are the columns of `cumhaz` (one per row of
# newdata, named by its row names), at `time`, the distinct times of the fit's response `y`,
# with the numbers at risk, of events and of censored cases there (for (start, stop] rows:
# at risk at t when start < t <= stop).
qx_survfit_curves <- function(y, time, cumhaz, curve_names, call) {
  stop <- y[, ncol(y) - 1L]
  at <- match(stop, time)
  event <- y[, "status"] == 1
  start <- if (ncol(y) == 3L) y[, "start"] else rep(-Inf, nrow(y))
  before <- function(v) findInterval(time, sort(v), left.open = TRUE)  # count of v < t
  colnames(cumhaz) <- curve_names
  qx_survfit_object(time = time, surv = exp(-cumhaz), cumhaz = cumhaz,
                    n.risk = before(start) - before(stop),
                    n.event = tabulate(at[event], length(time)),
                    n.censor = tabulate(at[!event], length(time)), n = nrow(y),
                    call = call)
}

# Arguments of a method that it does not support stop the call, named (an unnamed one, such
# as a second model, described as such); `...` holds them.
qx_refuse_dots <- function(method, ...) {
  n <- ...length()
  if (n == 0L) return(invisible(NULL))
  nm <- ...names()
  if (is.null(nm)) nm <- rep("", n)
  shown <- ifelse(nm == "", "an unnamed argument (a second model is not supported either)",
                  sprintf("the argument '%s'", nm))
  qx_stop(sprintf("%s() does not support %s; drop %s", method, paste(unique(shown), collapse = ", "),
                  if (n > 1L) "them" else "it"))
}

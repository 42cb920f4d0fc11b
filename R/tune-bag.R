# Bagged proportional-hazards networks (qx_bag): one model refitted on bootstrap samples of
# the cases, its survival curves averaged as in an ensemble (tune-ensemble.R, whose methods
# it inherits), with the out-of-bag concordance and integrated Brier score (brier.R). Relies
# on qx_cv_setup (tune.R) for the rows, events and Brier setup of the data.

#' Bagged proportional-hazards networks
#'
#' Refits \code{\link{qx_ph}} on \code{B} bootstrap samples of the cases and averages the
#' fits' survival curves, as an ensemble does (\code{\link{qx_ensemble-methods}}): a network
#' of a given size and decay (from \code{\link{qx_cv}}, say) whose predictions are smoothed
#' over the resampling of the data.
#'
#' @section The fits:
#' Each bootstrap sample draws \eqn{n}{n} cases with replacement (within each stratum of
#' \code{strata()} as many as it holds, so that every fit has every stratum); its fit takes
#' the decay scaled by its share of the events, \eqn{\lambda d_b / d}{decay * d_b / d}, as
#' the folds of \code{qx_cv} do, and one start (unless \code{restarts} is given): the resampling
#' varies the fits more than the starts would. Fits carry their own seeds drawn from
#' \code{seed}, so the result is the same on any number of \code{cores}. With
#' \code{hessian = TRUE} every fit keeps its Hessian and \code{survfit} gives limits, the
#' mean of the fits' standard errors (see \code{\link{qx_ensemble-methods}}).
#'
#' @section Out-of-bag error:
#' Every case is left out of about 37 \% of the samples. Its out-of-bag prediction averages
#' the survival curves of the fits that did not see it; \code{oob} holds the integrated
#' Brier score of those curves, as \code{qx_cv} scores held-out cases (its
#' \sQuote{Scores}), and Harrell's C of the risk \eqn{1 - S(t)}{1 - S(t)} averaged over
#' its evaluation times, over the cases left out at least once. (The fits' linear
#' predictors are centred on their own samples, so their out-of-bag means would not rank
#' the cases.)
#'
#' @section What it earns:
#' On the package's tuning bench (bench/tune.R: seven data sets of the survival package,
#' 3 x 5-fold cross-validation, everything tuned inside the training part),
#' \code{qx_bag(cv)} of \code{qx_cv}'s chosen cell, 10 fits, was within 0.005 of the better
#' of gbm and a random survival forest on C with an integrated Brier score no worse on five
#' sets (the single refit on three, the ensemble of the 5 best cells on three), lowered the
#' integrated Brier score below the single refit's on six of the seven with C within 0.003
#' of it, for 8 to 30 \% more time than the cross-validation. 25 fits did no better than 10. It helps
#' most where the choice is a network, or a ridge-shrunk linear model of a small sample
#' (pbc): averaging over the resampling smooths the fitted curves, which is what the Brier
#' score rewards.
#'
#' @param formula,data the model formula and data frame, as for \code{\link{qx_ph}}, of
#'   right-censored times; or, as \code{formula} alone, a result of \code{\link{qx_cv}}
#'   (of \code{qx_ph}), whose chosen cell is bagged on its data with the arguments it gave
#'   the fitting function: \code{qx_bag(cv)}. For \code{survfit}, \code{formula} is a
#'   result of \code{qx_bag} (named as in the generic).
#' @param B the number of bootstrap samples.
#' @param ... arguments of \code{\link{qx_ph}} given by name (\code{hidden}, \code{decay},
#'   \code{skip}, \code{ties}, \code{weights}, \code{hessian}, \code{restarts}, ...), used by
#'   every fit.
#' @param seed seed of the samples and of every fit; by default one drawn from the session.
#' @param cores number of processes for the fits.
#' @return An object of class \code{c("qx_bag", "qx_ensemble")}: \code{members} (the
#'   \code{B} fits), \code{inbag} (cases x fits: how often each case is in each sample),
#'   \code{oob} (\code{concordance}, \code{brier} and \code{n}, the cases scored), \code{n},
#'   \code{data} (the rows used), \code{y}, \code{weights}, \code{seed}, \code{call}. \code{predict} (every type of an ensemble; without
#'   \code{newdata}, the cases of \code{data}), \code{survfit}, \code{concordance} and
#'   \code{predictRisk} are those of the averaged fits.
#' @seealso \code{\link{qx_cv}}, \code{\link{qx_ensemble-methods}}
#' @examples
#' \donttest{
#' bag <- qx_bag(Surv(time, status) ~ age + sex + ph.ecog, data = lung, B = 10,
#'               hidden = 2, decay = 1, seed = 1, cores = 1)
#' bag
#' predict(bag, newdata = lung[1:3, ], type = "survival", times = c(180, 365))
#' }
#' @export
qx_bag <- function(formula, data, B = 10, ..., seed = NULL, cores = getOption("mc.cores", 2L)) {
  env <- parent.frame()
  if (inherits(formula, "qx_cv")) {
    if (!missing(data)) qx_stop("qx_bag(cv) bags the data of the cross-validation; drop 'data'")
    return(eval(qx_bag_cv_call(formula, match.call()), env))
  }
  call <- match.call()
  B <- qx_check_count(B, "B", 2)
  cores <- qx_check_count(cores, "cores", 1)
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  seed <- qx_check_count(seed, "seed", 0)
  dots <- match.call(expand.dots = FALSE)$...
  qx_bag_check_dots(dots)
  setup <- qx_cv_setup(formula, data, dots, env, "ph")
  if (!is.null(setup$entry) || !is.null(setup$ms) || is.null(setup$brier))
    qx_stop("qx_bag resamples cases of right-censored data with events, as in ",
            "Surv(time, status) ~ x; it does not take (start, stop] or multi-state data")
  n <- nrow(setup$data)
  drawn <- qx_with_seed(seed, list(
    rows = replicate(B, qx_bag_sample(setup$strata, n), simplify = FALSE),
    seeds = sample.int(.Machine$integer.max, B)))
  decay <- if (!is.null(dots$decay)) eval(dots$decay, env)
  if (is.null(dots$restarts)) dots$restarts <- 1L
  if (cores > 1L && is.null(dots$threads)) dots$threads <- 1L
  fit_one <- function(b) {
    rows <- drawn$rows[[b]]
    ev <- new.env(parent = env)
    ev$.qx_boot <- setup$data[rows, , drop = FALSE]
    rownames(ev$.qx_boot) <- NULL
    args <- dots
    if (!is.null(decay)) args$decay <- decay * sum(setup$status[rows]) / setup$events
    eval(as.call(c(list(quote(qx_ph), formula, data = quote(.qx_boot),
                        seed = drawn$seeds[b]), args)), ev)
  }
  # a fit's warnings travel back with it (a forked worker's would be lost) and are raised
  # here, in the order of the samples, whatever the number of processes
  runs <- if (cores > 1L && .Platform$OS.type != "windows")
            parallel::mclapply(seq_len(B), function(b) qx_bag_caught(fit_one(b)),
                               mc.cores = cores)
          else lapply(seq_len(B), function(b) qx_bag_caught(fit_one(b)))
  for (run in runs) for (w in run$warnings) warning(w)
  members <- lapply(runs, function(run) run$fit)
  failed <- vapply(runs, function(run) !is.null(run$error) || is.null(run$fit), logical(1))
  if (any(failed)) {
    first <- runs[[which(failed)[1L]]]
    qx_stop(sprintf("the fit of bootstrap sample %d failed: %s", which(failed)[1L],
                    if (is.null(first$error)) "worker process lost" else first$error))
  }
  inbag <- vapply(drawn$rows, tabulate, integer(n), nbins = n)
  cells <- data.frame(hidden = members[[1L]]$network$hidden,
                      decay = if (is.null(decay)) 0 else decay)
  out <- qx_ensemble(members, cells, "bootstrap")
  out <- c(out, list(inbag = inbag, data = setup$data, seed = seed, call = call,
                     y = survival::Surv(setup$time, setup$status), weights = setup$weights))
  class(out) <- c("qx_bag", "qx_ensemble")
  out$oob <- qx_bag_oob(out, setup)
  out
}

# The value of `expr` as list(fit, warnings (the conditions raised, muffled), error (its
# message, or NULL)).
qx_bag_caught <- function(expr) {
  warned <- list()
  fit <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    warned[[length(warned) + 1L]] <<- w
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  if (inherits(fit, "error"))
    return(list(fit = NULL, warnings = warned, error = conditionMessage(fit)))
  list(fit = fit, warnings = warned, error = NULL)
}

# One bootstrap sample of the n cases: n drawn with replacement, within each stratum as many
# as it holds (so that every fit has every stratum's baseline).
qx_bag_sample <- function(strata, n) {
  if (is.null(strata)) return(sample.int(n, n, replace = TRUE))
  groups <- split(seq_len(n), strata)
  sort(unlist(lapply(groups, function(g) g[sample.int(length(g), length(g), replace = TRUE)]),
              use.names = FALSE))
}

# The call of qx_bag for the chosen cell of a qx_ph cross-validation `cv`: its formula and
# data, the cell's size, decay and kind, the fitting function's arguments given to qx_cv,
# then those of `call` (the call of qx_bag(cv, ...)).
qx_bag_cv_call <- function(cv, call) {
  if (!identical(cv$family, "ph"))
    qx_stop("qx_bag bags proportional-hazards networks: give it a qx_cv result of fitter = qx_ph")
  if (is.na(cv$chosen)) qx_stop("the cross-validation chose no cell: there is nothing to bag")
  cell <- cv$table[cv$chosen, ]
  own <- setdiff(names(formals(qx_cv)), "...")
  given <- as.list(cv$call)[-1L]
  passed <- given[setdiff(names(given), c(own, ""))]
  if (!is.null(cell$time_varying)) {
    passed$time_varying <- cell$time_varying
    if (!cell$time_varying) passed$times <- NULL
  }
  extra <- as.list(call)[-1L]
  extra$formula <- NULL
  as.call(c(list(quote(qx_bag), formula = cv$call$formula, data = cv$call$data,
                 hidden = cell$hidden, decay = cell$decay),
            passed[setdiff(names(passed), names(extra))], extra))
}

# The arguments passed on to qx_ph: named, and none that would undo the resampling.
qx_bag_check_dots <- function(dots) {
  qx_check_passed_dots(dots, qx_ph, "ph", "qx_bag", "qx_ph's", "hidden = 2",
                       c(subset = "subset the data before calling qx_bag",
                         id = "qx_bag resamples cases, not subjects of several rows",
                         init = "every bootstrap fit starts from its own random weights"))
}

# The out-of-bag scores: for case i, S_i(t) the mean of S_b(t | x_i) over the fits b whose
# sample left it out, scored over the cases left out at least once by the integrated Brier
# score (qx_brier_integrated) and the concordance of the risk 1 - S_i(t) averaged over the
# evaluation times (the fits' linear predictors are each centred on their own sample, so
# averaging them over a different set of fits for every case would shift cases apart).
qx_bag_oob <- function(bag, setup) {
  out <- bag$inbag == 0L
  scored <- rowSums(out) > 0L
  times <- setup$brier$times
  surv <- matrix(0, nrow(out), length(times))
  for (b in seq_along(bag$members)) {
    rows <- which(out[, b])
    if (length(rows))
      surv[rows, ] <- surv[rows, ] +
        stats::predict(bag$members[[b]], newdata = setup$data[rows, , drop = FALSE],
                       type = "survival", times = times)
  }
  surv <- surv[scored, , drop = FALSE] / rowSums(out)[scored]
  risk <- 1 - rowMeans(surv)
  y <- survival::Surv(setup$time[scored], setup$status[scored])
  w <- setup$weights[scored]
  list(concordance = survival::concordance(y ~ risk, weights = w, reverse = TRUE)$concordance,
       brier = qx_brier_integrated(surv, which(scored), setup), n = sum(scored))
}

#' @rdname qx_bag
#' @param x,object a result of \code{qx_bag}.
#' @export
print.qx_bag <- function(x, ...) {
  cat("Call:\n")
  print(x$call)
  cat(sprintf("\n%d proportional-hazards fits (hidden %d) on bootstrap samples of %d cases, their survival curves averaged\n",
              length(x$members), x$cells$hidden, nrow(x$data)))
  cat(sprintf("out-of-bag (%d cases): C %.4f, integrated Brier score %.4f\n", x$oob$n,
              x$oob$concordance, x$oob$brier))
  invisible(x)
}

#' @rdname qx_bag
#' @param newdata new cases; by default the cases of \code{data}.
#' @param type as for an ensemble: \code{"survival"}, \code{"cumhaz"}, \code{"lp"} or
#'   \code{"risk"}.
#' @export
predict.qx_bag <- function(object, newdata, type = c("survival", "cumhaz", "lp", "risk"), ...) {
  if (missing(newdata)) newdata <- object$data
  NextMethod(newdata = newdata)
}

#' @rdname qx_bag
#' @export
concordance.qx_bag <- function(object, ..., newdata) {
  if (missing(newdata)) newdata <- object$data
  NextMethod(newdata = newdata)
}

#' @rdname qx_bag
#' @details \code{survfit} gives the averaged curves (of \code{newdata}, or each fit's
#'   default) at the times of \code{data} with its numbers at risk: each fit's curve steps
#'   at the times of its own sample and is read off there.
#' @export
survfit.qx_bag <- function(formula, ...) {
  bag <- formula
  curves <- lapply(bag$members, function(m) survival::survfit(m, ...))
  km <- survival::survfit(bag$y ~ 1, weights = bag$weights)
  read <- function(cu, values, before) {
    values <- as.matrix(values)
    rbind(before, values)[findInterval(km$time, cu$time) + 1L, , drop = FALSE]
  }
  k <- length(curves)
  out <- curves[[1L]]
  surv <- Reduce(`+`, lapply(curves, function(cu) read(cu, cu$surv, 1))) / k
  shape <- function(m) if (is.matrix(out$surv)) `dimnames<-`(m, list(NULL, colnames(out$surv)))
                       else as.vector(m)
  out[c("n", "time", "n.risk", "n.event", "n.censor")] <-
    unclass(km)[c("n", "time", "n.risk", "n.event", "n.censor")]
  out$surv <- shape(surv)
  out$cumhaz <- -log(out$surv)
  out$call <- match.call()
  if (is.null(out$std.err)) return(out)
  # the standard error of S_j is S_j times that of its cumulative hazard
  se <- Reduce(`+`, lapply(curves, function(cu) read(cu, cu$surv * cu$std.err, 0))) / k
  qx_survfit_with_limits(out, shape(se / surv), out$conf.int, out$conf.type)
}

# Cross-validation over the size and decay of a network (qx_cv): folds stratified by the
# event indicator and stratum (whole subjects when an id is given), one seed per (fold,
# cell), the grid fits spread over processes, every held-out fold scored by its family's
# deviance, its concordance and its integrated Brier score (brier.R), and the chosen cell
# (or the k best, tune-ensemble.R) refitted on all the data with its Hessian and bagged for
# the predictions (tune-bag.R). Relies on the three fitting functions, partial-likelihood.R,
# tune-risk-sets.R, predict-ph.R, predict-surv.R, methods-ph.R and restarts.R; the methods
# of the result live in tune-methods.R.

#' Choosing the network by cross-validation
#'
#' Fits every cell of a grid of network sizes and weight decays (and, for
#' \code{\link{qx_surv}}, distributions) to the training folds of a K-fold split, scores
#' every fit on the cases it did not see, and refits the chosen cell on all the data.
#'
#' @section Scores:
#' The first score is a deviance, \eqn{-2}{-2} times a held-out log-likelihood: smaller is
#' better, and the table gives its mean over the folds with its standard error, as for the
#' other two.
#' \describe{
#'   \item{\code{qx_ph}}{the cross-validated partial likelihood of Verweij and van
#'     Houwelingen (1993): for fold \eqn{k}{k}, \eqn{l(w_{-k}) - l_{-k}(w_{-k})}{l(w[-k]) -
#'     l[-k](w[-k])}, where \eqn{w_{-k}}{w[-k]} are the weights fitted without the fold,
#'     \eqn{l}{l} the log partial likelihood of all the cases and \eqn{l_{-k}}{l[-k]} that of
#'     the training cases, both from \code{predict(fit, newdata, type = "lp")}. The
#'     partial likelihood handles ties by the \code{ties} argument given (Efron's otherwise),
#'     keeps strata apart, weighs cases by \code{weights} and counts a linear predictor's
#'     offset as \code{predict} includes it; a time-varying network contributes its output at
#'     each risk set's time point. For a multi-state response (a factor event, with
#'     \code{id} and \code{istate} passed on) the log partial likelihoods are summed over
#'     the transitions, each over the rows in its from-state, and the concordance takes the
#'     transitions as strata; folds hold whole subjects.}
#'   \item{\code{qx_surv}}{the held-out log-likelihood
#'     \eqn{\sum w_i \{\delta_i \log h_i(t_i) - H_i(t_i)\}}{sum w_i (delta_i log h_i(t_i) -
#'     H_i(t_i))}, on the event-time scale (for \code{dist = "hazard"}, with its grid
#'     cumulative hazard). Distributions given in \code{dist} are compared on it too.}
#'   \item{\code{qx_fit}}{the held-out deviance: the weighted residual sum of squares for
#'     least squares, the binomial or multinomial deviance for entropy and softmax (of
#'     censored labels, \eqn{-2 \sum w \log}{-2 sum w log} of the probability of the set of
#'     possible classes).}
#' }
#' Beside it stand the held-out integrated Brier score and the held-out concordance; each of
#' the three can choose the cell (\code{criterion}).
#' \describe{
#'   \item{integrated Brier score}{for \code{qx_ph} and \code{qx_surv} of right-censored
#'     data: the Brier score of the predicted survival \eqn{S_i(t)}{S_i(t)},
#'     \eqn{\sum_i w_i [1(T_i \le t, \delta_i = 1) S_i(t)^2 / G(T_i-) + 1(T_i > t) (1 -
#'     S_i(t))^2 / G(t)] / \sum_i w_i}{sum w_i [1(T_i <= t, d_i = 1) S_i(t)^2 / G(T_i-) +
#'     1(T_i > t) (1 - S_i(t))^2 / G(t)] / sum w_i} (Graf et al. 1999), where \eqn{G}{G} is
#'     the Kaplan-Meier curve of the censoring times of all the data, at the quantiles 0.05,
#'     0.10, \ldots, 0.90 of the data's event times, integrated by the trapezoid rule from 0
#'     (where it is 0) to the last of them and divided by its length; smaller is better. It
#'     scores calibration as well as ranking, which the partial likelihood's shrinkage can
#'     trade away.}
#' }
#' And the held-out concordance (Harrell's C of \code{\link[survival]{concordance}}:
#' of the risk for \code{qx_ph}, of the predicted location of \eqn{\log T}{log T}, or minus the
#' cumulative hazard at the median time, for \code{qx_surv}, and of the one output of
#' \code{qx_fit}, NA with several outputs).
#'
#' @section The default grid:
#' The decay penalty \eqn{\lambda \sum w^2}{decay * sum(w^2)} stands against a
#' log-likelihood that grows with the number of events, so one decay means strong smoothing
#' at 100 events and little at 10,000. The grid is therefore set per event: the default
#' decays are \eqn{d}{d} times a ladder per size, where \eqn{d}{d} is the number of events
#' (for \code{qx_fit}, of cases) in all the data. The model without hidden layer
#' (\code{hidden = 0}, for \code{qx_ph} the Cox model itself) takes 0 and \eqn{10^{-2},
#' 10^{-1.5}, \ldots, 1}{10^-2, 10^-1.5, ..., 1}: the unpenalised model and its
#' ridge-shrunk forms, which often calibrate better. A network takes half-decade steps where
#' it bends: \eqn{10^{-4}}{10^-4} to \eqn{10^{-2.5}}{10^-2.5} with up to 8 hidden units,
#' \eqn{10^{-3}}{10^-3} to \eqn{10^{-2}}{10^-2} with more (larger networks overfit below
#' it). From about \eqn{10^{-2}}{0.01} per event on the decay holds the hidden units near
#' zero and a network repeats the linear model already on the grid, and decay 0 often leaves
#' a network without a minimum (its weights grow without bound), so neither is tried. (In
#' \code{qx_surv} and \code{qx_fit} the decay also shrinks the output biases, which set the
#' level of the times or responses, so there the heaviest decays give poor fits and are
#' rarely chosen.) The ladders are those that held every choice of the package's tuning
#' bench on seven data sets at the lowest cost. Every fold's fit takes the cell's decay scaled by its own share of the events,
#' \eqn{\lambda \, d_{-k} / d}{decay * d[-k] / d}, so that fold fits and the refit smooth
#' alike; decays given in \code{decay} are those of the refit on all the data and are scaled
#' the same way in the folds. The default sizes are 0 (the linear model competes by name), 2,
#' 4, 8, 16 and 32 hidden units, as far as a size's weights (\eqn{h (p + 2) + p}{h (p + 2) +
#' p} with skip connections, \eqn{p}{p} inputs) are at most half the events (2 always).
#' With \code{time_varying = NA} (for \code{qx_ph}) the grid is fitted without time as an
#' input first; then the time-varying kind is fitted, on the same folds, at the best network
#' cell by the criterion and at every decay of the smallest network (where the time input
#' costs the fewest weights), and the criterion chooses among all the cells of both kinds.
#' The time-varying kind costs several times the ordinary one per fit, so this tries it
#' where it is likeliest to win rather than over the whole grid.
#'
#' @section What the defaults rest on:
#' On the package's tuning bench (seven data sets of the survival package, 3 x 5-fold
#' cross-validation, every model tuned inside the training part) the default grid chose
#' the linear model (with ridge shrinkage) on three sets and networks of 2 to 32 hidden
#' units on the other four, was never behind \code{coxph} on C or the integrated Brier score
#' by two corrected standard errors and ahead on C by two on two sets. Choosing by the Brier
#' score instead of the deviance lowered the integrated Brier score on two sets and raised it
#' on three, so the deviance stays the default. \code{ensemble = 5} lowered the integrated
#' Brier score on six of the seven sets, with C lower on three and higher on one, and moved
#' none of the targets of the bench (ahead of \code{coxph} by two standard errors on two
#' sets; within 0.005 of gbm and random forests on C with a Brier score no worse on three).
#' Bagging the chosen cell (\code{\link{qx_bag}(cv)}, 10 fits) met that second target on
#' five sets, with an integrated Brier score below the single refit's on six of the seven
#' and C within 0.003 of it, for about a tenth more time; spreading the 10 fits over the 5
#' best cells met it on four. So the predictions of the result come from the bag of the
#' chosen cell (\code{bag = 10}, \code{cv$bag}), while \code{cv$fit} stays the single refit
#' with the coefficients, covariance, \code{summary}, residuals, effects and \code{update}
#' that the tools for reading a network use (an average of fits has none of them).
#' \code{time_varying = NA} (with \code{times = 10}) chose the time-varying kind on two sets
#' (on rotterdam and in 12 of 15 splits of mgus2), with C higher there, at about twice the
#' time of the defaults, and moved no set past two standard errors of \code{coxph}; so it
#' is not the default.
#'
#' @section Folds, seeds and parallel runs:
#' Cases (or, with an \code{id} argument, whole subjects) are dealt to the folds at random
#' within each group of equal event indicator and stratum (for \code{qx_fit}, of equal
#' class or 0/1 response), so every fold holds its share of events. The folds and one seed for every
#' (repeat, fold, cell) and for the refit are drawn from \code{seed}; the session's
#' random-number state is restored afterwards. The fits are spread over \code{cores}
#' processes with \code{\link[parallel]{mclapply}} (one process where forking is not
#' available); every fit carries its own seed, so the result is the same on any number of
#' cores. When the fitting function takes a \code{threads} argument and \code{cores > 1},
#' each grid fit runs on one thread (unless \code{threads} is given), so that processes
#' and threads do not oversubscribe the cores. A grid fit of \code{qx_ph} (of one event type)
#' ends when two passes of its minimiser lower the objective by less than
#' \eqn{10^{-8}}{1e-8} of it (the refit by less than \eqn{10^{-10}}{1e-10}, as \code{qx_ph}
#' fits): a held-out score needs fewer digits of the fit than the model that is read.
#' Warnings of the grid fits are collected into \code{warnings} of the result and
#' summarised in one warning; a fit that fails counts as a failure of its cell, which is
#' then not chosen.
#'
#' @param formula the model formula, as for the fitting function.
#' @param data a data frame holding its variables.
#' @param hidden numbers of hidden units to try; see \sQuote{The default grid}.
#' @param decay weight decays to try, as used by the refit on all the data; by default a
#'   grid per event (see \sQuote{The default grid}).
#' @param fitter the fitting function: \code{\link{qx_ph}}, \code{\link{qx_surv}} or
#'   \code{\link{qx_fit}}.
#' @param dist for \code{qx_surv} only: one or several distributions to choose among.
#' @param folds number of folds (at least 2).
#' @param repeats number of repeats of the K-fold split, each with new folds.
#' @param rule \code{"best"}: the cell of best mean criterion (cells within a hundredth of
#'   its standard error count as tied, and the tie goes to the fewest hidden units: with
#'   heavy decay every size is the same near-linear model); \code{"1se"}: the most shrunk
#'   cell within one standard error of it (largest decay, then fewest hidden units).
#' @param seed seed of the folds and of every fit; by default one drawn from the session.
#' @param cores number of processes for the grid fits.
#' @param verbose \code{TRUE} for a progress bar and a closing line with the choice.
#' @param refit \code{FALSE} to skip the refit of the chosen cell.
#' @param ... further arguments of the fitting function, given by name (\code{skip},
#'   \code{maxit}, \code{restarts}, \code{time_varying}, \code{times}, \code{weights},
#'   \code{ties}, \code{loss}, \code{na.action}, ...), used by every fit; \code{id}, when the
#'   fitting function takes one, also keeps the rows of a subject in one fold;
#'   \code{time_varying = NA} tries both kinds of \code{qx_ph} network (see \sQuote{The
#'   default grid}).
#' @param criterion what chooses the cell, given by name: \code{"deviance"} (the
#'   cross-validated partial likelihood or held-out log-likelihood), \code{"brier"} (the
#'   integrated Brier score; survival fits of right-censored data) or \code{"concordance"};
#'   see \sQuote{Scores}.
#' @param ensemble given by name: the number of cells whose refits are averaged (for
#'   \code{qx_ph}): the chosen cell and the next best distinct cells by the criterion (cells
#'   whose scores are within a hundredth of a standard error of a member's are the same
#'   model and skipped); see \code{\link{qx_ensemble-methods}}. 1, the default, refits the
#'   chosen cell alone.
#' @param bag given by name: the number of bootstrap refits of the chosen cell
#'   (\code{\link{qx_bag}(cv, B = bag)}, seeded from \code{seed}) whose averaged survival
#'   curves are the result's predictions (\code{cv$bag}); 0 for none, when the predictions are
#'   those of \code{cv$fit}. By default 10 where \code{qx_bag} applies (\code{qx_ph} of
#'   right-censored data with events, cases not grouped by \code{id}, \code{ensemble = 1}),
#'   none elsewhere; see \sQuote{What the defaults rest on}.
#' @return An object of class \code{"qx_cv"}: \code{table} (one row per cell: its settings,
#'   mean deviance, concordance and integrated Brier score with their standard errors, the
#'   numbers of fits that warned and failed), \code{folds} (the scores of every fit),
#'   \code{criterion}, \code{chosen} (row of \code{table} chosen by \code{rule}),
#'   \code{best} and \code{one_se} (the rows of both rules), \code{fit} (the chosen model
#'   refitted on all the data with its Hessian, or the ensemble), \code{bag} (the
#'   \code{\link{qx_bag}} of the chosen cell, when there is one), \code{members} (the rows of
#'   the refitted cells), \code{foldid} (fold of every row used, one column per repeat),
#'   \code{warnings} (a data frame of the warnings and errors of the grid fits), \code{seed}
#'   and \code{elapsed}. Its methods are \code{print} (which says whether the choice is in
#'   effect the linear model), \code{summary}, \code{plot}, \code{predict},
#'   \code{survfit}, \code{concordance}, \code{predictRisk} and \code{predictSurvProb} of
#'   the bag (of the refit without one), and \code{residuals}, \code{vcov},
#'   \code{\link{qx_effect}} and \code{\link{qx_contrast}} of the refit.
#' @references Graf, E., Schmoor, C., Sauerbrei, W. and Schumacher, M. (1999). Assessment
#'   and comparison of prognostic classification schemes for survival data. \emph{Statistics
#'   in Medicine} 18, 2529--2545.
#'
#'   Verweij, P. J. M. and van Houwelingen, H. C. (1993). Cross-validation in
#'   survival analysis. \emph{Statistics in Medicine} 12, 2305--2314.
#' @seealso \code{\link{plot.qx_cv}}, \code{\link{qx_ph}}
#' @examples
#' \donttest{
#' cv <- qx_cv(Surv(time, status) ~ age + sex + ph.ecog, data = lung,
#'             hidden = c(2, 4), folds = 3, seed = 1, cores = 1)
#' cv
#' plot(cv)
#' predict(cv, newdata = lung[1:3, ], type = "survival", times = c(180, 365))
#' concordance(cv)
#' }
#' @export
qx_cv <- function(formula, data, hidden = NULL, decay = NULL, fitter = qx_ph, dist = NULL,
                  folds = 5, repeats = 1, rule = c("best", "1se"), seed = NULL,
                  cores = getOption("mc.cores", 2L), verbose = interactive(), refit = TRUE,
                  ..., criterion = c("deviance", "brier", "concordance"), ensemble = 1,
                  bag = NULL) {
  started <- proc.time()[["elapsed"]]
  call <- match.call()
  env <- parent.frame()
  family <- qx_cv_family(fitter)
  dots <- match.call(expand.dots = FALSE)$...
  qx_cv_check_dots(dots, fitter, family)
  rule <- match.arg(rule)
  criterion <- match.arg(criterion)
  ensemble <- qx_check_count(ensemble, "ensemble", 1)
  folds <- qx_check_count(folds, "folds", 2)
  repeats <- qx_check_count(repeats, "repeats", 1)
  cores <- qx_check_count(cores, "cores", 1)
  verbose <- qx_check_flag(verbose, "verbose")
  refit <- qx_check_flag(refit, "refit")
  if (family != "surv" && !is.null(dist))
    qx_stop("'dist' applies only to fitter = qx_surv; drop it")
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  seed <- qx_check_count(seed, "seed", 0)

  if (ensemble > 1L && family != "ph")
    qx_stop("ensemble = k averages proportional-hazards networks: use it with fitter = qx_ph")
  setup <- qx_cv_setup(formula, data, dots, env, family)
  setup$family <- family
  if (family == "ph") setup$prebuilt <- qx_cv_prebuilt(setup, dots, env)
  qx_cv_check_criterion(criterion, setup, family)
  bag <- qx_cv_bag_size(bag, family, setup, dots, ensemble)
  kinds <- qx_cv_kinds(dots, env, family)
  # time_varying = NA: the ordinary grid first, then the time-varying kind of its best cells
  staged <- length(kinds) == 2L
  if (staged) kinds <- FALSE
  dots$time_varying <- NULL
  if (length(unique(setup$unit)) < folds)
    qx_stop(sprintf("folds = %d needs at least as many cases (or subjects); the data hold %d",
                    folds, length(unique(setup$unit))))
  cells <- qx_cv_grid(hidden, decay, dist, setup, family, kinds)
  n_tasks <- repeats * folds * nrow(cells)
  drawn <- qx_with_seed(seed, list(
    foldid = vapply(seq_len(repeats), function(r) qx_cv_folds(setup$key, setup$unit, folds),
                    integer(length(setup$unit))),
    seeds = sample.int(.Machine$integer.max, n_tasks + 1L),
    bag_seed = sample.int(.Machine$integer.max, 1L),
    tv_seeds = if (staged) sample.int(.Machine$integer.max,
                                      repeats * folds * sum(cells$hidden > 0L))))
  setup$foldid <- matrix(drawn$foldid, ncol = repeats)
  qx_cv_warn_empty_folds(setup, folds, family)
  tasks <- expand.grid(cell = seq_len(nrow(cells)), fold = seq_len(folds),
                       repeat_ = seq_len(repeats))
  tasks$seed <- drawn$seeds[seq_len(n_tasks)]

  # the grid holds networks that heavy decays make linear on purpose: no warning of it
  inert_warned <- qx_once$inert_warned
  qx_once$inert_warned <- TRUE
  on.exit(qx_once$inert_warned <- inert_warned)
  # processes and the core's threads share the cores: one thread per grid fit on several
  grid_dots <- dots
  if (cores > 1L && "threads" %in% names(formals(fitter)) && is.null(dots$threads))
    grid_dots$threads <- 1L
  # one start per grid fit unless restarts is given (the refit takes the fitting function's)
  if (is.null(dots$restarts)) grid_dots$restarts <- 1L
  stage <- function(tasks, cells) qx_cv_stage(tasks, cells, setup, fitter, grid_dots, kinds,
                                               env, cores, verbose)
  done <- stage(tasks, cells)
  table <- qx_cv_table(cells, done$scores, done$notes)
  if (staged) {
    more <- qx_cv_tv_stage(table, cells, criterion, tasks, drawn$tv_seeds, stage)
    if (!is.null(more)) {
      cells <- more$cells
      done <- list(scores = rbind(done$scores, more$done$scores),
                   notes = rbind(done$notes, more$done$notes))
      table <- qx_cv_table(cells, done$scores, done$notes)
    }
    kinds <- c(FALSE, TRUE)
  }
  scores <- done$scores
  notes <- done$notes
  pick <- qx_cv_choose(table, criterion)
  out <- list(call = call, family = family, table = table, folds = scores,
              best = pick[["best"]], one_se = pick[["1se"]], rule = rule,
              criterion = criterion, chosen = pick[[rule]], foldid = setup$foldid,
              n_folds = folds, repeats = repeats, seed = seed, events = setup$events,
              warnings = if (is.null(notes)) qx_cv_no_notes() else notes)
  qx_cv_warn(out$warnings, nrow(scores))
  if (refit && !is.na(out$chosen)) {
    out$members <- qx_cv_members(table, out$chosen, criterion, ensemble)
    refits <- lapply(out$members, function(row)
      qx_cv_refit(table[row, ], fitter, family, call, setup, dots, kinds,
                  drawn$seeds[n_tasks + 1L], env))
    out$fit <- if (ensemble > 1L) qx_ensemble(refits, table[out$members, ], criterion)
               else refits[[1L]]
    if (bag > 0L) out$bag <- qx_cv_bag(out, bag, drawn$bag_seed, cores, env)
  }
  out$elapsed <- proc.time()[["elapsed"]] - started
  class(out) <- "qx_cv"
  if (verbose) qx_cv_report(out)
  out
}

# The grid fits `tasks` (cell, fold, repeat_, seed) of the cells `cells`, run over `cores`
# processes and scored: list(scores = one row per task (repeat, fold, cell and the scores of
# qx_cv_scores), notes = their warnings and errors, one row each, or NULL).
qx_cv_stage <- function(tasks, cells, setup, fitter, dots, kinds, env, cores, verbose) {
  runs <- qx_cv_run(tasks, function(i) qx_cv_task(tasks[i, ], cells, setup, fitter,
                                                  qx_cv_cell_dots(dots, cells[tasks$cell[i], ], kinds),
                                                  env),
                    cores, verbose)
  scores <- cbind(tasks[c("repeat_", "fold", "cell")], qx_cv_scores(runs))
  names(scores)[1L] <- "repeat"
  notes <- do.call(rbind, lapply(seq_along(runs), function(i) {
    m <- runs[[i]]$messages
    if (length(m$text)) data.frame(cell = tasks$cell[i], fold = tasks$fold[i],
                                   "repeat" = tasks$repeat_[i], type = m$type,
                                   message = m$text, check.names = FALSE)
  }))
  list(scores = scores, notes = notes)
}

# The number of bootstrap refits of the chosen cell behind the predictions: by default 10
# where qx_bag can resample the data (qx_ph of right-censored data with events, cases not
# grouped by id, no ensemble asked for), else none; 0 for none, or 2 or more where it can.
qx_cv_bag_size <- function(bag, family, setup, dots, ensemble) {
  why_not <- if (family != "ph") "it bags proportional-hazards networks (fitter = qx_ph)"
  else if (is.null(setup$brier) || !is.null(setup$entry) || !is.null(setup$ms))
    "it resamples cases of right-censored data with events"
  else if (!is.null(dots$id)) "it resamples cases, not the subjects of id"
  else if (ensemble > 1L) "the predictions are the ensemble's (ensemble = k)"
  if (is.null(bag)) return(if (is.null(why_not)) 10L else 0L)
  bag <- qx_check_count(bag, "bag", 0)
  if (bag == 1L)
    qx_stop("bag = 1 would average one bootstrap fit; give 0 (none) or 2 or more")
  if (bag > 0L && !is.null(why_not))
    qx_stop(sprintf("bag = %d is not available here: %s; drop it or give bag = 0", bag, why_not))
  bag
}

# The bag of the chosen cell of the cross-validation `cv`: qx_bag(cv) with B = `size` fits,
# evaluated where qx_cv was called (its formula and data are named there). The warnings of
# its fits are summarised in one; if it fails, a warning says so and there is no bag (the
# predictions are then those of the refit).
qx_cv_bag <- function(cv, size, seed, cores, env) {
  call <- as.call(list(quote(qx_bag), B = size, seed = seed, cores = cores))
  warned <- character(0)
  bag <- tryCatch(withCallingHandlers(eval(qx_bag_cv_call(cv, call), env),
                                      warning = function(w) {
                                        warned <<- c(warned, conditionMessage(w))
                                        invokeRestart("muffleWarning")
                                      }),
                  error = function(e) e)
  if (inherits(bag, "error")) {
    warning(sprintf("the bag of the chosen cell failed, so the predictions are those of cv$fit: %s",
                    conditionMessage(bag)), call. = FALSE)
    return(NULL)
  }
  if (length(warned)) {
    shown <- utils::head(unique(sub("\n.*", "", warned)), 3L)
    warning(sprintf("%d warnings of the bag's %d fits (cv$bag): %s", length(warned), size,
                    paste(shown, collapse = "; ")), call. = FALSE)
  }
  bag
}

# The family of a fitting function: "ph", "surv" or "fit".
qx_cv_family <- function(fitter) {
  for (f in c("ph", "surv", "fit"))
    if (identical(fitter, get(paste0("qx_", f), mode = "function"))) return(f)
  qx_stop("'fitter' must be one of the fitting functions qx_ph, qx_surv or qx_fit")
}

# The arguments passed on to the fitting function: named, its own, and none that cannot
# hold across folds and sizes (those the grid sets are qx_cv's own arguments).
qx_cv_check_dots <- function(dots, fitter, family) {
  qx_check_passed_dots(dots, fitter, family, "qx_cv", "the fitting function's", "maxit = 200",
                       c(subset = "subset the data before calling qx_cv",
                         init = "starting weights cannot hold across network sizes",
                         hessian = "the grid fits need no Hessian, and the refit cv$fit has its own"))
}

# The arguments `dots` that `caller` passes on to `fitter` (qx_<family>): each named (`whose`
# arguments, as in `example`), none of those `reasons` refuses (named by argument, each the
# remedy), and every one an argument of the fitter.
qx_check_passed_dots <- function(dots, fitter, family, caller, whose, example, reasons) {
  if (!length(dots)) return(invisible())
  given <- names(dots)
  if (is.null(given) || any(!nzchar(given)))
    qx_stop(sprintf("give %s arguments to %s by name, as in %s", whose, caller, example))
  refused <- intersect(given, names(reasons))
  if (length(refused))
    qx_stop(sprintf("'%s' cannot be passed through %s: %s", refused[1L], caller,
                    reasons[[refused[1L]]]))
  unknown <- setdiff(given, names(formals(fitter)))
  if (length(unknown))
    qx_stop(sprintf("qx_%s has no argument %s", family,
                    paste0("'", unknown, "'", collapse = ", ")))
  invisible()
}

# What the folds and the scores need of the data, from the model frame the fitting function
# will build (same formula, weights, id and na.action): the rows used, the response, case
# weights, strata, the unit dealt to folds (case or subject) and its stratification key, the
# number of inputs, and the number of events (cases for qx_fit) that scales the decay.
qx_cv_setup <- function(formula, data, dots, env, family) {
  if (!is.data.frame(data)) qx_stop("'data' must be a data frame")
  tt <- stats::terms(formula, specials = c("strata", "cluster"), data = data)
  mf_call <- as.call(c(list(quote(stats::model.frame), formula = tt, data = quote(.qx_data)),
                       dots[intersect(names(dots), c("weights", "id", "istate", "na.action"))]))
  ev <- new.env(parent = env)
  ev$.qx_data <- data
  mf <- eval(mf_call, ev)
  dropped <- stats::na.action(mf)
  rows <- if (is.null(dropped)) seq_len(nrow(data)) else seq_len(nrow(data))[-dropped]
  y <- stats::model.response(mf)
  w <- stats::model.weights(mf)
  if (is.null(w)) w <- rep(1, nrow(mf))
  strata_vars <- survival::untangle.specials(tt, "strata")
  stratum <- if (length(strata_vars$vars))
    interaction(mf[strata_vars$vars], drop = TRUE, lex.order = TRUE)
  unit <- if (!is.null(mf[["(id)"]])) mf[["(id)"]] else seq_len(nrow(mf))
  # strata() and cluster() terms are no inputs of the network
  inputs <- stats::delete.response(tt)
  grouping <- c(strata_vars$terms, survival::untangle.specials(tt, "cluster")$terms)
  if (length(grouping)) inputs <- inputs[-grouping]
  p <- ncol(stats::model.matrix(inputs, mf)) - attr(inputs, "intercept")
  setup <- list(formula = formula, data = data[rows, , drop = FALSE], designs = new.env(),
                weights = as.double(w), strata = stratum,
                unit = unit, inputs = p, ties = if (!is.null(dots$ties)) eval(dots$ties, env))
  if (family == "fit") {
    setup$response <- y
    classes <- is.factor(y) || is.character(y) || is.logical(y) ||
      (is.numeric(y) && is.null(dim(y)) && all(y %in% c(0, 1)))
    setup$key <- if (classes) as.character(y) else rep("", length(unit))
    setup$events <- nrow(mf)
    return(setup)
  }
  if (!inherits(y, "Surv"))
    qx_stop("the response must be a survival object, as in Surv(time, status) ~ x")
  if (attr(y, "type") %in% c("left", "interval")) return(qx_cv_bounded_setup(setup, y, stratum))
  counting <- attr(y, "type") %in% c("counting", "mcounting")
  setup$time <- y[, if (counting) "stop" else "time"]
  setup$status <- as.integer(y[, "status"] >= 1)  # any event of a multi-state response
  if (qx_is_multistate(y)) setup$ms <- qx_ms_frame(mf)
  setup$entry <- if (counting) y[, "start"]
  setup$key <- paste(if (!is.null(stratum)) stratum,
                     stats::ave(setup$status, unit, FUN = max))
  setup$events <- sum(setup$status)
  # the Brier score of one survival curve: not of a multi-state response's several
  if (!counting && is.null(setup$ms)) {
    setup$brier <- qx_brier_setup(setup$time, setup$status, setup$weights)
    if (family == "ph") setup$risk_sets <- qx_cv_risk_sets(setup$time, setup$status, setup$weights, stratum)
  }
  setup
}

# The criterion must be one the data and the family can score: the Brier score needs
# survival curves (not qx_fit) of right-censored data.
qx_cv_check_criterion <- function(criterion, setup, family) {
  if (criterion != "brier") return(invisible())
  if (family == "fit")
    qx_stop("criterion = \"brier\" scores survival curves; for qx_fit use \"deviance\" or ",
            "\"concordance\"")
  if (is.null(setup$brier))
    qx_stop("criterion = \"brier\" needs right-censored times with events of one kind; for ",
            "(start, stop], left- or interval-censored and multi-state data use \"deviance\" ",
            "or \"concordance\"")
  invisible()
}

# The kinds of proportional-hazards network to try: NULL when time_varying is not given,
# else FALSE, TRUE, or both for time_varying = NA.
qx_cv_kinds <- function(dots, env, family) {
  if (family != "ph" || is.null(dots$time_varying)) return(NULL)
  kind <- eval(dots$time_varying, env)
  if (length(kind) == 1L && is.na(kind)) return(c(FALSE, TRUE))
  qx_check_flag(kind, "time_varying")
}

# The arguments of the fitting function for one cell: its kind of network, and the time grid
# only for the time-varying kind.
qx_cv_cell_dots <- function(dots, cell, kinds) {
  if (is.null(kinds)) return(dots)
  dots$time_varying <- cell$time_varying
  if (!cell$time_varying) dots$times <- NULL
  dots
}

# The grid: one row per cell with hidden, the decay per event `lambda` (decay of the refit
# divided by the events of all the data), for qx_surv the distribution and, when the kinds
# of proportional-hazards network are given, the kind (time-varying only with hidden units).
qx_cv_grid <- function(hidden, decay, dist, setup, family, kinds = NULL) {
  if (is.null(hidden)) hidden <- qx_cv_default_sizes(setup$inputs, setup$events)
  if (!is.numeric(hidden) || !length(hidden) || anyNA(hidden) || any(hidden < 0) ||
      any(hidden != round(hidden)))
    qx_stop("'hidden' must be a vector of whole numbers of hidden units (0 or more)")
  hidden <- sort(unique(as.integer(hidden)))
  cells <- if (is.null(decay)) qx_cv_default_decays(hidden)
  else {
    if (!is.numeric(decay) || !length(decay) || any(!is.finite(decay)) || any(decay < 0))
      qx_stop("'decay' must be a vector of non-negative weight decays")
    expand.grid(lambda = sort(unique(decay / setup$events)), hidden = hidden,
                KEEP.OUT.ATTRS = FALSE)
  }
  if (family == "surv") {
    dist <- if (is.null(dist)) "weibull" else dist
    for (d in dist) qx_check_choice(d, "dist", names(qx_surv_dists))
    cells <- merge(cells, data.frame(dist = unique(dist), stringsAsFactors = FALSE),
                   sort = FALSE)
  }
  if (!is.null(kinds)) {
    cells <- merge(cells, data.frame(time_varying = kinds), sort = FALSE)
    cells <- cells[!(cells$time_varying & cells$hidden == 0L), , drop = FALSE]
    if (!nrow(cells))
      qx_stop("a time-varying network needs hidden units: give hidden = 1 or more")
  }
  cells$decay <- cells$lambda * setup$events
  rownames(cells) <- NULL
  cells[c("hidden", "decay", "lambda", intersect(c("time_varying", "dist"), names(cells)))]
}

# The default decays per event of each size, one row per cell (lambda, hidden). The linear
# model: 0 (the unpenalised model: coxph, survreg) and 10^-2, 10^-1.5, ..., 1, where
# shrinkage helps calibration; a network: half-decade steps where a network bends, from
# 10^-4 for up to 8 hidden units and from 10^-3 for more (the larger networks overfit
# below it), to 10^-2.5 and 10^-2 respectively. Heavier decays hold the hidden units at zero
# and repeat the linear model, and decay 0 often leaves a network without a minimum.
qx_cv_default_decays <- function(hidden) {
  ladder <- function(h) {
    if (h == 0L) c(0, 10^seq(-2, 0, by = 0.5))
    else if (h <= 8L) 10^seq(-4, -2.5, by = 0.5)
    else 10^seq(-3, -2, by = 0.5)
  }
  do.call(rbind, lapply(hidden, function(h) data.frame(lambda = ladder(h), hidden = h)))
}

# The default sizes: no hidden layer (the linear model, by name), then 2, 4, ..., 32 hidden
# units while a size's weights, h (p + 2) + p with skip connections, are at most half the
# number of events (of cases, for qx_fit), and at least 2 units.
qx_cv_default_sizes <- function(inputs, events) {
  sizes <- c(2L, 4L, 8L, 16L, 32L)
  fits <- sizes * (inputs + 2) + inputs <= events / 2
  c(0L, sizes[fits | sizes == 2L])
}

# Deals units to `folds` folds: within each group of equal `key`, in random order, in turn,
# starting where the previous group stopped, so the folds differ in size by at most one and
# each holds its share of every group. Returns the fold of every row.
qx_cv_folds <- function(key, unit, folds) {
  units <- unique(unit)
  unit_key <- key[match(units, unit)]
  shuffled <- sample(length(units))
  dealt <- shuffled[order(unit_key[shuffled])]
  fold <- integer(length(units))
  fold[dealt] <- (seq_along(dealt) + sample.int(folds, 1L) - 2L) %% folds + 1L
  fold[match(unit, units)]
}

# The call of `fitter` (a function or its name) for one cell: the decay per event of the
# cell times the events of the data fitted (`fit_events`).
qx_cv_call <- function(fitter, formula, data, cell, fit_events, seed, dots) {
  args <- list(formula, data = data, hidden = cell$hidden,
               decay = cell$lambda * fit_events, seed = seed)
  if (!is.null(cell$dist)) args$dist <- cell$dist
  as.call(c(list(fitter), args, dots))
}

# The refit of a chosen cell on all the data, with its Hessian where the fitting function
# computes one (for standard errors and confidence limits), as a call that names the fitting function and the data as given.
qx_cv_refit <- function(cell, fitter, family, call, setup, dots, kinds, seed, env) {
  name <- paste0("qx_", family)
  dots <- qx_cv_cell_dots(dots, cell, kinds)
  if ("hessian" %in% names(formals(fitter))) dots$hessian <- TRUE
  fit_call <- qx_cv_call(as.name(name), call$formula, call$data, cell, setup$events, seed,
                         dots)
  ev <- new.env(parent = env)
  assign(name, fitter, envir = ev)
  eval(fit_call, ev)
}

# One fit of the grid: the cell's model on the training rows of its (repeat, fold), its
# warnings and error caught, then scored. Returns list(score = list(deviance, concordance, brier,
# warned, failed), messages = list(type, text)).
qx_cv_task <- function(task, cells, setup, fitter, dots, env) {
  cell <- cells[task$cell, ]
  train <- setup$foldid[, task$repeat_] != task$fold
  fit_events <- if (is.null(setup$status)) sum(train) else sum(setup$status[train])
  ev <- new.env(parent = env)
  ev$.qx_train <- qx_cv_fold_data(setup, train)
  fit_call <- qx_cv_call(fitter, setup$formula, quote(.qx_train), cell, fit_events,
                         task$seed, dots)
  warned <- character(0)
  result <- tryCatch(withCallingHandlers({
    fit <- eval(fit_call, ev)
    switch(class(fit)[1L], qx_ph = qx_cv_score_ph(fit, setup, train),
           qx_phms = qx_cv_score_phms(fit, setup, train),
           qx_surv = c(qx_cv_score_surv(fit, setup, train)[c("deviance", "concordance")],
                       brier = qx_cv_brier(fit, setup, train)),
           qx_fit = qx_cv_score_fit(fit, setup, train))
  }, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  failed <- inherits(result, "error")
  score <- if (failed) qx_cv_no_score() else result
  list(score = list(deviance = score[["deviance"]], concordance = score[["concordance"]],
                    brier = if ("brier" %in% names(score)) score[["brier"]] else NA_real_,
                    warned = length(warned) > 0L, failed = failed),
       messages = list(type = c(rep("warning", length(warned)), if (failed) "error"),
                       text = c(warned, if (failed) conditionMessage(result))))
}

# The scores of the runs of qx_cv_task, one row per run: deviance, concordance, integrated
# Brier score, warned, failed.
qx_cv_scores <- function(runs) {
  column <- function(name, type) vapply(runs, function(r) r$score[[name]], type)
  data.frame(deviance = column("deviance", numeric(1)),
             concordance = column("concordance", numeric(1)),
             brier = column("brier", numeric(1)),
             warned = column("warned", logical(1)), failed = column("failed", logical(1)))
}

# Runs fun(1), ..., fun(n) over `cores` forked processes (one where forking is not
# available), in blocks when a progress bar is shown so that it moves as blocks finish.
qx_cv_run <- function(tasks, fun, cores, verbose) {
  n <- nrow(tasks)
  forked <- cores > 1L && .Platform$OS.type != "windows"
  block <- if (verbose) max(1L, 4L * cores) else n
  bar <- qx_progress(n, verbose)
  on.exit(bar$done())
  out <- vector("list", n)
  for (start in seq(1L, n, by = block)) {
    ids <- start:min(n, start + block - 1L)
    part <- if (forked) parallel::mclapply(ids, fun, mc.cores = cores, mc.preschedule = TRUE)
            else lapply(ids, fun)
    out[ids] <- part
    bar$tick(length(ids))
  }
  lost <- vapply(out, function(r) inherits(r, "try-error") || is.null(r), logical(1))
  if (any(lost))
    out[lost] <- lapply(which(lost), function(i) list(
      score = c(as.list(qx_cv_no_score()), warned = FALSE, failed = TRUE),
      messages = list(type = "error", text = paste("worker process failed:",
                                                   as.character(out[[i]])))))
  out
}

qx_cv_no_score <- function() c(deviance = NA_real_, concordance = NA_real_, brier = NA_real_)

# A progress bar over `total` steps with tick(k) and done(): cli's, else progress's, else
# utils::txtProgressBar; nothing when `show` is FALSE.
qx_progress <- function(total, show) {
  if (!show) return(list(tick = function(k) NULL, done = function() NULL))
  if (requireNamespace("cli", quietly = TRUE)) {
    env <- new.env()
    id <- cli::cli_progress_bar("Cross-validating", total = total, .envir = env)
    return(list(tick = function(k) cli::cli_progress_update(inc = k, id = id, .envir = env),
                done = function() cli::cli_progress_done(id = id, .envir = env)))
  }
  if (requireNamespace("progress", quietly = TRUE)) {
    bar <- progress::progress_bar$new(format = "cross-validating [:bar] :current/:total :eta",
                                      total = total)
    return(list(tick = function(k) bar$tick(k), done = function() bar$terminate()))
  }
  bar <- utils::txtProgressBar(max = total, style = 3)
  done <- 0
  list(tick = function(k) {
    done <<- done + k
    utils::setTxtProgressBar(bar, done)
  }, done = function() close(bar))
}

# The held-out score of a proportional-hazards fit to the rows `train` (logical): the
# deviance -2 {l(w) - l_train(w)} of the cross-validated partial likelihood, and the
# concordance and integrated Brier score of the held-out cases.
# The network's outputs are read once, uncentred (the partial likelihood does not see a
# shift common to a risk set), for the partial likelihoods and the held-out curves alike.
qx_cv_score_ph <- function(fit, setup, train) {
  x <- qx_cv_new_design(fit, setup)
  eta <- qx_ph_predict_eta(fit, x)
  pieces <- function(rows) qx_cv_ph_pieces(fit, eta, setup, rows)
  held <- pieces(!train)
  y <- if (is.null(held$entry)) survival::Surv(held$time, held$status)
       else survival::Surv(held$entry, held$time, held$status)
  risk <- held$eta
  c_index <- if (!any(held$status == 1)) NA_real_
  else qx_cv_concordance(y, risk, if (!is.null(setup$strata)) setup$strata[held$case],
                         reverse = TRUE)
  all <- rep(TRUE, length(train))
  ties <- if (is.null(setup$ties)) "efron" else setup$ties
  loglik <- if (!isTRUE(fit$time_varying) && !is.null(setup$risk_sets) &&
                ties %in% c("efron", "breslow"))
    function(rows) qx_cv_fast_loglik(eta[, 1L], rows, setup$risk_sets, ties)
  else function(rows) qx_cv_ph_loglik(pieces(rows), setup)
  c(deviance = -2 * (loglik(all) - loglik(train)),
    concordance = c_index,
    brier = qx_cv_ph_brier(fit, x, eta, setup, train))
}

# The integrated Brier score of the held-out cases from the outputs `eta` of the design `x`:
# of those in strata the fold's fit has a baseline for (a stratum whose cases all fell in
# the held-out fold has none; every cell's fit of the fold sees the same strata).
qx_cv_ph_brier <- function(fit, x, eta, setup, train) {
  if (is.null(setup$brier)) return(NA_real_)
  stratum <- if (is.null(fit$strata)) integer(nrow(x))
             else match(as.character(attr(x, "strata")), levels(fit$strata))
  held <- !train & !is.na(stratum)
  if (!any(held)) return(NA_real_)
  cumhaz <- qx_ph_cumhaz(fit, eta[held, , drop = FALSE], setup$brier$times, stratum[held])
  qx_brier_integrated(exp(-cumhaz), held, setup)
}

# The integrated Brier score of the held-out cases of a parametric fit (NA where the data
# have no Brier setup: bounded (left- or interval-censored) times, no events).
qx_cv_brier <- function(fit, setup, train) {
  if (is.null(setup$brier)) return(NA_real_)
  held <- !train
  surv <- stats::predict(fit, newdata = setup$data[held, , drop = FALSE], type = "survival",
                         times = setup$brier$times)
  qx_brier_integrated(surv, held, setup)
}

# The design of all the rows of the data for `fit` (qx_new_design), made once for the grid's
# fits and kept in setup$designs: the fits of one formula have the same terms, and the same
# factor levels, contrasts and columns unless a fold lacks a level; the design is made again
# for a fit whose are not those it was made for (and checked against each fit's scaling:
# through the columns' smallest and largest values, where a standardised column is largest).
qx_cv_new_design <- function(fit, setup) {
  kept <- setup$designs
  key <- list(fit$terms, fit$xlevels, fit$contrasts, colnames(fit$x))
  if (identical(kept$key, key)) {
    qx_check_new_range(kept$range, fit$scaling)
    return(kept$x)
  }
  kept$x <- qx_new_design(fit, setup$data)
  kept$range <- qx_column_ranges(kept$x)
  kept$key <- key
  kept$x
}

# The smallest and largest value of every column of `x` (rows 1 and 2; NA for a column
# without values).
qx_column_ranges <- function(x) {
  ranges <- matrix(NA_real_, 2L, ncol(x), dimnames = list(NULL, colnames(x)))
  for (j in seq_len(ncol(x))) {
    v <- x[!is.na(x[, j]), j]
    if (length(v)) ranges[, j] <- range(v)
  }
  ranges
}

# The risk-set rows of the cases `rows` (logical) with their linear predictors `eta` (from
# predict): the cases themselves, or for a time-varying model the pieces of their follow-up
# at each time point (qx_ph_split, on the ranks of the times), each with its case's index.
qx_cv_ph_pieces <- function(fit, eta, setup, rows) {
  if (!isTRUE(fit$time_varying))
    return(list(eta = as.vector(eta)[rows], time = setup$time[rows],
                status = setup$status[rows], entry = setup$entry[rows], case = which(rows)))
  if (!is.null(setup$entry))
    qx_stop("qx_cv scores time-varying networks of right-censored data only, not of ",
            "(start, stop] data")
  p <- qx_ph_split(setup$time[rows], setup$status[rows], eta[rows, , drop = FALSE], fit)
  list(eta = p$risk, time = p$stop, status = p$event, entry = p$start,
       case = which(rows)[p$case])
}

# Log partial likelihood of risk-set rows from qx_cv_ph_pieces, with the case weights,
# strata and ties of the data.
qx_cv_ph_loglik <- function(p, setup) {
  qx_partial_loglik(p$eta, p$time, p$status, weights = setup$weights[p$case],
                    strata = if (!is.null(setup$strata)) setup$strata[p$case],
                    ties = if (is.null(setup$ties)) "efron" else setup$ties, entry = p$entry)
}

# The held-out score of a parametric event-time fit: the deviance -2 sum w log L_i of the
# held-out cases and their concordance (of the location of log T, or of minus the
# cumulative hazard at the median training time for the hazard model).
qx_cv_score_surv <- function(fit, setup, train) {
  if (!is.null(fit$bounds)) return(qx_cv_score_bounded(fit, setup, train))
  held <- !train
  x <- qx_new_design(fit, setup$data[held, , drop = FALSE])
  loglik <- qx_surv_case_loglik(fit, x, setup$time[held], setup$status[held])
  y <- survival::Surv(setup$time[held], setup$status[held])
  c_index <- if (fit$dist_type == 5L) {
    risk <- qx_surv_curves(fit, x, stats::median(setup$time[train]), "cumhaz")[, 1L]
    qx_cv_concordance(y, risk, reverse = TRUE)
  } else qx_cv_concordance(y, -qx_surv_location(fit, x)$eta)
  c(deviance = -2 * sum(setup$weights[held] * loglik), concordance = c_index)
}

# Harrell's C of the score `x` against the survival response `y` (within `strata`, a factor or
# NULL), as survival::concordance(y ~ x) gives it, rows with a missing value left out: for
# right-censored times counted in the core (qx_ph_held_out_concordance) on the times as
# concordance's timefix takes them, else by its fitter without the model frame.
qx_cv_concordance <- function(y, x, strata = NULL, reverse = FALSE) {
  ok <- !is.na(x) & stats::complete.cases(unclass(y))
  if (!is.null(strata)) ok <- ok & !is.na(strata)
  if (!any(ok)) qx_stop("no held-out case has a score and an outcome to compare")
  if (attr(y, "type") != "right")
    return(survival::concordancefit(y[ok, ], x[ok], if (!is.null(strata)) strata[ok],
                                    reverse = reverse)$concordance)
  y <- survival::aeqSurv(y[ok, ])
  score <- if (reverse) x[ok] else -x[ok]
  stratum <- if (is.null(strata)) integer(length(score)) else as.integer(strata[ok])
  levels <- sort(unique(score))
  .Call("qx_ph_held_out_concordance", order(stratum, -y[, "time"]), as.double(y[, "time"]),
        as.integer(y[, "status"]), stratum, match(score, levels), length(levels),
        PACKAGE = "quillex")
}

# Log-likelihood of each case of a parametric fit (covariate rows `x`, times and 0/1
# events): delta log h(t) - H(t), the density of an event and the survival of a censored
# time, on the event-time scale; unweighted.
qx_surv_case_loglik <- function(fit, x, time, status) {
  H <- qx_surv_curves(fit, x, time, "cumhaz", paired = TRUE)[, 1L]
  log_h <- numeric(length(time))
  events <- status == 1
  if (any(events))
    log_h[events] <- log(qx_surv_curves(fit, x[events, , drop = FALSE], time[events],
                                        "hazard", paired = TRUE)[, 1L])
  log_h - H
}

# The held-out score of a least-squares, entropy or softmax fit: its deviance (see qx_cv)
# and, with one output, the concordance of the output with the response.
qx_cv_score_fit <- function(fit, setup, train) {
  held <- !train
  target <- qx_fit_response(setup$response, fit$loss, fit$censored)$target[held, , drop = FALSE]
  p <- as.matrix(predict(fit, newdata = setup$data[held, , drop = FALSE]))
  w <- setup$weights[held]
  xlogy <- function(a, b) ifelse(a > 0, a * log(b), 0)
  deviance <- switch(fit$loss,
    squared = sum(w * (target - p)^2),
    entropy = 2 * sum(w * (xlogy(target, target / p) + xlogy(1 - target, (1 - target) / (1 - p)))),
    softmax = if (fit$censored) -2 * sum(w * log(rowSums(target * p)))
              else 2 * sum(w * xlogy(target, target / (rowSums(target) * p))))
  c_index <- if (ncol(target) == 1L) {
    outcome <- target[, 1L]
    predicted <- p[, 1L]
    survival::concordance(outcome ~ predicted)$concordance
  } else NA_real_
  c(deviance = deviance, concordance = c_index, brier = NA_real_)
}

# One row per cell: mean and standard error over the folds of the deviance, the
# concordance and the integrated Brier score, the numbers of fits that warned and that
# failed. A cell with a failed fit gets no mean deviance or Brier score.
qx_cv_table <- function(cells, scores, notes) {
  by_cell <- split(scores, scores$cell)
  summaries <- do.call(rbind, lapply(by_cell, function(s) {
    se <- function(v) stats::sd(v) / sqrt(length(v))
    cc <- s$concordance[is.finite(s$concordance)]
    data.frame(deviance = if (any(s$failed)) NA_real_ else mean(s$deviance),
               deviance_se = if (any(s$failed)) NA_real_ else se(s$deviance),
               concordance = if (length(cc)) mean(cc) else NA_real_,
               concordance_se = if (length(cc) > 1L) se(cc) else NA_real_,
               brier = if (any(s$failed)) NA_real_ else mean(s$brier),
               brier_se = if (any(s$failed)) NA_real_ else se(s$brier),
               warned = sum(s$warned), failed = sum(s$failed))
  }))
  table <- cbind(cells, summaries[match(seq_len(nrow(cells)), as.integer(names(by_cell))), ])
  rownames(table) <- NULL
  table
}

# The chosen rows of the table by a criterion (smaller deviance or Brier score, larger
# concordance; a cell with a failed fit is never chosen): "best", the best mean score, where
# cells within a hundredth of its standard error count as tied (as networks whose hidden
# units the decay holds at zero are: the same linear model) and the tie goes to the fewest
# hidden units, then the largest decay; "1se", among the cells within one standard error of
# it, the largest decay per event, then the fewest hidden units.
qx_cv_choose <- function(table, criterion = "deviance") {
  loss <- qx_cv_loss(table, criterion)
  ok <- which(is.finite(loss))
  if (!length(ok)) return(list(best = NA_integer_, "1se" = NA_integer_))
  low <- ok[which.min(loss[ok])]
  se <- table[[paste0(criterion, "_se")]][low]
  if (!is.finite(se)) se <- 0
  tied <- ok[loss[ok] <= loss[low] + se / 100]
  best <- tied[order(table$hidden[tied], -table$lambda[tied])][1L]
  near <- ok[loss[ok] <= loss[low] + se]
  one_se <- near[order(-table$lambda[near], table$hidden[near])][1L]
  list(best = best, "1se" = one_se)
}

# The criterion of every cell as a loss (smaller is better), NA for cells with failed fits.
qx_cv_loss <- function(table, criterion) {
  loss <- if (criterion == "concordance") -table$concordance else table[[criterion]]
  loss[table$failed > 0L] <- NA_real_
  loss
}

# The rows of the members of an ensemble of k: the chosen cell, then the others by their
# criterion, skipping cells whose score is within a hundredth of a standard error of a
# member's (the same linear model under different sizes, as in qx_cv_choose), as many as
# have scores.
qx_cv_members <- function(table, chosen, criterion, k) {
  loss <- qx_cv_loss(table, criterion)
  se <- table[[paste0(criterion, "_se")]]
  ok <- which(is.finite(loss))
  members <- chosen
  for (row in ok[order(loss[ok], table$hidden[ok], -table$lambda[ok])]) {
    if (length(members) == k) break
    tol <- max(se[members], 0, na.rm = TRUE) / 100
    if (all(abs(loss[row] - loss[members]) > tol)) members <- c(members, row)
  }
  members
}

qx_cv_no_notes <- function() {
  data.frame(cell = integer(0), fold = integer(0), "repeat" = integer(0),
             type = character(0), message = character(0), check.names = FALSE)
}

# One warning for all the warnings and errors of the grid fits: how many fits, and the most
# frequent messages.
qx_cv_warn <- function(notes, n_fits) {
  if (!nrow(notes)) return(invisible())
  fits <- nrow(unique(notes[c("cell", "fold", "repeat")]))
  counts <- sort(table(sub("\n.*", "", notes$message)), decreasing = TRUE)
  shown <- utils::head(counts, 3L)
  warning(sprintf("%d of %d grid fits warned or failed (see $warnings): %s", fits, n_fits,
                  paste(sprintf("%s (%d)", names(shown), shown), collapse = "; ")),
          call. = FALSE)
}

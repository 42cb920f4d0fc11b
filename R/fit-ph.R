# Proportional-hazards networks: the formula function qx_ph() and its matrix-level fitter
# qx_ph_fit(), which sorts the cases as the core needs them, builds the network, runs the
# random starts through phdoit/phtdoit, and evaluates the best fit (gradient, Hessian, null
# model) through phtfunc/phtfunc2. Relies on core.R, control.R, model-frame.R, network.R and
# restarts.R.

#' Proportional-hazards neural network
#'
#' Fits a Cox proportional-hazards model whose log relative risk is a feed-forward network
#' of the covariates: \eqn{h(t \mid x) = h_0(t) \exp\{\eta(x)\}}{h(t | x) = h0(t) exp(eta(x))},
#' where \eqn{\eta}{eta} has one layer of \code{hidden} logistic units and, with
#' \code{skip = TRUE}, direct (linear) connections from the inputs. The weights maximise the
#' log partial likelihood minus the weight-decay penalty \eqn{\lambda \sum w^2}{decay * sum(w^2)};
#' the baseline hazard is Breslow's (or, for Efron's tie rule, Efron's) estimate at the
#' fitted weights. With \code{hidden = 0}
#' the model is the ordinary Cox model and \code{summary} shows the coefficient table that
#' \code{\link[survival]{coxph}} users read.
#'
#' With \code{time_varying = TRUE} time is fed to the network as one more input, so the
#' relative risk may change over follow-up. Time enters at the points of a grid
#' (\code{times}): at time \eqn{t} the network sees the last grid point at or before
#' \eqn{t}. A case takes part in the risk sets of the grid points up to its own time; a case
#' censored before the first grid point takes part in no risk set at all. Such a model needs
#' hidden units: without them the time input would cancel from the partial likelihood.
#'
#' @section Inputs and weights:
#' The covariates come from \code{model.matrix} (factors expanded by their contrasts) and are
#' standardised to mean 0 and standard deviation 1 before fitting; the scaling is kept and
#' applied again by \code{predict}. The weights (\code{fit$weights}) act on the standardised
#' inputs; without hidden units \code{coef} and \code{vcov} give them on the original scale
#' of the covariates instead. The output unit's bias cancels from the partial likelihood and
#' is held at 0; so is, in a time-varying model, the skip connection from the time input.
#' The number of free weights is the \code{df} of \code{logLik}.
#'
#' @section Tied event times, strata, weights and offsets:
#' Tied event times are handled as \code{\link[survival]{coxph}} handles them. With
#' \code{ties = "efron"} (the default, as in \code{coxph}) the \eqn{d}{d} events of one time
#' share their risk set by Efron's approximation: the \eqn{j}{j}-th term, \eqn{j = 0, \ldots,
#' d-1}{j = 0, ..., d-1}, takes the risk-set sum less \eqn{j/d}{j/d} of the events' own
#' relative risks; with \code{ties = "breslow"} every event takes the whole risk set. Cases
#' censored at an event time are in its risk set. The fit does not depend on the order of the
#' rows, and on data without ties both rules give the exact partial likelihood. The baseline
#' hazard (and so \code{predict} and \code{survfit}) follows the same rule, as
#' \code{survfit.coxph} does.
#'
#' \code{strata()} terms in the formula give each stratum its own risk sets and baseline
#' hazard; \code{predict} and \code{survfit} take the stratum of new cases from
#' \code{newdata}. \code{weights} are case weights, used in the partial likelihood, its
#' derivatives and the baseline hazard as \code{coxph} uses them; weights that are not
#' whole numbers make the variance robust, as in \code{coxph} (see the section on clustered
#' data). A row of weight 0, which \code{coxph} refuses, is fitted as if it were absent (the
#' fit equals that of the data without it, its tied events left out of Efron's correction); it
#' keeps its predictions and its expected count (\code{fitted}, martingale residual) as any
#' case with its covariates, its score and dfbeta residuals are 0 and it has no Schoenfeld
#' residual.
#' \code{offset()} terms are added to the network's output and are not fitted; new cases
#' take theirs from \code{newdata}. A time-varying model takes all of these too.
#'
#' @section Late entry and time-dependent covariates:
#' With a \code{Surv(start, stop, event)} response a row is at risk at the event times
#' \eqn{t}{t} with start \eqn{< t \le}{< t <=} stop, as in \code{coxph}: late entry (left
#' truncation, age as the time scale) and covariates that change over follow-up, one row per
#' interval (\code{\link[survival]{survSplit}}, \code{\link[survival]{tmerge}}). Splitting a
#' row into pieces with the same covariates leaves the partial likelihood unchanged.
#' \code{survfit} gives curves for fixed covariates or, with \code{id}, for covariate paths.
#'
#' @section Clustered data, subjects and robust variances:
#' A \code{cluster()} term names the variable that groups correlated rows; it adds no input.
#' A robust fit reports the sandwich variance \eqn{V (\sum_c U_c U_c') V}{V (sum_c U_c U_c') V},
#' with \eqn{V}{V} the inverse Hessian and \eqn{U_c}{U_c} the score residuals (over the free
#' weights, so a network too) summed within cluster \eqn{c}{c}, as \code{coxph} forms it
#' from its dfbeta residuals. As in \code{coxph}, a fit is robust by default when there is a
#' \code{cluster()} term, when the case weights are not whole numbers, or when a subject of
#' \code{id} has more than one event; \code{robust = TRUE} makes it robust with each row
#' its own cluster (or the subjects of \code{id}), \code{robust = FALSE} keeps the
#' model-based variance. \code{vcov}, the "robust se" column of \code{summary} (beside the
#' model-based "se(coef)"), \code{predict(se.fit = TRUE)} and the limits of \code{survfit}
#' use the robust variance (the limits combine it with the baseline hazard's model-based
#' variance, as \code{survfit.coxph} does); \code{fit$naive.var} keeps the model-based one, which the dfbeta and scaled
#' Schoenfeld residuals use, as \code{coxph}'s do. A network has these variances only with
#' \code{hessian = TRUE}; a time-varying model has no robust variance.
#'
#' \code{id} names the subject of each row (the rows of one subject in (start, stop] data).
#' The inputs are then standardised with each row weighted by 1 / (rows of its subject), so
#' that covariates fixed over follow-up keep the means and spreads of one row per subject, and
#' a network fitted to \code{survSplit} pieces is the network fitted to the unsplit rows.
#'
#' @section coxph's conventions:
#' Times within \code{sqrt(.Machine$double.eps)} (relative) of each other are one time, as
#' \code{coxph.control(timefix = TRUE)} makes them (\code{\link[survival]{aeqSurv}}). A
#' \code{strata()} term with one level in the data fits one stratum. A covariate that the data
#' do not identify although the design has full rank (one constant within every stratum, or
#' one that varies only among cases never at risk at an event) gets an \code{NA} coefficient
#' and the model is fitted without it, as \code{coxph} reports it. Terms that are not fitted
#' stop the fit with what to use instead: \code{ridge()} (weight decay), \code{pspline()}
#' (a spline basis such as \code{splines::ns()}), \code{frailty()} (\code{cluster()}),
#' \code{tt()} and the \code{tt} argument (\code{time_varying = TRUE}), and
#' \code{ties = "exact"} (Efron's rule).
#'
#' @section Competing risks and multi-state data:
#' With a factor \code{event} in \code{Surv(time, event)} or \code{Surv(start, stop,
#' event)}, its first level censoring and the others the states entered, the response is
#' read as \code{coxph} reads it: \code{id} ties a subject's rows, \code{istate} gives the
#' state at the start of each row (by default every subject starts in \code{"(s0)"}), a
#' later row of a subject is in the state its previous row ended in, and the transitions are
#' the (from, to) pairs with events. Each transition has its own baseline hazard and its
#' own output of one network, whose hidden units all transitions share (with
#' \code{skip = TRUE} each output has its own direct connections); the fit maximises the
#' sum of the transitions' partial likelihoods, each over its own risk sets (the rows in its
#' from-state), less the decay penalty once. Without hidden units this is \code{coxph}'s
#' multi-state model with separate coefficients per transition; ties, strata, weights,
#' offsets and late entry act on every transition as on a single event. As in \code{coxph},
#' a multi-state fit is robust by default when \code{id} is given (or with a
#' \code{cluster()} term or weights that are not whole numbers): \code{vcov} is the sandwich
#' summed within subjects (or clusters) and \code{naive.var} the model-based inverse
#' Hessian; \code{robust = FALSE} keeps the model-based one. Such a fit has class
#' \code{"qx_phms"} (\link{qx_phms-methods}); a factor with a single transition gives the
#' ordinary fit of the rows in its from-state. Competing risks are the special case of one
#' initial state and absorbing causes, as in \code{survival}'s vignette \code{compete};
#' Fine-Gray models are fitted by \code{\link[survival]{finegray}} and \code{weights}.
#' Time-varying networks take a single transition only. A network's state probabilities
#' and their limits are the mixture of the distinct minima its starts reach
#' (\code{fit$minima}; \code{\link{survfit.qx_phms}}, section \emph{A network's minima}).
#'
#' @section Convergence:
#' A fit is marked as not converged when the minimiser stops at its iteration limit
#' (\code{maxit}), when the gradient at the returned weights is not small (largest
#' \eqn{|g_k| \max(1, |w_k|)}{|g_k| max(1, |w_k|)} above \eqn{10^{-3} \max(1, |F|)}{1e-3 max(1, |F|)},
#' with \eqn{F}{F} the penalised objective), or when the Hessian at the fit is not positive
#' definite. \code{qx_ph} then warns, \code{print} and \code{summary} warn again and show no
#' standard errors, and \code{fit$convergence} says what happened.
#'
#' @param formula a formula with a \code{\link[survival]{Surv}(time, status)} response
#'   (right-censored; status coded as \code{Surv} accepts it) or a counting-process response
#'   \code{Surv(start, stop, event)}, and the covariates on the right, optionally with
#'   \code{strata()}, \code{offset()} and \code{cluster()} terms.
#' @param data a data frame holding the variables of the formula.
#' @param weights case weights: finite, non-negative numbers, one per row of \code{data}
#'   (evaluated in \code{data}, as in \code{lm}).
#' @param hidden number of hidden units; 0 gives the ordinary Cox model.
#' @param skip \code{TRUE} for direct connections from the inputs to the output (required
#'   when \code{hidden = 0}).
#' @param decay weight decay \eqn{\lambda \ge 0}{decay >= 0}, the same for every weight.
#' @param ties the rule for tied event times, \code{"efron"} (the default) or
#'   \code{"breslow"}; see the section on ties. \code{"exact"} is refused.
#' @param time_varying \code{TRUE} to feed time to the network as its last input.
#' @param times for \code{time_varying = TRUE} only: the time grid, either a count (a grid
#'   of that many quantiles of the event times, fewer where they coincide; default 50) or a
#'   vector of at least two time points, the first at or before the earliest event.
#' @param maxit iteration limit of the minimiser, for each start.
#' @param restarts number of starts; the fit with the best penalised objective is kept. By
#'   default 1 without hidden units (whose objective has one minimum) and 10 with them: a
#'   network's objective has many minima, and on mgus2 and flchain one start ended within 1
#'   of the best of 20 single starts for 6 and 3 seeds of 20, ten starts for 20 and 10, at
#'   1.3 to 1.6 times the time of a fit of one start (\code{bench/restarts.R}).
#' @param seed seed of the random starting weights (uniform on \eqn{(-0.5, 0.5)}{(-0.5, 0.5)});
#'   by default one is drawn from the session's random numbers. The seed used is recorded in
#'   the fit, and the session's random-number state is restored after drawing the starts.
#' @param init starting weights for the first start, one per weight, in the order of
#'   \code{fit$weights} (on the standardised inputs). Without it, a model without hidden
#'   units starts from zero and a network from random weights.
#' @param hessian \code{TRUE} to compute the exact Hessian at the fit (standard errors,
#'   \code{vcov}); by default \code{TRUE} without hidden units and \code{FALSE} with them.
#'   A network's Hessian takes time in proportion to (cases + events) times the number of
#'   weights squared (for 1e5 cases and 395 weights about a fifth of the time of 395 gradient
#'   evaluations) and memory for the weights squared; the time-varying network's counts each
#'   case once for every time point at which it is at risk.
#' @param trace \code{TRUE} to print the minimiser's progress.
#' @param threads the number of threads for the per-case work of the fit: for a model
#'   without time as an input, the network's outputs, the risk-set sums, the gradient's sums
#'   and those of the exact Hessian; for a time-varying model, the network's outputs at the
#'   time points and the gradient's sums (its risk-set sums and Hessian run on one thread). By
#'   default \code{getOption("quillex.threads", 1)}: one thread, since an R session often runs
#'   fits side by side (as \code{\link{qx_cv}}'s workers do) and several threads per fit
#'   would then compete for the same cores; set the option (or the argument) to the number
#'   of cores a fit may take alone. The threads pay from some ten thousand cases on. The fit
#'   is the same to the last bit whatever the number of threads.
#' @param method the minimiser: \code{"lbfgs"} (default), limited-memory BFGS with a line
#'   search that satisfies the strong Wolfe conditions, or \code{"bfgs"}, the variable-metric
#'   minimiser of the earlier versions; see \code{\link{qx_surv}}.
#' @param robust \code{TRUE} for the robust (sandwich) variance, \code{FALSE} for the
#'   model-based one; by default robust as \code{coxph} is (see the section on clustered
#'   data; a multi-state fit is robust by default when \code{id} is given).
#' @param id the subject of each row, evaluated in \code{data} (as \code{weights}): the
#'   clusters of a robust fit when there is no \code{cluster()} term, and the weighting of
#'   the inputs' standardisation; for a multi-state response it ties a subject's rows
#'   (needed for (start, stop] multi-state data; without it a right-censored multi-state
#'   response has one subject per row).
#' @param istate the state of each row at its start, for a multi-state response (evaluated
#'   in \code{data}); by default every subject starts in \code{"(s0)"}. It must agree with
#'   the state the subject's earlier rows end in.
#' @param timefix \code{TRUE} (the default, as \code{coxph}) to treat times within rounding
#'   error of each other as tied; \code{FALSE} takes the times as they are.
#' @param tt not supported: time-transformed covariates are refused with what to use instead.
#' @param subset,na.action as in \code{\link[stats]{lm}}: which rows to use, and what to do
#'   with rows holding missing values (by default \code{getOption("na.action")}).
#' @return An object of class \code{"qx_ph"} with, among others, \code{weights} (all weights,
#'   named), \code{coefficients}, \code{var}, \code{loglik} (null model and fit, without the
#'   decay penalty), \code{baseline} (the cumulative baseline hazard at every distinct time,
#'   for a relative risk of \eqn{\exp(\eta - c)}{exp(eta - c)}, \eqn{c}{c} the case-weighted
#'   mean output of the fit's cases, offsets included, taken out before exponentiating so
#'   that outputs far from 0 neither under- nor overflow), \code{centre} (the network's part
#'   of \eqn{c}{c}, without the mean offset),
#'   \code{convergence} and \code{seed}. Like \code{coxph}'s, a fit whose design holds more than
#'   a million values keeps no \code{x} rows (only its columns): the methods that need the
#'   covariates of the fit's cases (standard errors, score, Schoenfeld and dfbeta residuals,
#'   \code{survfit}, \code{model.matrix}, \code{anova}) make them again from the data, which
#'   must still be where the formula was written; predictions at the fit's cases, martingale
#'   and deviance residuals, \code{fitted}, \code{concordance} and \code{summary} need no
#'   data. Its methods are \code{print}, \code{summary},
#'   \code{coef}, \code{vcov}, \code{logLik}, \code{nobs}, \code{\link{predict.qx_ph}},
#'   \code{\link{survfit.qx_ph}}, \code{\link{concordance.qx_ph}},
#'   \code{\link{residuals.qx_ph}}, \code{fitted}, \code{\link[=qx-anova]{anova}},
#'   \code{drop1}, \code{extractAIC}, \code{\link[=qx-model-access]{model.frame}},
#'   \code{model.matrix} and \code{\link{qx_basehaz}}, and those of \link{qx-tools}.
#'   Aliased (collinear) and constant covariates get \code{NA} coefficients, as in
#'   \code{coxph}; a covariate that orders the events perfectly gets \code{coxph}'s warning
#'   that its coefficient may be infinite.
#' @seealso \code{\link[survival]{coxph}}, \code{\link{predict.qx_ph}},
#'   \code{\link{survfit.qx_ph}}
#' @examples
#' lin <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
#' summary(lin)
#' net <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung,
#'              hidden = 2, decay = 0.1, seed = 1)
#' net
#' AIC(lin, net)
#' predict(net, newdata = lung[1:3, ], type = "survival", times = c(180, 365))
#' @export
qx_ph <- function(formula, data, weights, hidden = 0, skip = TRUE, decay = 0,
                  ties = c("efron", "breslow", "exact"), time_varying = FALSE, times = 50,
                  maxit = 500, restarts = NULL, seed = NULL, init = NULL, hessian = NULL,
                  trace = FALSE, method = c("lbfgs", "bfgs"),
                  threads = getOption("quillex.threads", 1L), robust = NULL, id, istate,
                  timefix = TRUE, tt, subset, na.action) {
  call <- match.call()
  ties <- qx_check_ties(match.arg(ties))
  if (!missing(tt)) qx_refuse_tt()
  timefix <- qx_check_flag(timefix, "timefix")
  settings <- qx_settings(hidden = hidden, skip = skip, decay = decay, maxit = maxit,
                          restarts = restarts, seed = seed, trace = trace, hessian = hessian,
                          method = method)
  time_varying <- qx_check_flag(time_varying, "time_varying")
  if (!time_varying && !missing(times))
    qx_stop("'times' applies only to time-varying models; set time_varying = TRUE or drop it")
  if (time_varying && settings$hidden == 0L)
    qx_stop("a time-varying model needs hidden units (hidden > 0): without them the time ",
            "input cancels from the partial likelihood")
  threads <- qx_check_count(threads, "threads", 1)
  previous <- .Call("qx_set_threads", threads, PACKAGE = "quillex")
  on.exit(.Call("qx_set_threads", previous, PACKAGE = "quillex"))
  # qx_cv's grid fits take the rows of a frame and design it made once, and the
  # minimiser's tolerance of the grid (tune-design.R)
  given <- if (!missing(data)) qx_cv_given_rows(data)
  settings$reltol <- given$reltol
  mf <- if (is.null(given$mf)) qx_model_frame(call, parent.frame(), qx_check_ph_response,
                                              allow = c("strata", "offset", "cluster"))
        else given$mf
  clustered <- qx_cluster_frame(mf)
  mf <- clustered$mf
  if (time_varying && (isTRUE(robust) || !is.null(clustered$cluster)))
    qx_stop("the robust variance ", qx_ph_robust_unavailable)
  if (timefix) mf[[1L]] <- qx_timefix(mf[[1L]])
  y <- mf[[1L]]  # the response as the frame holds it (model.response would copy it to name rows)
  keep_rows <- FALSE
  if (qx_is_multistate(y)) {
    ms <- qx_ms_frame(mf)
    if (nrow(ms$transitions) > 1L) {
      fit <- qx_ph_multistate(mf, ms, call, settings, ties, time_varying, init)
      return(qx_ms_robust(fit, qx_ms_clusters(robust, clustered$cluster, qx_frame_id(mf),
                                              fit$case_weights, nrow(mf))))
    }
    mf <- qx_ms_single_frame(mf, ms)
    y <- mf[[1L]]
    # (the rows of one transition, which the call's model frame does not give again)
    keep_rows <- TRUE
  } else if (!missing(istate)) {
    qx_stop("'istate' applies to multi-state responses, Surv(time, event) with a factor event")
  }
  design <- if (is.null(given$mf)) qx_design(mf) else given$design
  counting <- identical(attr(y, "type"), "counting")
  weights <- stats::model.weights(mf)
  id <- qx_frame_id(mf)
  risk <- list(weights = if (!is.null(weights)) qx_check_case_weights(weights, nrow(mf)),
               offset = qx_check_offset(stats::model.offset(mf), nrow(mf)),
               strata = qx_strata(mf), ties = ties,
               entry = if (counting) y[, "start"])
  # the model frame's covariates are copies of the data's columns, and the design holds what
  # the fit needs of them: the frame goes on with its response only
  mf <- qx_frame_response(mf)
  clusters <- qx_robust_clusters(robust, clustered$cluster, id, nrow(mf),
                                 qx_ph_robust_default(clustered$cluster, id, risk$weights,
                                                      y[, "status"]))
  row_weights <- qx_standardisation_weights(id, risk$weights)
  run <- function(design)
    qx_ph_fit(design$x, y[, if (counting) "stop" else "time"], y[, "status"], settings,
              time_varying, times, init, risk,
              qx_scaling(design$x, row_weights, design$center, design$scale))
  fit <- run(design)
  # covariates the data do not identify get NA, as coxph reports them: refit without them
  unidentified <- qx_unidentified(fit)
  if (length(unidentified) && length(unidentified) < ncol(design$x)) {
    design <- qx_design_without(design, unidentified)
    fit <- run(design)
  }
  fit$ties <- ties
  fit$case_weights <- risk$weights
  fit$offset <- risk$offset
  fit$strata <- risk$strata
  fit$id <- id
  fit$timefix <- timefix
  fit <- qx_finish_fit(fit, call, mf, design, "qx_ph")
  fit <- qx_ph_robust(fit, clusters, isTRUE(robust) || !is.null(clustered$cluster))
  if (time_varying || keep_rows) fit else qx_ph_drop_rows(fit)
}

# Checks the response of a proportional-hazards or parametric survival model on the model
# frame before na.action is applied: a Surv object of one of the `types` (right-censored, or
# counting-process (start, stop]) whose status Surv could read (Surv turns codes it cannot
# read into NA), with finite times.
qx_check_surv <- function(y, types = "right") {
  if (is.null(y) || !inherits(y, "Surv"))
    qx_stop("the response must be a survival object, as in Surv(time, status) ~ x")
  if (!attr(y, "type") %in% types)
    qx_stop(if ("counting" %in% types)
              "the response must be right-censored, Surv(time, status), counting-process, Surv(start, stop, event), or multi-state, with a factor event; interval-censored responses are not supported"
            else paste0("the response must be right-censored, Surv(time, status); ",
                        "counting-process, interval-censored and multi-state responses are ",
                        "not supported"))
  if (!is.double(y)) storage.mode(y) <- "double"
  # (one pass in the core: the columns of y through [.Surv would each be copied)
  checks <- .Call("qx_surv_checks", y, PACKAGE = "quillex")
  bad <- checks[1L]
  if (bad > 0L)
    qx_stop(sprintf("status must be 0/1 (censored/event), 1/2 or FALSE/TRUE, as Surv reads it; %d row%s hold%s another value",
                    bad, if (bad > 1L) "s" else "", if (bad > 1L) "" else "s"))
  if (checks[2L] == 1L)
    qx_stop("survival times must be finite")
}

# The matrix-level fitter. x: numeric matrix of covariates (named columns, no intercept);
# time, status: follow-up times and 0/1 event indicators, one per row; settings: from
# qx_settings(); times: grid of a time-varying model (a count or points, see qx_check_times);
# init: starting weights or NULL; risk: the risk-set settings, list(weights, offset, strata,
# ties, entry) with NULL for unit weights, no offset, a single stratum and no late entry;
# scaling: the inputs' standardisation (qx_scaling), by default that of x. Rows of weight 0
# are left out of the fit (zero-weights.R). Returns the fit as a list (qx_ph adds the formula
# parts).
qx_ph_fit <- function(x, time, status, settings, time_varying = FALSE, times = 50,
                      init = NULL, risk = list(ties = "efron"), scaling = NULL) {
  if (anyNA(time) || anyNA(status))
    qx_stop("missing values in the response; drop those rows with na.action = na.omit")
  if (anyNA(x))
    qx_stop("missing values among the covariates; drop those rows with na.action = na.omit")
  present <- qx_positive_rows(risk$weights)
  if (!is.null(present))
    return(qx_ph_fit_present(present, x, time, status, settings, time_varying, times, init,
                             risk, scaling))
  if (is.null(scaling)) scaling <- qx_scaling(x)
  if (!any(status == 1))
    qx_stop("there are no events in the data: the partial likelihood is empty")
  store <- qx_ph_store(x, time, status, time_varying, times, risk, scaling)
  counts <- list(n = length(time), nevent = sum(status == 1))
  rm(time, status)  # the store holds them in its order
  inputs <- c(colnames(x), if (time_varying) "(time)")
  qx_check_memory(qx_memory_parts(store$n, length(inputs), settings$hidden, 1L, settings$skip,
                                  settings$hessian, settings$restarts,
                                  times = length(store$points), ph = TRUE), "qx_ph")
  net <- qx_network(length(inputs), settings$hidden, 1L, settings$skip, inputs)
  free <- net$kind != "bias"
  if (time_varying) free <- free & !(net$kind == "skip" & net$input == net$n_in)
  init <- qx_check_init(init, net$n_weights)
  decay <- rep(settings$decay, net$n_weights)
  starts <- qx_starts(net$n_weights, settings$restarts, settings$seed, free, init,
                      zero_first = settings$hidden == 0L)

  qx_ph_set_network(net, decay)
  on.exit(qx_core("unset_phtnet"))
  qx_ph_load(store)
  on.exit(qx_ph_unset_training(store), add = TRUE)
  # the core holds its own copies of these
  store$schedule[c("weight", "offset")] <- NULL
  store$status <- NULL
  best <- qx_best_start(starts, function(start) qx_ph_run(start, free, settings))
  if (settings$hidden == 0L && settings$hessian)
    best$weights <- qx_newton(qx_ph_evaluate(best$weights, TRUE), free,
                              function(w) qx_ph_evaluate(w, TRUE))$params
  at_fit <- qx_ph_evaluate(best$weights, settings$hessian)
  # a linear model's information at zero shows the covariates the data do not identify
  at_zero <- qx_ph_evaluate(double(net$n_weights), settings$hidden == 0L && settings$hessian)
  weights <- stats::setNames(best$weights, net$names)
  lp <- if (!time_varying) qx_ph_outputs(weights, store)
  centre <- qx_ph_output_centre(weights, store, lp, risk$weights)
  if (!time_varying) lp <- qx_ph_kept_lp(net, weights, centre, store)
  shift <- centre + qx_ph_mean_offset(list(offset = risk$offset, case_weights = risk$weights))
  increments <- .Call("qx_ph_hazard", qx_ph_shifted_weights(net, weights, shift),
                      PACKAGE = "quillex")
  on.exit()
  qx_ph_unset_training(store)
  qx_core("unset_phtnet")

  penalty <- at_fit$penalty
  fit <- list(weights = weights, free = free, network = net, decay = settings$decay,
              settings = settings, seed = settings$seed, scaling = scaling,
              time_varying = time_varying, time_points = store$times,
              time_scaling = store$time_scaling, n = counts$n,
              nevent = counts$nevent, value = at_fit$value, penalty = penalty,
              loglik = c(-at_zero$value, penalty - at_fit$value),
              gradient = stats::setNames(at_fit$gradient, net$names),
              baseline = qx_ph_baseline(increments, store), centre = centre,
              linear.predictors = lp,
              starts = list(values = best$start_values, best = best$best_start),
              null_hessian = at_zero$hessian)
  # kept as an element even when NULL, so that fit$hessian never matches hessian_pd
  fit["hessian"] <- list(if (settings$hessian) {
    h <- at_fit$hessian
    dimnames(h) <- list(net$names, net$names)
    h
  })
  fit <- c(fit, qx_ph_coefficients(fit, colnames(x)))
  fit$convergence <- qx_ph_convergence(fit, best, settings)
  fit
}

# The training store as the core reads it: the covariates `x` as they are, with the
# standardisation `scaling` (qx_scaling; by default none) that the core applies as it loads
# them (qx_ph_load), and the order of the cases. Cases are sorted by stratum, latest time
# first within a stratum, at tied times censored cases before events, then by row. The
# risk-set schedule groups the sorted cases into tie groups (one stratum, one time), marks the
# groups that open a stratum, and carries the weights (1 without), offsets (0 without) and the
# tie rule. For a time-varying model the standardised time is the last input (its values are
# written by the core), and each case gets the index of the last time point at or before its
# time (-1 before the first).
qx_ph_store <- function(x, time, status, time_varying, times, risk,
                        scaling = list(center = double(ncol(x)), scale = rep(1, ncol(x)))) {
  n <- length(time)
  stratum <- if (is.null(risk$strata)) integer(n) else as.integer(risk$strata)
  # (order leaves ties in the rows' order: the row is the last key without being one)
  ord <- if (is.null(risk$strata)) order(-time, status) else order(stratum, -time, status)
  s <- stratum[ord]
  t <- time[ord]
  opens_group <- c(TRUE, s[-1L] != s[-n] | t[-1L] != t[-n])
  opens_stratum <- c(TRUE, s[-1L] != s[-n])
  group <- cumsum(opens_group)
  store <- list(x = x, scaling = scaling, order = ord, n = n, time = t,
                status = as.integer(status[ord]),
                stratum = s, kind = if (time_varying) 2L else 1L, offset = risk$offset,
                entry = if (!is.null(risk$entry)) risk$entry[ord],
                schedule = c(list(group_start = c(which(opens_group) - 1L, n),
                                  opens_stratum = as.integer(opens_stratum[opens_group]),
                                  weight = if (is.null(risk$weights)) rep(1, n)
                                           else as.double(risk$weights[ord]),
                                  offset = if (is.null(risk$offset)) double(n)
                                           else as.double(risk$offset[ord]),
                                  ties = if (identical(risk$ties, "breslow")) 0L else 1L),
                             qx_ph_exits(risk$entry[ord], t[opens_group], s[opens_group],
                                         group)))
  if (time_varying) {
    store$times <- qx_check_times(times, time[status == 1])
    store$time_scaling <- list(center = mean(store$times), scale = stats::sd(store$times))
    store$points <- (store$times - store$time_scaling$center) / store$time_scaling$scale
    store$index <- as.integer(findInterval(store$time, store$times) - 1L)
  }
  store
}

# The exits of the risk-set schedule for entry times `entry` of the sorted cases (NULL: none):
# a case entering at time e is at risk at the event times t with e < t, so it leaves before
# the first group of its stratum whose time is at most e. `group_time` and `group_stratum`
# describe the groups in store order (times decreasing within a stratum), `group` gives each
# case's group. Returns exit_start (0-based offsets per group) and exit_case (0-based
# positions), ordered by group.
qx_ph_exits <- function(entry, group_time, group_stratum, group) {
  G <- length(group_time)
  if (is.null(entry)) return(list(exit_start = integer(G + 1L), exit_case = integer(0)))
  exit <- integer(length(entry))
  for (u in unique(group_stratum)) {
    groups <- which(group_stratum == u)
    rows <- which(group_stratum[group] == u)
    at_most <- findInterval(entry[rows], rev(group_time[groups]))
    leaves <- at_most > 0L
    exit[rows[leaves]] <- groups[length(groups) - at_most[leaves] + 1L]
  }
  leaving <- which(exit > 0L)
  leaving <- leaving[order(exit[leaving], leaving)]
  list(exit_start = c(0L, cumsum(tabulate(exit[leaving], G))),
       exit_case = as.integer(leaving - 1L))
}

# Sets the network `net` in the core with decay `decay` per weight (one value for all).
qx_ph_set_network <- function(net, decay) {
  qx_core("set_phtnet", net$sizes, net$conn_start, net$conn_source, net$first_linear,
          as.single(rep_len(decay, net$n_weights)))
}

# Loads the training store into the core, with its risk-set schedule: the core standardises,
# sorts and rounds the covariates to single precision as it copies them, so no copy of them
# is made here.
qx_ph_load <- function(store) {
  x <- store$x
  if (!is.double(x)) storage.mode(x) <- "double"
  .Call("qx_ph_load", x, as.double(store$scaling$center), as.double(store$scaling$scale),
        store$order, store$status, if (store$kind == 2L) as.double(store$points),
        if (store$kind == 2L) store$index, PACKAGE = "quillex")
  sc <- store$schedule
  .Call("qx_ph_schedule", as.integer(sc$group_start), sc$opens_stratum, sc$weight, sc$offset,
        sc$ties, as.integer(sc$exit_start), sc$exit_case, PACKAGE = "quillex")
  invisible(NULL)
}

# One start on the loaded store by the minimiser of settings$method: qx_minimise (with its
# tolerance settings$reltol when one is set), or the BFGS minimiser of the .C fits
# (qx_vm_minimise). Returns the weights, the objective, whether
# the minimiser stopped at its iteration limit and its record.
qx_ph_run <- function(start, free, settings) {
  if (settings$method == "lbfgs") {
    run <- do.call(qx_minimise, c(list(start, free, settings$maxit, settings$trace),
                                  settings["reltol"][!is.null(settings$reltol)]))
    return(list(weights = run$params, value = run$value, limit_reached = run$limit_reached,
                record = qx_run_record(run)))
  }
  run <- qx_vm_minimise(start, free, settings$maxit, settings$trace)
  list(weights = run$params, value = run$value, limit_reached = run$limit_reached,
       record = qx_run_record())
}

qx_ph_unset_training <- function(store) {
  qx_core(if (store$kind == 2L) "unset_phttrain" else "unset_phtrain")
  invisible(NULL)
}

# The penalised objective, its decay penalty and its gradient at `weights` on the loaded store
# (phtfunc) and, when asked, the Hessian (phtfunc2).
qx_ph_evaluate <- function(weights, hessian) {
  w <- length(weights)
  r <- qx_core("phtfunc", as.double(weights), double(w), double(1))
  h <- if (hessian) qx_ph_hessian_matrix(qx_core("phtfunc2", as.double(weights),
                                                 double(w * w))[[2L]], w)
  list(params = as.double(weights), value = r[[3L]], penalty = qx_decay_penalty(weights),
       gradient = r[[2L]], hessian = h)
}

# The linear predictors of the cases of the loaded kind-1 store at `weights` (network outputs
# plus the offsets, if any), in the rows' order of the data: no copy of the inputs is sent.
qx_ph_outputs <- function(weights, store) {
  eta <- .Call("qx_ph_outputs", as.double(weights), store$order, PACKAGE = "quillex")
  if (is.null(store$offset)) eta else eta + store$offset
}

# Network outputs (log relative risks) of the standardised input rows `z` through the held
# network store: one column for an ordinary model, one per time point of `points` (the
# standardised grid) for a time-varying model, whose rows carry a placeholder time column.
qx_ph_eta <- function(weights, z, points = NULL) {
  n <- nrow(z)
  if (is.null(points))
    return(matrix(qx_core("pred_phnnet", n, as.single(z), as.double(weights),
                          single(n))[[4L]], n, 1L))
  out <- qx_core("pred_phtnnet", n, as.single(z), as.double(weights),
                 single(n * length(points)), length(points), as.single(points))[[4L]]
  matrix(out, n, length(points))
}

# The cumulative baseline hazard at every distinct time of each stratum, earliest first
# within a stratum, from the core's increments over the sorted cases (each tie group's at its
# first position, 0 at censoring-only times; column 1 the increment, column 2 Efron's part of
# it that the group's own events are not exposed to). `slot` is the time point whose network
# output the increment multiplies; `strata` the stratum code (0 without strata); `efron` the
# part of `hazard` an event at that time is not exposed to (0 under Breslow's rule), so that
# an event's expected count at its own time is exp(eta) (cumhaz - efron).
qx_ph_baseline <- function(increments, store) {
  groups <- store$schedule$group_start
  first <- groups[-length(groups)] + 1L
  first <- first[order(store$stratum[first], store$time[first])]
  time <- store$time[first]
  hazard <- increments[first, 1L]
  strata <- store$stratum[first]
  cumhaz <- if (any(strata != strata[1L])) stats::ave(hazard, strata, FUN = cumsum)
            else cumsum(hazard)
  slot <- if (store$kind == 2L) pmax(findInterval(time, store$times) - 1L, 0L)
          else rep(0L, length(first))
  # (rows numbered, not named: a million names would take 60 MB)
  structure(list(time = time, cumhaz = cumhaz, hazard = hazard, slot = slot, strata = strata,
                 efron = increments[first, 2L]), class = "data.frame",
            row.names = .set_row_names(length(first)))
}

# Coefficients and their covariance. Without hidden units: the skip weights turned to the
# original scale of the covariates (beta = w / scale), as coxph reports them. With hidden
# units: the free weights as they are. The covariance is the inverse Hessian of the
# penalised objective over the free weights, NULL without a Hessian, NA when the Hessian is
# not positive definite.
qx_ph_coefficients <- function(fit, covariates) {
  net <- fit$network
  linear <- net$hidden == 0L
  keep <- fit$free
  coef <- fit$weights[keep]
  transform <- if (linear) 1 / fit$scaling$scale else rep(1, sum(keep))
  if (linear) names(coef) <- covariates
  qx_scaled_coefficients(fit, coef, transform)
}

# The coefficients coef * transform of the free weights `coef` (named as reported) and their
# covariance J H^-1 J' with J = diag(transform) (qx_covariance); the covariance is NULL
# without a Hessian.
qx_scaled_coefficients <- function(fit, coef, transform) {
  keep <- fit$free
  coef <- coef * transform
  var <- NULL
  pd <- NA
  if (!is.null(fit$hessian)) {
    jacobian <- diag(transform, sum(keep))
    rownames(jacobian) <- names(coef)
    cov <- qx_covariance(fit$hessian, keep, jacobian)
    var <- cov$var
    pd <- cov$pd
  }
  list(coefficients = coef, var = var, hessian_pd = pd)
}

# Whether the fit ended at a minimum (core.R): not at the iteration limit, with a small
# scaled gradient over the free weights, and with a positive-definite Hessian when one was
# made.
qx_ph_convergence <- function(fit, best, settings) {
  qx_convergence(fit$weights[fit$free], fit$gradient[fit$free], fit$value,
                 best$limit_reached, fit$hessian_pd, settings$maxit, "qx_ph", best$record)
}

# Doubles rounded to single precision, as the core widens its single-precision arguments.
qx_float <- function(x) readBin(writeBin(as.double(x), raw(), size = 4L), "double",
                                n = length(x), size = 4L)

# Parametric event-time networks: the formula function qx_surv() and its matrix-level fitter
# qx_surv_fit(), which builds the network and training store of the chosen distribution,
# places every start's output bias (and theta) from the marginal distribution of the times,
# fits through tolkdovm (fit-param.R), fits the intercept-only model for the likelihood-ratio
# test, and turns the weights into survreg's parametrisation. Relies on fit-param.R,
# control.R, model-frame.R, network.R, restarts.R and core.R.

# The distributions and the core's distribution types.
qx_surv_dists <- c(exponential = 1L, weibull = 4L, lognormal = 3L, loglogistic = 2L,
                   hazard = 5L, lognormal_scale = 6L)

#' Parametric event-time neural network
#'
#' Fits a parametric model of the event time whose location is a feed-forward network of
#' the covariates, by maximum likelihood with weight decay. With \code{hidden = 0} the
#' models of \code{"exponential"}, \code{"weibull"}, \code{"lognormal"} and
#' \code{"loglogistic"} are \code{\link[survival]{survreg}}'s accelerated-failure-time
#' models: \eqn{\log T = x'\beta + \sigma W}{log T = x'beta + sigma W}, and \code{coef},
#' \code{vcov} and \code{summary} report them on survreg's parametrisation (the intercept and
#' slopes of \eqn{\log T}{log T} on the original scale of the covariates, and
#' \code{Log(scale)}).
#'
#' The network's output \eqn{\eta}{eta} enters each distribution as follows, with
#' \eqn{z = (\log t + \eta)/\sigma}{z = (log t + eta)/sigma}:
#' \describe{
#'   \item{\code{"exponential"}}{hazard \eqn{e^\eta}{exp(eta)}, constant in time.}
#'   \item{\code{"weibull"}}{\eqn{S(t) = \exp(-e^z)}{S(t) = exp(-exp(z))}.}
#'   \item{\code{"lognormal"}}{\eqn{S(t) = 1 - \Phi(z)}{S(t) = 1 - Phi(z)}.}
#'   \item{\code{"loglogistic"}}{\eqn{S(t) = 1/(1 + e^z)}{S(t) = 1/(1 + exp(z))}.}
#'   \item{\code{"lognormal_scale"}}{the log-normal with \eqn{\log(1/\sigma)}{log(1/sigma)}
#'     given by a second output of the network, so that the spread of the event time
#'     depends on the covariates too.}
#'   \item{\code{"hazard"}}{\eqn{\eta}{eta} is the log-hazard itself, and time is the
#'     network's last input, so the hazard may take any shape in time and change it with the
#'     covariates. In the likelihood the cumulative hazard is the sum of the hazard at the
#'     right ends of \code{grid} equal slices of \eqn{(0, t]}{(0, t]} times their width;
#'     \code{predict} integrates the hazard instead (\code{\link{predict.qx_surv}}). The time input is
#'     the time divided by its root mean square in the data (kept for \code{predict}); it is
#'     not centred, since the grid times are fractions of it.}
#' }
#' The likelihood of the first five is that of the event time on its own scale, as
#' survreg's; that of \code{"hazard"} is the same up to the grid approximation.
#'
#' @section Censoring and strata:
#' Besides right-censored times, \code{Surv(time, status, type = "left")} (an event before the
#' time) and \code{Surv(L, R, type = "interval2")} or \code{type = "interval"} (an event in
#' \eqn{(L, R]}{(L, R]}; \code{L = NA} or 0 left-censored at \code{R}, \code{R = NA}
#' right-censored at \code{L}, \code{L = R} an exact time) are fitted for every distribution
#' but \code{"hazard"}, with the terms of survreg: \eqn{\log f(t)}{log f(t)},
#' \eqn{\log S(L)}{log S(L)}, \eqn{\log(1 - S(R))}{log(1 - S(R))} and
#' \eqn{\log(S(L) - S(R))}{log(S(L) - S(R))}. These are formed in log space from differences
#' that are exact in the width of the interval, so that narrow intervals tend to the exact
#' time and intervals far in either tail keep their precision. \code{strata()} terms give
#' each stratum its own scale, as in survreg (\code{Log(scale[sex=1])}, ... in \code{coef}'s
#' table and \code{vcov}); predictions for new rows then need their strata() variables.
#' The concordance is defined for right-censored times only.
#'
#' @section Starting values:
#' Each start draws the weights uniformly on \eqn{(-0.5, 0.5)}{(-0.5, 0.5)} (without hidden
#' units the first start is all zeros) and then places the output bias and \eqn{\sigma}{sigma}
#' from the marginal distribution of \eqn{\log t + \eta}{log t + eta} over the cases: its mean
#' is moved to 0 and \eqn{\sigma}{sigma} is set to its standard deviation, or larger if a case
#' would otherwise start with \eqn{z > 4}{z > 4}, where the likelihood of the log-normal
#' loses precision; the exponential and hazard models take the bias that fits the number of
#' events. Starting weights given by \code{init} are used as they are; only \eqn{\sigma}{sigma}
#' is placed.
#'
#' @section Convergence:
#' When the Hessian is computed, Newton steps with it finish the minimiser's fit. A fit is
#' marked as not converged when the minimiser stops at its iteration limit, when the gradient
#' at the returned parameters is not small, or when the Hessian is not positive definite;
#' \code{qx_surv} then warns, \code{print} and \code{summary} warn again and show no standard
#' errors, and \code{fit$convergence} says what happened. When such a fit also has a
#' weight beyond 30 in size (on the standardised inputs), the message says that the weights
#' have grown large: a network without decay may have no minimum at all, its weights running
#' off while the objective keeps falling; a positive \code{decay} gives it one.
#'
#' @section Clustered data and robust variances:
#' A \code{cluster()} term (or \code{robust = TRUE}, with \code{id} or each row as the
#' clusters) gives the robust variance of \code{survreg}: the sandwich of the inverse
#' Hessian and the per-case scores of the log-likelihood over the parameters (the weights and
#' \eqn{\log(1/\sigma)}{log(1/sigma)}) summed within clusters, for the exponential, Weibull,
#' log-normal and log-logistic, linear or network (a network with \code{hessian = TRUE}).
#' As in \code{survreg}, only a \code{cluster()} term makes a fit robust by default. The
#' table of \code{summary} then shows the robust "Std. Err" beside the "(Naive SE)",
#' \code{vcov} and the standard errors of predictions use it, and \code{fit$naive.var}
#' keeps the model-based variance. \code{id} also weights the inputs' standardisation by
#' 1 / (rows of the subject), as in \code{\link{qx_ph}}.
#'
#' @inheritParams qx_ph
#' @param formula a formula with a \code{\link[survival]{Surv}} response (right-, left- or
#'   interval-censored; section Censoring and strata) and the covariates on the right,
#'   possibly with \code{strata()} terms and a \code{cluster()} term.
#' @param robust \code{TRUE} for the robust (sandwich) variance, \code{FALSE} for the
#'   model-based one; by default robust when the formula has a \code{cluster()} term.
#' @param dist the distribution: \code{"weibull"}, \code{"exponential"},
#'   \code{"lognormal"}, \code{"loglogistic"}, \code{"hazard"} or \code{"lognormal_scale"}.
#' @param hidden number of hidden units; 0 gives survreg's linear model.
#' @param grid for \code{dist = "hazard"} only: the number of grid points over
#'   \eqn{(0, t]}{(0, t]} of the cumulative hazard.
#' @param weights case weights (non-negative), evaluated in \code{data} like the variables
#'   of the formula; each case's log-likelihood is multiplied by its weight.
#' @param init starting weights for the first start, one per weight, in the order of
#'   \code{fit$weights} (on the standardised inputs).
#' @param hessian \code{TRUE} to compute the exact Hessian at the fit (standard errors,
#'   \code{vcov}); by default \code{TRUE} without hidden units and \code{FALSE} with them.
#' @param method the minimiser: \code{"lbfgs"} (default), limited-memory BFGS with a line
#'   search that satisfies the strong Wolfe conditions, or \code{"bfgs"}, the variable-metric
#'   minimiser of the earlier versions (its full inverse-Hessian approximation grows with the
#'   square of the number of weights). Both stop at \code{maxit} iterations; \code{"lbfgs"}
#'   also stops once two iterations in a row each lower the objective \eqn{F}{F} by at most
#'   \eqn{10^{-10}(|F| + 10^{-10})}{1e-10 (|F| + 1e-10)}, whatever the sign of \eqn{F}{F},
#'   or once the largest \eqn{|g_k| \max(1, |p_k|)}{|g_k| max(1, |p_k|)} over the gradient
#'   \eqn{g}{g} and parameters \eqn{p}{p} is at most \eqn{10^{-6} \max(1, |F|)}{1e-6 max(1, |F|)};
#'   it records its iterations and objective evaluations in \code{fit$convergence}.
#' @param threads the number of threads for the per-case work of a network with hidden units
#'   and the exponential, Weibull, log-logistic or log-normal distribution, fitted to right-censored
#'   times without strata (other models run on one thread): its objective and gradient (the Hessian runs on one thread); by
#'   default \code{getOption("quillex.threads", 1)}, as for \code{\link{qx_ph}}. The fit is
#'   the same to the last bit whatever the number of threads.
#' @return An object of class \code{"qx_surv"} with, among others, \code{weights} (the named
#'   network weights, on the standardised inputs), \code{theta} (\eqn{\log(1/\sigma)}{log(1/sigma)}
#'   for the Weibull, log-normal and log-logistic), \code{coefficients}, \code{var},
#'   \code{scale}, \code{loglik} (intercept-only model and fit, without the decay penalty),
#'   \code{linear.predictors}, \code{convergence} and \code{seed}. Its methods are
#'   \code{print}, \code{summary}, \code{coef}, \code{vcov}, \code{logLik}, \code{nobs},
#'   \code{\link{predict.qx_surv}}, \code{\link{survfit.qx_surv}},
#'   \code{\link{concordance.qx_surv}}, \code{\link{residuals.qx_surv}}, \code{fitted},
#'   \code{\link[=qx-anova]{anova}}, \code{drop1}, \code{extractAIC},
#'   \code{\link[=qx-model-access]{model.frame}} and \code{model.matrix}, and those of
#'   \link{qx-tools}. Aliased and constant covariates get \code{NA} coefficients.
#' @seealso \code{\link[survival]{survreg}}, \code{\link{predict.qx_surv}},
#'   \code{\link{qx_ph}}
#' @examples
#' lin <- qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = lung, dist = "weibull")
#' summary(lin)
#' net <- qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = lung,
#'                dist = "lognormal", hidden = 2, decay = 0.1, seed = 1)
#' net
#' predict(net, newdata = lung[1:3, ], type = "median")
#' haz <- qx_surv(Surv(time, status) ~ age + sex, data = lung, dist = "hazard",
#'                hidden = 2, decay = 0.1, grid = 10, seed = 1)
#' predict(haz, newdata = lung[1:3, ], type = "survival", times = c(180, 365))
#' @export
qx_surv <- function(formula, data, dist = "weibull", hidden = 0, skip = TRUE, decay = 0,
                    grid = 20, weights, maxit = 500, restarts = NULL, seed = NULL, init = NULL,
                    hessian = NULL, trace = FALSE, method = c("lbfgs", "bfgs"),
                    robust = NULL, id, subset, na.action,
                    threads = getOption("quillex.threads", 1L)) {
  call <- match.call()
  settings <- qx_settings(hidden = hidden, skip = skip, decay = decay, maxit = maxit,
                          restarts = restarts, seed = seed, trace = trace, hessian = hessian,
                          method = method)
  settings$threads <- qx_check_count(threads, "threads", 1)
  dist <- qx_check_choice(dist, "dist", names(qx_surv_dists))
  if (dist != "hazard" && !missing(grid))
    qx_stop("'grid' applies only to dist = \"hazard\"; drop it")
  grid <- if (dist == "hazard") qx_check_count(grid, "grid", 1) else 0L
  mf <- qx_model_frame(call, parent.frame(), qx_check_surv_bounds,
                       allow = c("strata", "cluster"))
  clustered <- qx_cluster_frame(mf)
  mf <- clustered$mf
  y <- stats::model.response(mf)
  case_weights <- qx_case_weights(mf)
  design <- qx_design(mf)
  id <- qx_frame_id(mf)
  # as survreg: robust by default only with a cluster() term
  clusters <- qx_robust_clusters(robust, clustered$cluster, id, nrow(mf),
                                 !is.null(clustered$cluster))
  strata <- qx_strata(mf)
  bounds <- if (attr(y, "type") != "right" || !is.null(strata))
    qx_surv_bounds(y, dist, strata)
  if (!is.null(bounds) && all(bounds$kind == qx_bound_kinds[["right"]]))
    qx_stop("every time is right-censored: the likelihood has no maximum")
  attr(design$x, "strata") <- strata
  row_weights <- qx_id_weights(id)
  fit <- if (is.null(bounds))
    qx_surv_fit(design$x, y[, "time"], y[, "status"], case_weights, dist, grid, settings, init,
                row_weights = row_weights)
  else qx_surv_fit(design$x, bounds$time, bounds$status, case_weights, dist, grid, settings,
                   init, bounds, row_weights)
  fit$id <- id
  fit <- qx_finish_fit(fit, call, mf, design, "qx_surv")
  qx_surv_robust(fit, clusters, isTRUE(robust) || !is.null(clustered$cluster))
}

# Checks the times and events of a parametric fit: no negative times, positive times where
# the likelihood takes their logarithm, at least one event, and more than one distinct time
# where a scale is estimated.
qx_surv_check_times <- function(time, status, dist) {
  if (anyNA(time) || anyNA(status))
    qx_stop("missing values in the response; drop those rows with na.action = na.omit")
  logged <- qx_surv_dists[[dist]] %in% c(2L, 3L, 4L, 6L)
  bad <- if (logged) time <= 0 else time < 0
  if (any(bad))
    qx_stop(sprintf("%s; %d row%s ha%s a time %s", if (logged)
                      sprintf("dist = \"%s\" takes the logarithm of the survival times, which must be positive", dist)
                    else "survival times must not be negative",
                    sum(bad), if (sum(bad) > 1L) "s" else "",
                    if (sum(bad) > 1L) "ve" else "s", if (logged) "of 0 or less" else "below 0"))
  qx_check_single(time, "the survival times",
                   "express them in another unit of time (days, years) or rescale them")
  if (!any(status == 1))
    qx_stop("there are no events in the data: the likelihood has no maximum")
  if (!any(time > 0)) qx_stop("every survival time is 0; the likelihood has no maximum")
  if (qx_surv_dists[[dist]] %in% c(2L, 3L, 4L, 6L) && length(unique(time)) == 1L)
    qx_stop(sprintf(paste("every survival time is the same; the scale of dist = \"%s\"",
                          "has no maximum (the likelihood grows as it shrinks)"), dist))
}

# The matrix-level fitter. x: numeric matrix of covariates (named columns, no intercept);
# time, status: times and 0/1 event indicators; case_weights: one per row; dist: a name of
# qx_surv_dists; grid: grid points of "hazard" (0 otherwise); settings: from qx_settings();
# init: starting weights or NULL; bounds: the event bounds of qx_surv_bounds, or NULL for
# right-censored times without strata (time and status then place the starts); row_weights:
# the rows' weights in the inputs' standardisation (NULL: equal). Returns the fit as a list
# (qx_surv adds the formula parts).
qx_surv_fit <- function(x, time, status, case_weights, dist, grid, settings, init = NULL,
                        bounds = NULL, row_weights = NULL) {
  if (is.null(bounds)) qx_surv_check_times(time, status, dist)
  if (anyNA(x))
    qx_stop("missing values among the covariates; drop those rows with na.action = na.omit")
  type <- qx_surv_dists[[dist]]
  scaling <- qx_scaling(x, row_weights)
  time_scale <- NULL
  case_time <- time
  # the core standardises the inputs as it loads them; the hazard model places its starts
  # from the standardised rows with the time input appended, and keeps them
  inputs <- x
  if (type == 5L) {
    time_scale <- sqrt(mean(time^2))
    case_time <- time / time_scale
    inputs <- cbind(qx_standardise(x, scaling), "(time)" = case_time)
  }
  qx_check_memory(qx_memory_parts(nrow(inputs), ncol(inputs), settings$hidden,
                                  if (type == 6L) 2L else 1L, settings$skip, settings$hessian,
                                  settings$restarts, grid = grid), "qx_surv")
  net <- qx_network(ncol(inputs), settings$hidden, if (type == 6L) 2L else 1L, settings$skip,
                    colnames(inputs), if (type == 6L) c("out", "scale"))
  model <- qx_param_model(net, type, settings$decay, grid = grid,
                          theta_names = qx_surv_theta_names(bounds))
  targets <- cbind(status, if (type == 6L) 0)
  store <- qx_param_store(inputs, targets, case_weights, case_time,
                          scaling = if (type != 5L) scaling)
  store$bounds <- bounds
  init <- qx_check_init(init, net$n_weights)
  starts <- qx_starts(net$n_weights, settings$restarts, settings$seed, init = init,
                      zero_first = settings$hidden == 0L)
  place <- function(w, s) qx_surv_place(model, store, w, keep_bias = s == 1L && !is.null(init))
  free <- rep(TRUE, model$n_params)
  n_w <- net$n_weights
  null_free <- net$kind == "bias"
  if (model$has_theta) null_free <- c(null_free, rep(TRUE, model$n_params - n_w))
  run <- qx_param_fit(model, store, starts, free, settings, place, null_free,
                      outputs = type != 5L)
  at <- run$at
  events <- sum(store$case_weights * status)
  constant <- if (!is.null(bounds)) 0
              else if (type %in% c(3L, 6L)) -events * log(sqrt(2 * pi))
              else if (type == 5L) -events * log(time_scale) else 0
  penalty <- at$penalty
  fit <- list(dist = dist, dist_type = type, network = net, model = model,
              params = stats::setNames(at$params, model$names),
              weights = stats::setNames(at$params[seq_len(n_w)], net$names),
              theta = if (model$has_theta)
                        stats::setNames(at$params[-seq_len(n_w)], bounds$levels),
              free = free, decay = settings$decay, settings = settings,
              seed = settings$seed, scaling = scaling, time_scale = time_scale,
              grid = grid, n = length(time), nevent = sum(status == 1),
              case_weights = case_weights, bounds = bounds, value = at$value,
              penalty = penalty,
              loglik = c(constant - run$null$value + run$null$penalty,
                         constant - at$value + penalty),
              df = sum(free), null_df = sum(null_free),
              gradient = stats::setNames(at$gradient, model$names), hessian = at$hessian,
              starts = list(values = run$start_values, best = run$best_start))
  fit$scale <- if (model$has_theta) exp(-fit$theta) else if (type == 1L) 1
  if (type != 5L)
    fit$linear.predictors <- -run$outputs[, 1L]
  fit <- c(fit, qx_surv_coefficients(fit, colnames(x)))
  fit$convergence <- qx_convergence(at$params[free], at$gradient[free], at$value,
                                    run$limit_reached, fit$hessian_pd, settings$maxit,
                                    "qx_surv", run$record)
  fit
}

# A start's full parameter vector: the weights `w` with the output bias placed from the data
# (unless keep_bias) and, for the Weibull, log-normal and log-logistic, theta. With r the
# cases' log t + eta at the start, the bias centres r and theta = -log of its spread, the
# spread being at least max(r)/4 so that no case starts near the capped terms (z >= 7 of
# the log-normal, z > 80 of the others). The exponential and hazard models take the bias at
# which the expected number of events equals the observed (sum of w H = sum of w delta); the
# log-normal with a network scale moves the scale output's bias likewise. The network and
# training stores must be loaded.
qx_surv_place <- function(model, store, w, keep_bias = FALSE) {
  net <- model$net
  type <- model$dist
  bias <- which(net$kind == "bias")
  out <- if (type == 5L) qx_param_outputs(model, w, store$inputs, hazard = TRUE)
         else list(output = qx_param_store_outputs(w))
  eta <- out$output[, 1L]
  cw <- store$case_weights
  events <- sum(cw * store$targets[, 1L])
  wmean <- function(v) sum(cw * v) / sum(cw)
  if (type %in% c(1L, 5L)) {
    expected <- if (type == 1L) sum(cw * exp(eta) * store$time) else sum(cw * out$hazard)
    if (!keep_bias) w[bias[1L]] <- w[bias[1L]] + log(events / expected)
    return(w)
  }
  r <- log(store$time) + eta
  if (!keep_bias) {
    w[bias[1L]] <- w[bias[1L]] - wmean(r)
    r <- r - wmean(r)
  }
  spread <- max(sqrt(wmean((r - wmean(r))^2)), max(r) / 4, 1e-3)
  if (type == 6L) {
    if (!keep_bias) {
      s <- out$output[, 2L] / model$scale_divisor
      up <- r > 0
      shift <- min(-log(spread) - wmean(s), log(4 / r[up]) - s[up])
      w[bias[2L]] <- w[bias[2L]] + shift * model$scale_divisor
    }
    return(w)
  }
  c(w, rep(-log(spread), model$n_params - net$n_weights))
}

# Coefficients, their covariance and the Jacobian between them and the parameters. Without
# hidden units: the Weibull, log-normal, log-logistic and exponential on survreg's
# parametrisation (intercept and slopes of log T, -weights on the original scale) with
# Log(scale) = -theta in the covariance; the log-normal with a network scale adds the
# slopes of Log(scale); the hazard model gives the intercept and slopes of the log-hazard
# per unit of time (the network's is per unit of the scaled time, hence the offset -log c)
# and its slope in time. With hidden units: the weights as they are, and Log(scale). The
# reported values are jacobian %*% params + offset.
qx_surv_coefficients <- function(fit, covariates) {
  net <- fit$network
  type <- fit$dist_type
  n_w <- net$n_weights
  if (net$hidden > 0L) {
    j <- diag(1, n_w)
    names <- net$names
  } else {
    terms <- c("(Intercept)", covariates)
    if (type == 5L) {
      j <- qx_param_unscale(fit$scaling, 1 / fit$time_scale)
      names <- c(terms, "(time)")
    } else {
      u <- qx_param_unscale(fit$scaling)
      if (type == 6L) {
        j <- rbind(cbind(-u, 0 * u), cbind(0 * u, -u / fit$model$scale_divisor))
        names <- c(terms, paste0("Log(scale):", terms))
      } else {
        j <- -u
        names <- terms
      }
    }
  }
  coef_rows <- seq_along(names)
  if (fit$model$has_theta) {
    k <- length(fit$theta)
    j <- rbind(cbind(j, matrix(0, nrow(j), k)), cbind(matrix(0, k, n_w), -diag(1, k)))
    names <- c(names, qx_surv_scale_names(fit$bounds$levels))
  }
  dimnames(j) <- list(names, fit$model$names)
  offset <- stats::setNames(rep(0, length(names)), names)
  if (type == 5L && net$hidden == 0L) offset[1L] <- -log(fit$time_scale)
  coef <- (drop(j %*% fit$params) + offset)[coef_rows]
  cov <- if (!is.null(fit$hessian)) qx_covariance(fit$hessian, fit$free, j[, fit$free])
  list(coefficients = coef, var = cov$var, hessian_pd = if (is.null(cov)) NA else cov$pd,
       jacobian = j, offset = offset)
}

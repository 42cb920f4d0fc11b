# Least-squares, entropy and softmax networks: the formula function qx_fit() and its
# matrix-level fitter qx_fit_fit(), which turns the response into the core's targets
# (numbers, proportions, class indicators, or the sets of possible classes of censored
# labels), places every start's output biases from the marginal distribution of the
# response, fits through tolkdovm (fit-param.R) and, without hidden units, reports the
# coefficients on the covariates' original scale. Relies on fit-param.R, control.R,
# model-frame.R, network.R, restarts.R and core.R.

#' Least-squares, entropy and softmax networks
#'
#' Fits a feed-forward network with one layer of \code{hidden} logistic units (and, with
#' \code{skip = TRUE}, direct connections from the inputs) to a response by one of three
#' criteria, each with weight decay \eqn{\lambda \sum w^2}{decay * sum(w^2)}:
#' \describe{
#'   \item{\code{"squared"}}{the weighted sum of squared errors
#'     \eqn{\sum_i w_i \sum_k (o_{ik} - y_{ik})^2}{sum_i w_i sum_k (o_ik - y_ik)^2} of a
#'     numeric response (a vector, or a matrix for several outputs), with linear outputs
#'     (\code{linear_output = TRUE}, the default) or logistic ones. Without hidden units and
#'     with linear outputs this is \code{\link[stats]{lm}}.}
#'   \item{\code{"entropy"}}{the binomial deviance of a response between 0 and 1 (0/1,
#'     proportions, \code{TRUE}/\code{FALSE}, or a factor with two levels, whose second
#'     level counts as 1), with logistic outputs. Without hidden units this is logistic
#'     regression, \code{\link[stats]{glm}} with \code{family = binomial}.}
#'   \item{\code{"softmax"}}{the multinomial log-likelihood of a factor response (or a
#'     matrix of class counts, one column per class) with softmax outputs, one per class.
#'     The first class's output is held at 0, so the other outputs are log odds against it
#'     and every weight is identified. With \code{censored = TRUE} the response is a
#'     matrix of 0/1 indicators, one column per class, marking every class a case may
#'     belong to (as in \code{cbind(a, b, c) ~ x}); its likelihood is the probability of
#'     that set of classes.}
#' }
#' The covariates are standardised as in \code{\link{qx_ph}}. Each start draws the weights
#' uniformly on \eqn{(-0.5, 0.5)}{(-0.5, 0.5)} (without hidden units the first start is all
#' zeros) and then places the output biases at the marginal distribution of the response:
#' its weighted mean (on the logistic scale for logistic outputs) and, for softmax, the log
#' odds of the class frequencies. Weights given by \code{init} are used as they are. Without
#' hidden units the exact Hessian gives standard errors, and Newton steps with it finish the
#' minimiser's fit.
#'
#' @inheritParams qx_ph
#' @inheritParams qx_surv
#' @param formula a formula with the response on the left and the covariates on the right.
#' @param hidden number of hidden units; 0 gives the linear (or logistic) model.
#' @param restarts number of starts; the fit with the best penalised objective is kept.
#' @param loss the criterion: \code{"squared"}, \code{"entropy"} or \code{"softmax"}.
#' @param censored \code{TRUE} for softmax fits to sets of possible classes (see above).
#' @param linear_output \code{TRUE} for linear output units, \code{FALSE} for logistic ones;
#'   only \code{loss = "squared"} has the choice (default \code{TRUE}); entropy fits have
#'   logistic outputs and softmax fits linear ones.
#' @param weights case weights (non-negative), evaluated in \code{data} like the variables
#'   of the formula; each case's term of the criterion is multiplied by its weight.
#' @param init starting weights for the first start, one per weight, in the order of
#'   \code{fit$weights} (on the standardised inputs); for softmax those of the first
#'   class's output are held at 0 whatever \code{init} says.
#' @param threads the number of threads for the objective and gradient of a network with
#'   one layer of hidden units and one output (least squares or entropy); by default
#'   \code{getOption("quillex.threads", 1)}, as for \code{\link{qx_ph}}. The fit is the
#'   same to the last bit whatever the number of threads.
#' @param skip \code{TRUE} for direct connections from the inputs to the outputs (required
#'   when \code{hidden = 0}).
#' @return An object of class \code{"qx_fit"} with, among others, \code{weights} (all
#'   weights, named), \code{coefficients}, \code{var} (without hidden units),
#'   \code{fitted.values}, with logistic outputs \code{linear.predictors} (the outputs'
#'   sums before the logistic, as \code{glm} keeps them), \code{target} (the response as
#'   the core fits it),
#'   \code{value} (the penalised criterion),
#'   \code{classes}, \code{convergence} and \code{seed}. Its methods are \code{print},
#'   \code{summary}, \code{coef}, \code{vcov}, \code{logLik} (entropy and softmax),
#'   \code{nobs}, \code{\link{predict.qx_fit}}, \code{fitted} and \code{residuals}.
#' @seealso \code{\link{predict.qx_fit}}, \code{\link{qx_surv}}
#' @examples
#' reg <- qx_fit(Petal.Width ~ Petal.Length + Sepal.Length, data = iris, hidden = 2,
#'               decay = 0.01, seed = 1)
#' reg
#' cls <- qx_fit(Species ~ Petal.Length + Petal.Width, data = iris, loss = "softmax",
#'               hidden = 2, decay = 0.01, seed = 1)
#' table(predict(cls, type = "class"), iris$Species)
#' # labels known only up to a set of classes: the first ten flowers might be either of
#' # the first two species
#' possible <- model.matrix(~ Species - 1, iris)
#' possible[1:10, 2] <- 1
#' colnames(possible) <- levels(iris$Species)
#' cen <- qx_fit(possible ~ Petal.Length + Petal.Width, data = iris, loss = "softmax",
#'               censored = TRUE, decay = 0.01, seed = 1)
#' head(predict(cen, type = "prob"))
#' @export
qx_fit <- function(formula, data, hidden = 0, loss = c("squared", "entropy", "softmax"),
                   censored = FALSE, linear_output = NULL, weights, decay = 0, maxit = 500,
                   restarts = 1, seed = NULL, init = NULL, trace = FALSE, skip = TRUE,
                   method = c("lbfgs", "bfgs"), subset, na.action,
                   threads = getOption("quillex.threads", 1L)) {
  call <- match.call()
  settings <- qx_settings(hidden = hidden, skip = skip, decay = decay, maxit = maxit,
                          restarts = restarts, seed = seed, trace = trace, method = method)
  settings$threads <- qx_check_count(threads, "threads", 1)
  if (missing(loss)) loss <- "squared"
  loss <- qx_check_choice(loss, "loss", c("squared", "entropy", "softmax"))
  censored <- qx_check_flag(censored, "censored")
  if (censored && loss != "softmax")
    qx_stop("censored = TRUE applies only to loss = \"softmax\"")
  linear_output <- qx_fit_check_output(linear_output, loss)
  mf <- qx_model_frame(call, parent.frame())
  case_weights <- qx_case_weights(mf)
  response <- qx_fit_response(stats::model.response(mf), loss, censored)
  design <- qx_design(mf)
  fit <- qx_fit_fit(design$x, response, case_weights, loss, censored, linear_output,
                    settings, init,
                    qx_scaling(design$x, center = design$center, scale = design$scale))
  qx_finish_fit(fit, call, mf, design, "qx_fit")
}

# Linear or logistic outputs: the user chooses only for least squares.
qx_fit_check_output <- function(linear_output, loss) {
  if (is.null(linear_output)) return(loss != "entropy")
  linear_output <- qx_check_flag(linear_output, "linear_output")
  if (loss == "entropy" && linear_output)
    qx_stop("loss = \"entropy\" needs logistic outputs; drop linear_output")
  if (loss == "softmax" && !linear_output)
    qx_stop("loss = \"softmax\" works on linear outputs; drop linear_output")
  linear_output
}

# The core's targets from the response: list(target = matrix with one column per output,
# classes = their names, kind = "numeric", "factor" (a factor turned into indicators, or
# into the indicator of its second level for entropy) or "matrix").
qx_fit_response <- function(y, loss, censored) {
  if (is.null(y)) qx_stop("the formula has no response; give one on its left-hand side")
  if (inherits(y, "Surv"))
    qx_stop("a survival response needs qx_surv() or qx_ph(); qx_fit() fits numbers and classes")
  if (is.logical(y)) y <- y + 0
  if (is.character(y)) y <- factor(y)
  if (is.factor(y)) {
    levels <- levels(y)
    if (length(levels) < 2L)
      qx_stop(sprintf("the response factor has one level ('%s'); a classification needs at least two classes",
                      levels))
    if (loss == "squared")
      qx_stop("a factor response needs loss = \"softmax\" (or \"entropy\" for two classes)")
    if (censored)
      qx_stop("censored = TRUE needs a matrix of 0/1 indicators, one column per class, as in cbind(a, b, c) ~ x; 1 marks every class a case may belong to")
    if (loss == "entropy") {
      if (length(levels) > 2L)
        qx_stop(sprintf("loss = \"entropy\" takes a response of two classes, not %d; use loss = \"softmax\"",
                        length(levels)))
      return(list(target = cbind(as.numeric(y == levels[2L])), classes = levels,
                  kind = "factor"))
    }
    target <- outer(as.integer(y), seq_along(levels), "==") + 0
    colnames(target) <- levels
    return(list(target = target, classes = levels, kind = "factor"))
  }
  if (!is.numeric(y)) qx_stop("the response must be numeric, logical or a factor")
  target <- as.matrix(y) + 0
  if (any(!is.finite(target)))
    qx_stop("missing or infinite values in the response; drop those rows with na.action = na.omit")
  qx_check_single(target, "the response",
                  "rescale it (multiply it by a power of 10) and scale the fit back")
  names <- colnames(target)
  if (is.null(names)) names <- if (ncol(target) == 1L) "out" else paste0("out", seq_len(ncol(target)))
  colnames(target) <- names
  if (loss == "entropy" && any(target < 0 | target > 1))
    qx_stop("loss = \"entropy\" needs responses between 0 and 1 (0/1 or proportions)")
  if (loss == "softmax") {
    if (ncol(target) < 2L)
      qx_stop("loss = \"softmax\" needs a factor response, or a matrix with one column per class")
    if (censored && any(target != 0 & target != 1))
      qx_stop("censored = TRUE needs a matrix of 0/1 indicators, one column per class, as in cbind(a, b, c) ~ x; 1 marks every class a case may belong to")
    if (any(target < 0))
      qx_stop("loss = \"softmax\" needs non-negative class counts in the response matrix")
    if (any(rowSums(target) == 0))
      qx_stop(sprintf("%d row%s of the response name%s no class; every case needs at least one",
                      sum(rowSums(target) == 0), if (sum(rowSums(target) == 0) > 1L) "s" else "",
                      if (sum(rowSums(target) == 0) > 1L) "" else "s"))
    absent <- colSums(target) == 0
    if (any(absent))
      qx_stop(sprintf("class %s occurs in no row of the response; remove its column",
                      paste0("'", names[absent], "'", collapse = ", ")))
  }
  list(target = target, classes = names, kind = "matrix")
}

# The matrix-level fitter. x: numeric matrix of covariates (named columns, no intercept);
# response: from qx_fit_response(); case_weights: one per row; loss, censored,
# linear_output: checked settings; settings: from qx_settings(); init: starting weights or
# NULL; scaling: the columns' qx_scaling when the caller has it (the design's means and
# standard deviations). Returns the fit as a list (qx_fit adds the formula parts).
qx_fit_fit <- function(x, response, case_weights, loss, censored, linear_output, settings,
                       init = NULL, scaling = NULL) {
  if (anyNA(x))
    qx_stop("missing values among the covariates; drop those rows with na.action = na.omit")
  if (is.null(scaling)) scaling <- qx_scaling(x)
  target <- response$target
  qx_check_memory(qx_memory_parts(nrow(x), ncol(x), settings$hidden, ncol(target),
                                  settings$skip, settings$hessian, settings$restarts,
                                  family = "fit"),
                  "qx_fit")
  net <- qx_network(ncol(x), settings$hidden, ncol(target), settings$skip,
                    colnames(x), colnames(target))
  model <- qx_param_model(net, 0L, settings$decay, entropy = loss == "entropy",
                          softmax = loss == "softmax", censored = censored,
                          linear_output = linear_output)
  store <- qx_param_store(x, target, case_weights, scaling = scaling)
  free <- if (loss == "softmax") net$output != 1L else rep(TRUE, net$n_weights)
  init <- qx_check_init(init, net$n_weights)
  starts <- qx_starts(net$n_weights, settings$restarts, settings$seed, free, init,
                      zero_first = settings$hidden == 0L)
  place <- function(w, s) qx_fit_place(model, store, w, keep_bias = s == 1L && !is.null(init))
  run <- qx_param_fit(model, store, starts, free, settings, place, outputs = TRUE,
                      sums = !linear_output)
  at <- run$at
  weights <- stats::setNames(at$params, net$names)
  rownames(target) <- rownames(x)
  fitted <- run$outputs
  dimnames(fitted) <- dimnames(target)
  if (!linear_output) dimnames(run$sums) <- dimnames(target)
  fit <- list(loss = loss, censored = censored, linear_output = linear_output,
              classes = response$classes, response_kind = response$kind, network = net,
              model = model, weights = weights, free = free, decay = settings$decay,
              settings = settings, seed = settings$seed, scaling = scaling,
              n = nrow(x), target = target, case_weights = case_weights,
              value = at$value, penalty = at$penalty,
              df = sum(free), gradient = stats::setNames(at$gradient, net$names),
              hessian = at$hessian, fitted.values = fitted, linear.predictors = run$sums,
              starts = list(values = run$start_values, best = run$best_start))
  fit <- c(fit, qx_fit_coefficients(fit, colnames(x)))
  fit$convergence <- qx_convergence(at$params[free], at$gradient[free], at$value,
                                    run$limit_reached, fit$hessian_pd, settings$maxit,
                                    "qx_fit", run$record)
  fit
}

# A start's weights with the output biases placed from the data (unless keep_bias): for
# linear outputs each bias moves the output's weighted mean onto the response's; for
# logistic outputs the same on the logistic scale; for softmax the bias of class k is the
# log odds log(f_k / f_1) of the class frequencies f (a case's count spread over its
# classes). The network and training stores must be loaded.
qx_fit_place <- function(model, store, w, keep_bias = FALSE) {
  if (keep_bias) return(w)
  net <- model$net
  bias <- which(net$kind == "bias")
  cw <- store$case_weights
  y <- store$targets
  wmean <- function(v) colSums(cw * v) / sum(cw)
  if (model$softmax == 1L) {
    f <- colSums(cw * y / rowSums(y))
    w[bias[-1L]] <- log(f[-1L] / f[1L])
    return(w)
  }
  o <- qx_param_store_outputs(w)
  clamp <- function(v) pmin(pmax(v, 1e-6), 1 - 1e-6)
  w[bias] <- w[bias] + if (model$first_linear == net$first_linear) wmean(y - o)
                       else stats::qlogis(clamp(wmean(y))) - wmean(stats::qlogis(clamp(o)))
  w
}

# Coefficients and their covariance. Without hidden units: per output the intercept and
# slopes on the original scale of the covariates (a vector for one output with free weights,
# else a matrix with one row per such output), and their covariance from the inverse
# Hessian; for least squares that is scaled by 2 s_k^2, with s_k^2 the residual variance of
# output k on n - (inputs + 1) degrees of freedom (the criterion's Hessian is 2 X'WX). With
# hidden units: the free weights, without a covariance.
qx_fit_coefficients <- function(fit, covariates) {
  net <- fit$network
  if (net$hidden > 0L)
    return(list(coefficients = fit$weights[fit$free], var = NULL, hessian_pd = NA))
  terms <- c("(Intercept)", covariates)
  outputs <- which(vapply(seq_len(net$n_out), function(k) any(fit$free[net$output == k]),
                          logical(1)))
  u <- qx_param_unscale(fit$scaling)
  j <- matrix(0, length(outputs) * length(terms), net$n_weights)
  for (i in seq_along(outputs)) {
    rows <- (i - 1L) * length(terms) + seq_along(terms)
    j[rows, net$output == outputs[i]] <- u
  }
  out_names <- colnames(fit$target)[outputs]
  names <- if (length(outputs) == 1L) terms else paste0(rep(out_names, each = length(terms)),
                                                        ":", terms)
  dimnames(j) <- list(names, net$names)
  beta <- drop(j %*% fit$weights)
  coefficients <- if (length(outputs) == 1L) beta
                  else matrix(beta, length(outputs), length(terms), byrow = TRUE,
                              dimnames = list(out_names, terms))
  cov <- qx_covariance(fit$hessian, fit$free, j[, fit$free, drop = FALSE])
  var <- cov$var
  residual_df <- sum(fit$case_weights > 0) - length(terms)
  if (fit$loss == "squared") {
    s2 <- colSums(fit$case_weights * (fit$target - fit$fitted.values)^2) / residual_df
    factor <- sqrt(2 * rep(s2[outputs], each = length(terms)))
    var <- var * outer(factor, factor)
  }
  list(coefficients = coefficients, var = var, hessian_pd = cov$pd, jacobian = j,
       residual_df = residual_df)
}

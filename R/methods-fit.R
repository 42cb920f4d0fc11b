# Methods of least-squares, entropy and softmax networks: print, summary (without hidden
# units a coefficient table with standard errors, as lm and glm show it), coef, vcov,
# logLik (entropy and softmax only), nobs, predict (outputs, probabilities, classes), fitted
# and residuals. Relies on fit-fit.R, fit-param.R, methods-surv.R (qx_print_network) and
# summary.R (qx_ph_warn).

# How print and summary name each kind of fit.
qx_fit_label <- function(x) {
  k <- length(x$classes)
  switch(x$loss,
    squared = if (x$linear_output) "Least-squares network"
              else "Least-squares network with logistic outputs",
    entropy = "Entropy (logistic) network",
    softmax = sprintf("Softmax network of %d classes%s", k,
                      if (x$censored) ", censored labels" else ""))
}

#' Methods for least-squares, entropy and softmax networks
#'
#' \code{coef} gives, without hidden units, the intercept and slopes of each output's net
#' input on the original scale of the covariates (for softmax the log odds of each class
#' against the first), a matrix with one row per output when there are several; with hidden
#' units the free weights of the network. \code{vcov} gives the covariance of the
#' coefficients of a fit without hidden units: the inverse Hessian of the criterion, for
#' least squares scaled by twice the residual variance, so that it equals \code{lm}'s and
#' \code{glm}'s without decay. \code{logLik} is the binomial (entropy) or multinomial
#' (softmax) log-likelihood at the fit, without the decay penalty, with \code{df} the number
#' of free weights; least squares has none. \code{fitted} gives the outputs at the cases of
#' the fit (for softmax the probabilities), \code{residuals} the response minus them.
#'
#' @param object,x a fit from \code{\link{qx_fit}}.
#' @param digits significant digits to print.
#' @param ... not used.
#' @name qx_fit-methods
#' @examples
#' fit <- qx_fit(am ~ wt + hp, data = mtcars, loss = "entropy")
#' fit
#' coef(fit)
#' sqrt(diag(vcov(fit)))
#' logLik(fit)
#' head(fitted(fit))
NULL

#' @rdname qx_fit-methods
#' @export
print.qx_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  qx_ph_warn(x)
  qx_print_network(qx_fit_label(x), x, sprintf("n = %d", x$n))
  qx_print_missing(x)
  if (x$network$hidden == 0L) {
    cat("\nCoefficients:\n")
    print(x$coefficients, digits = digits)
  }
  cat(sprintf("\ncriterion %s (decay penalty %s)\n", format(x$value, digits = digits),
              format(x$penalty, digits = digits)))
  invisible(x)
}

#' @rdname qx_fit-methods
#' @export
coef.qx_fit <- function(object, ...) {
  qx_refuse_dots("coef", ...)
  object$coefficients
}

#' @rdname qx_fit-methods
#' @export
vcov.qx_fit <- function(object, ...) {
  qx_refuse_dots("vcov", ...)
  if (is.null(object$var))
    qx_stop("vcov() needs a fit without hidden units; a network's weights have no covariance here")
  if (isFALSE(object$hessian_pd))
    warning("the Hessian at the fit is not positive definite; the covariance is NA",
            call. = FALSE)
  object$var
}

#' @rdname qx_fit-methods
#' @export
logLik.qx_fit <- function(object, ...) {
  if (object$loss == "squared")
    qx_stop("a least-squares fit has no likelihood; logLik() needs loss = \"entropy\" or \"softmax\"")
  structure(qx_fit_loglik(object), df = object$df, nobs = object$n, class = "logLik")
}

# The log-likelihood without the decay penalty. The entropy criterion is the deviance term
# -y log(o/y) - (1-y) log((1-o)/(1-y)); adding back w (y log y + (1-y) log(1-y)), which is
# 0 for 0/1 responses, gives the binomial log-likelihood sum of w (y log o + (1-y) log(1-o)).
qx_fit_loglik <- function(object) {
  loglik <- object$penalty - object$value
  if (object$loss == "entropy") {
    y <- object$target
    xlogx <- function(v) ifelse(v > 0, v * log(v), 0)
    loglik <- loglik + sum(object$case_weights * (xlogx(y) + xlogx(1 - y)))
  }
  loglik
}

#' @rdname qx_fit-methods
#' @export
nobs.qx_fit <- function(object, ...) object$n

#' @rdname qx_fit-methods
#' @export
fitted.qx_fit <- function(object, ...) {
  qx_refuse_dots("fitted", ...)
  qx_fit_naresid(object, qx_fit_drop(qx_fit_outputs(object)))
}

#' @rdname qx_fit-methods
#' @param type of \code{residuals}: \code{"response"} (the default), \code{"deviance"},
#'   \code{"pearson"} or \code{"working"}, as \code{\link[stats]{residuals.glm}} gives them
#'   for a gaussian (least squares) or binomial (entropy) fit.
#' @export
residuals.qx_fit <- function(object, type = c("response", "deviance", "pearson", "working"),
                             ...) {
  qx_refuse_dots("residuals", ...)
  type <- match.arg(type)
  if (object$censored)
    qx_stop("a fit to censored labels has no residuals: its response is a set of classes")
  if (object$loss == "softmax" && type != "response")
    qx_stop(sprintf("type = \"%s\" is not available for a softmax fit; use type = \"response\"",
                    type))
  qx_fit_naresid(object, qx_fit_drop(qx_fit_residuals(object, type)))
}

# The outputs at the cases of the fit: for a linear or logistic model without hidden units
# in double precision from the coefficients, otherwise the network's (single precision).
qx_fit_outputs <- function(object) {
  if (object$network$hidden > 0L || object$loss == "softmax") return(object$fitted.values)
  out <- qx_fit_linear_outputs(object, object$x)
  dimnames(out) <- dimnames(object$fitted.values)
  out
}

# Outputs of a model without hidden units (not softmax) at covariate rows x: the intercepts
# and slopes times x, through the logistic for logistic outputs.
qx_fit_linear_outputs <- function(object, x) {
  eta <- cbind(1, x) %*% t(rbind(object$coefficients)[, c("(Intercept)", colnames(object$x)),
                                                        drop = FALSE])
  if (object$linear_output) eta else stats::plogis(eta)
}

# glm's residuals of the outputs o at the responses y with case weights w: response y - o;
# least squares (gaussian) deviance and pearson sqrt(w) (y - o), working y - o; entropy
# (binomial) deviance sign(y - o) sqrt(2 w (y log(y/o) + (1-y) log((1-y)/(1-o)))), pearson
# sqrt(w) (y - o) / sqrt(o (1-o)), working (y - o) / (o (1-o)).
qx_fit_residuals <- function(object, type) {
  y <- object$target
  o <- qx_fit_outputs(object)
  w <- object$case_weights
  r <- y - o
  if (type == "response") return(r)
  if (object$loss == "squared")
    return(if (type == "working") r else sqrt(w) * r)
  v <- o * (1 - o)
  xlogy <- function(a, b) ifelse(a > 0, a * log(a / b), 0)
  switch(type,
    working = r / v,
    pearson = sqrt(w) * r / sqrt(v),
    deviance = sign(r) * sqrt(2 * w * (xlogy(y, o) + xlogy(1 - y, 1 - o))))
}

# One output as a named vector, several as a matrix.
qx_fit_drop <- function(m) {
  if (ncol(m) == 1L) stats::setNames(m[, 1L], rownames(m)) else m
}

qx_fit_naresid <- function(object, v) {
  if (is.null(object$na.action)) v else stats::naresid(object$na.action, v)
}

#' Summary of a least-squares, entropy or softmax network
#'
#' @param object a fit from \code{\link{qx_fit}}.
#' @param x a summary from \code{summary.qx_fit}.
#' @param digits significant digits to print.
#' @param signif.stars whether to flag small p-values with stars.
#' @param ... not used.
#' @return An object of class \code{"summary.qx_fit"}: without hidden units the coefficient
#'   table (\code{coefficients}: estimate, standard error, t statistic and p-value on the
#'   residual degrees of freedom for least squares, z statistic and normal p-value
#'   otherwise); the penalised criterion and its decay penalty; for least squares the
#'   weighted residual sum of squares (\code{rss}) and, without hidden units, the residual
#'   standard error (\code{sigma}) of each output; for entropy and softmax the log-likelihood,
#'   \code{AIC} and the rate of misclassified training cases (of censored labels: cases whose
#'   most probable class is not among their possible ones); the sizes and the convergence
#'   record.
#' @examples
#' fit <- qx_fit(Species ~ Petal.Length + Sepal.Width, data = iris, loss = "softmax",
#'               decay = 0.01)
#' summary(fit)
#' @export
summary.qx_fit <- function(object, ...) {
  qx_refuse_dots("summary", ...)
  out <- object[c("call", "loss", "censored", "linear_output", "classes", "network", "n",
                  "decay", "seed", "starts", "value", "penalty", "convergence", "na.action",
                  "hidden_share")]
  if (object$network$hidden == 0L) {
    beta <- drop(object$jacobian %*% object$weights)
    usable <- isTRUE(object$hessian_pd) && object$convergence$converged
    se <- if (usable) sqrt(diag(object$var))[names(beta)] else rep(NA_real_, length(beta))
    stat <- beta / se
    out$coefficients <- if (object$loss == "squared")
      cbind(Estimate = beta, "Std. Error" = se, "t value" = stat,
            "Pr(>|t|)" = 2 * stats::pt(-abs(stat), object$residual_df))
    else cbind(Estimate = beta, "Std. Error" = se, "z value" = stat,
               "Pr(>|z|)" = 2 * stats::pnorm(-abs(stat)))
    if (!is.matrix(object$coefficients))
      out$coefficients <- qx_aliased_rows(out$coefficients, object)
  }
  if (object$loss == "squared") {
    df <- sum(object$case_weights > 0) - (ncol(object$x) + 1L)
    out$rss <- colSums(object$case_weights * (object$target - object$fitted.values)^2)
    out$sigma <- if (object$network$hidden == 0L) sqrt(out$rss / df)
  } else {
    out$loglik <- qx_fit_loglik(object)
    out$aic <- stats::AIC(object)
    out$error_rate <- qx_fit_error_rate(object)
  }
  class(out) <- "summary.qx_fit"
  out
}

#' @rdname summary.qx_fit
#' @export
print.summary.qx_fit <- function(x, digits = max(getOption("digits") - 3L, 3L),
                                 signif.stars = getOption("show.signif.stars"), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  qx_ph_warn(x)
  qx_print_network(qx_fit_label(x), x, sprintf("n = %d", x$n))
  qx_print_missing(x)
  cat("\n")
  if (!is.null(x$coefficients)) {
    if (!anyNA(x$coefficients[!is.na(x$coefficients[, 1L]), 2L]))
      stats::printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                          P.values = TRUE, has.Pvalue = TRUE)
    else print(x$coefficients[, 1L, drop = FALSE], digits = digits)
    cat("\n")
  }
  if (!is.null(x$sigma))
    cat(sprintf("Residual standard error: %s\n",
                paste(format(x$sigma, digits = digits), collapse = ", ")))
  else if (!is.null(x$rss))
    cat(sprintf("Residual sum of squares: %s\n",
                paste(format(x$rss, digits = digits), collapse = ", ")))
  if (!is.null(x$loglik))
    cat(sprintf("log-likelihood %s, AIC %s, training error rate %s\n",
                format(round(x$loglik, 2L), nsmall = 2L), format(round(x$aic, 1L), nsmall = 1L),
                format(round(x$error_rate, 4L))))
  cat(sprintf("criterion %s (decay penalty %s)\n", format(x$value, digits = digits),
              format(x$penalty, digits = digits)))
  invisible(x)
}

# The share of training cases (weighted) whose predicted class is wrong: for entropy the
# output on the other side of 0.5 from the response, for softmax a most probable class that
# is not the case's (or, for censored labels, not among its possible classes).
qx_fit_error_rate <- function(object) {
  p <- object$fitted.values
  y <- object$target
  wrong <- if (object$loss == "entropy") rowSums((p > 0.5) != (y > 0.5)) > 0
           else y[cbind(seq_len(nrow(y)), max.col(p, ties.method = "first"))] == 0
  sum(object$case_weights * wrong) / sum(object$case_weights)
}

#' Predictions from a least-squares, entropy or softmax network
#'
#' @param object a fit from \code{\link{qx_fit}}.
#' @param newdata a data frame of new cases; by default the cases of the fit. Rows with
#'   missing covariates get \code{NA}.
#' @param type \code{"response"}: the outputs (for softmax the class probabilities);
#'   \code{"prob"}: the probabilities of entropy and softmax fits; \code{"class"}: the
#'   predicted class, for softmax the most probable one, for entropy the second class (or 1)
#'   when the output exceeds 0.5.
#' @param na.action what to do with rows of \code{newdata} that miss a covariate:
#'   \code{na.pass} (the default) predicts \code{NA} for them, \code{na.omit} drops them and
#'   \code{na.exclude} pads their predictions with \code{NA}, as \code{predict.coxph} does.
#' @param ... not used.
#' @return For one output a vector, for several a matrix with one column per output (class);
#'   for \code{"class"} a factor with the classes of the fit as levels (an entropy fit to a
#'   numeric 0/1 response gives 0 and 1).
#' @seealso \code{\link{qx_fit}}
#' @examples
#' fit <- qx_fit(Species ~ Petal.Length + Petal.Width, data = iris, loss = "softmax",
#'               decay = 0.01)
#' new <- data.frame(Petal.Length = c(1.5, 4.5, 6), Petal.Width = c(0.2, 1.4, 2.2))
#' predict(fit, newdata = new, type = "prob")
#' predict(fit, newdata = new, type = "class")
#' @export
predict.qx_fit <- function(object, newdata, type = c("response", "prob", "class"),
                           na.action = stats::na.pass, ...) {
  qx_refuse_dots("predict", ...)
  if (!missing(newdata) && !identical(na.action, stats::na.pass))
    return(qx_predict_na(object, newdata, na.action, match.call(), parent.frame()))
  type <- match.arg(type)
  if (type != "response" && object$loss == "squared")
    qx_stop(sprintf("type = \"%s\" needs a fit with loss = \"entropy\" or \"softmax\"", type))
  if (type == "class" && object$loss == "entropy" && ncol(object$target) > 1L)
    qx_stop("type = \"class\" needs one output; this entropy fit has several")
  x <- if (missing(newdata)) object$x else qx_new_design(object, newdata)
  z <- qx_standardise(x, object$scaling)
  ok <- stats::complete.cases(z)
  out <- matrix(NA_real_, nrow(z), ncol(object$target),
                dimnames = list(rownames(x), colnames(object$target)))
  if (any(ok))
    out[ok, ] <- if (object$network$hidden == 0L && object$loss != "softmax")
      qx_fit_linear_outputs(object, x[ok, , drop = FALSE])
    else qx_param_predict(object$model, object$weights, z[ok, , drop = FALSE])$output
  if (type == "class") {
    classes <- if (object$loss == "entropy" && object$response_kind != "factor")
      c("0", "1") else object$classes
    pick <- if (object$loss == "entropy") 1L + (out[, 1L] > 0.5)
            else max.col(out, ties.method = "first")
    out <- stats::setNames(factor(classes[pick], levels = classes), rownames(x))
  } else {
    out <- qx_fit_drop(out)
  }
  if (missing(newdata)) out <- qx_fit_naresid(object, out)
  out
}

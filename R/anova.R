# Comparisons of nested fits by their likelihoods: anova (likelihood-ratio tests of a list of
# fits, or of the terms of one linear fit added one after another), drop1 and extractAIC, so
# that stats::step works on linear fits. Fits of the same rows are made by qx_refit, which
# refits a model with another formula on the rows of the original fit. Relies on the logLik
# methods.

# The fit's call evaluated again with `formula` on the rows the fit used (the data of the
# call restricted to them), the seed of the fit kept, so that fits of nested formulas share
# their cases and their random starts.
qx_refit <- function(object, formula) {
  call <- object$call
  env <- new.env(parent = environment(object$terms))
  call$formula <- formula
  call$seed <- object$seed
  if (!is.null(call$data)) {
    data <- eval(call$data, environment(object$terms))
    rows <- qx_row_names(object)
    env$.qx_rows <- data[rows, , drop = FALSE]
    call$data <- quote(.qx_rows)
  }
  fit <- eval(call, env)
  if (stats::nobs(fit) != stats::nobs(object))
    qx_stop("the refitted model has other cases than the fit; give the fit a data frame ",
            "(data = ...) so that it can be refitted on its rows")
  fit
}

# The likelihood-ratio table of fits in order: their log-likelihoods, and between each fit
# and the one before twice the gain and the gain in degrees of freedom, with its p-value.
qx_lr_table <- function(fits, labels, heading) {
  loglik <- vapply(fits, function(f) as.numeric(stats::logLik(f)), numeric(1))
  df <- vapply(fits, function(f) attr(stats::logLik(f), "df"), numeric(1))
  chisq <- c(NA, 2 * abs(diff(loglik)))
  ddf <- c(NA, abs(diff(df)))
  table <- data.frame(loglik = loglik, Chisq = chisq, Df = ddf,
                      "Pr(>|Chi|)" = stats::pchisq(chisq, ddf, lower.tail = FALSE),
                      check.names = FALSE, row.names = labels)
  structure(table, heading = heading, class = c("anova", "data.frame"))
}

# The fits of anova's `...`: other fits of the same class; any other argument is refused.
qx_anova_fits <- function(object, ...) {
  dots <- list(...)
  is_fit <- vapply(dots, function(d) inherits(d, class(object)[1L]), logical(1))
  if (!all(is_fit)) do.call(qx_refuse_dots, c(list("anova"), dots[!is_fit]))
  c(list(object), dots)
}

# anova of one or several fits of the same class. Several: a likelihood-ratio test of each
# against the one before (they should be nested and must share their cases). One, without
# hidden units: the terms added one after another, each refitted on the rows of the fit.
qx_anova <- function(object, ..., test, kind) {
  if (!identical(test, "Chisq"))
    qx_stop("anova() gives likelihood-ratio tests only; use test = \"Chisq\"")
  fits <- qx_anova_fits(object, ...)
  response <- deparse(object$terms[[2L]])
  if (length(fits) > 1L) {
    n <- vapply(fits, stats::nobs, numeric(1))
    if (any(n != n[1L]))
      qx_stop("the fits do not have the same number of observations; fit them to the same rows")
    formulas <- vapply(fits, function(f) deparse(stats::delete.response(f$terms)[[2L]]),
                       character(1))
    heading <- paste0("Analysis of Deviance Table\n ", kind, ": response is ", response, "\n",
                      paste0(" Model ", seq_along(fits), ": ~ ", formulas, collapse = "\n"),
                      "\n")
    return(qx_lr_table(fits, as.character(seq_along(fits)), heading))
  }
  if (object$network$hidden > 0L)
    qx_stop("anova() of one network has no sequence of terms; give a second fit to compare ",
            "it with, as in anova(linear_fit, network_fit)")
  labels <- attr(stats::delete.response(object$terms), "term.labels")
  fits <- lapply(seq_along(labels)[-length(labels)], function(k)
    qx_refit(object, stats::reformulate(labels[seq_len(k)], response = object$terms[[2L]])))
  fits <- c(fits, list(object))
  table <- qx_lr_table(fits, labels, "")
  # as survreg's anova, the parametric table starts from the intercept-only model of the
  # first refit: one scale, also when the fit has a scale per stratum
  first <- if (inherits(object, "qx_surv")) fits[[1L]] else object
  null <- qx_null_loglik(first)
  table <- rbind(data.frame(loglik = null, Chisq = NA, Df = NA, "Pr(>|Chi|)" = NA,
                            check.names = FALSE, row.names = "NULL"), table)
  table$Chisq[2L] <- 2 * (table$loglik[2L] - null)
  table$Df[2L] <- attr(stats::logLik(fits[[1L]]), "df") - qx_null_df(first)
  table[["Pr(>|Chi|)"]][2L] <- stats::pchisq(table$Chisq[2L], table$Df[2L], lower.tail = FALSE)
  structure(table, heading = paste0("Analysis of Deviance Table\n ", kind, ": response is ",
                                    response, "\nTerms added sequentially (first to last)\n"),
            class = c("anova", "data.frame"))
}

# The log-likelihood and degrees of freedom of the model without covariates.
qx_null_loglik <- function(object) object$loglik[1L]
qx_null_df <- function(object) if (is.null(object$null_df)) 0 else object$null_df

#' Likelihood-ratio tests, drop1 and AIC of networks
#'
#' \code{anova} of several fits of the same rows gives the likelihood-ratio test of each
#' against the one before (partial likelihoods for \code{qx_ph}, as \code{anova.coxph}; full
#' likelihoods for \code{qx_surv}, as \code{anova.survreg}); of one fit without hidden units
#' the terms added one after another, each model refitted on the rows of the fit.
#' \code{drop1} refits the model without each term in turn, and \code{extractAIC} gives the
#' degrees of freedom and \eqn{-2 \log L + k\, df}{-2 log L + k df}, so that
#' \code{\link[stats]{step}} selects the terms of a linear fit. With weight decay the
#' likelihoods are those of penalised fits and the tests only a guide.
#'
#' @param object,fit a fit from \code{\link{qx_ph}} or \code{\link{qx_surv}} (for
#'   \code{drop1} and \code{extractAIC} also \code{\link{qx_fit}}: least squares as
#'   \code{lm}'s, \eqn{n \log(RSS/n) + k\, df}{n log(RSS/n) + k df}).
#' @param ... further fits (for \code{anova}); any other argument stops with a message naming
#'   it.
#' @param test \code{"Chisq"}, the likelihood-ratio test (for \code{drop1} also
#'   \code{"none"}).
#' @param scope,scale,k,trace as in \code{\link[stats]{drop1}} and
#'   \code{\link[stats]{extractAIC}}: the terms to drop (by default every term that may be
#'   dropped), the scale (not used: the likelihoods have none), the weight of the degrees of
#'   freedom (2 for AIC), and whether to report the refits.
#' @return \code{anova} and \code{drop1}: tables of class \code{"anova"}; \code{extractAIC}:
#'   the degrees of freedom and the criterion.
#' @seealso \code{\link[survival]{anova.coxph}}, \code{\link[stats]{step}}
#' @examples
#' small <- qx_ph(Surv(time, status) ~ age, data = lung)
#' big <- qx_ph(Surv(time, status) ~ age + sex, data = lung)
#' anova(small, big)
#' anova(big)
#' drop1(big, test = "Chisq")
#' step(big, trace = 0)
#' @name qx-anova
NULL

#' @rdname qx-anova
#' @export
anova.qx_ph <- function(object, ..., test = "Chisq") {
  qx_anova(object, ..., test = test, kind = "Proportional-hazards network")
}

#' @rdname qx-anova
#' @export
anova.qx_surv <- function(object, ..., test = "Chisq") {
  qx_anova(object, ..., test = test, kind = "Event-time network")
}

# drop1: the fit and its refits without each term of `scope`, with their degrees of freedom,
# extractAIC and (test = "Chisq") the likelihood-ratio test against the fit.
qx_drop1 <- function(object, scope, test, k, trace) {
  test <- match.arg(test, c("none", "Chisq"))
  terms <- stats::delete.response(object$terms)
  scope <- if (missing(scope)) stats::drop.scope(terms)
           else if (is.character(scope)) scope
           else attr(stats::terms(stats::update.formula(terms, scope)), "term.labels")
  if (!length(scope)) qx_stop("there is no term to drop")
  labels <- attr(terms, "term.labels")
  fits <- lapply(scope, function(term) {
    if (trace) cat("trying -", term, "\n")
    rest <- setdiff(labels, term)
    qx_refit(object, stats::reformulate(if (length(rest)) rest else "1",
                                        response = object$terms[[2L]]))
  })
  aic <- rbind(stats::extractAIC(object, k = k),
               t(vapply(fits, stats::extractAIC, numeric(2), k = k)))
  out <- data.frame(Df = c(NA, aic[1L, 1L] - aic[-1L, 1L]), AIC = aic[, 2L],
                    row.names = c("<none>", scope))
  if (test == "Chisq") {
    ll <- vapply(c(list(object), fits), function(f) as.numeric(stats::logLik(f)), numeric(1))
    out$LRT <- c(NA, 2 * (ll[1L] - ll[-1L]))
    out[["Pr(>Chi)"]] <- stats::pchisq(out$LRT, out$Df, lower.tail = FALSE)
  }
  structure(out, heading = c("Single term deletions\n", "Model:",
                             deparse(stats::formula(object$terms))),
            class = c("anova", "data.frame"))
}

#' @rdname qx-anova
#' @export
drop1.qx_ph <- function(object, scope, scale = 0, test = c("none", "Chisq"), k = 2,
                        trace = FALSE, ...) {
  qx_refuse_dots("drop1", ...)
  qx_drop1(object, scope, test, k, trace)
}

#' @rdname qx-anova
#' @export
drop1.qx_surv <- function(object, scope, scale = 0, test = c("none", "Chisq"), k = 2,
                          trace = FALSE, ...) {
  qx_refuse_dots("drop1", ...)
  qx_drop1(object, scope, test, k, trace)
}

qx_extract_aic <- function(fit, k) {
  ll <- stats::logLik(fit)
  edf <- attr(ll, "df")
  c(edf, -2 * as.numeric(ll) + k * edf)
}

#' @rdname qx-anova
#' @export
extractAIC.qx_ph <- function(fit, scale = 0, k = 2, ...) {
  qx_refuse_dots("extractAIC", ...)
  qx_extract_aic(fit, k)
}

#' @rdname qx-anova
#' @export
extractAIC.qx_surv <- function(fit, scale = 0, k = 2, ...) {
  qx_refuse_dots("extractAIC", ...)
  qx_extract_aic(fit, k)
}

#' @rdname qx-anova
#' @export
drop1.qx_fit <- function(object, scope, scale = 0, test = c("none", "Chisq"), k = 2,
                         trace = FALSE, ...) {
  qx_refuse_dots("drop1", ...)
  if (object$loss == "squared" && identical(match.arg(test), "Chisq"))
    qx_stop("a least-squares fit has no likelihood for a likelihood-ratio test; use test = \"none\"")
  qx_drop1(object, scope, test, k, trace)
}

# extractAIC of qx_fit: least squares as lm's, n log(RSS/n) + k edf with the weighted residual
# sum of squares of the cases with positive weight; entropy and softmax -2 log L + k df.
#' @rdname qx-anova
#' @export
extractAIC.qx_fit <- function(fit, scale = 0, k = 2, ...) {
  qx_refuse_dots("extractAIC", ...)
  if (fit$loss != "squared") return(qx_extract_aic(fit, k))
  if (ncol(fit$target) > 1L)
    qx_stop("extractAIC() of least squares needs a fit of one output")
  n <- sum(fit$case_weights > 0)
  rss <- sum(fit$case_weights * qx_fit_residuals(fit, "response")^2)
  c(fit$df, n * log(rss / n) + k * fit$df)
}

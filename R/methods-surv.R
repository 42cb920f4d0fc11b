# Methods of a parametric event-time network: print, summary (survreg's coefficient table,
# with Log(scale), and the likelihood-ratio test against the intercept-only model), coef,
# vcov, logLik (the log-likelihood of the event time on its own scale, without the decay
# penalty), nobs and concordance. Relies on fit-surv.R, predict-surv.R and summary.R
# (qx_ph_warn).

# How print and summary name each distribution.
qx_surv_label <- function(x) {
  switch(x$dist, exponential = "Exponential distribution", weibull = "Weibull distribution",
         lognormal = "Log-normal distribution", loglogistic = "Log-logistic distribution",
         hazard = sprintf("Log-hazard on a time grid of %d points", x$grid),
         lognormal_scale = "Log-normal distribution with a network scale")
}

#' Methods for parametric event-time networks
#'
#' \code{coef} gives, without hidden units, survreg's coefficients: the intercept and slopes
#' of \eqn{\log T}{log T} on the original scale of the covariates (for \code{"hazard"}, those
#' of the log-hazard and its slope in time, \code{"(time)"}; for \code{"lognormal_scale"} also
#' the slopes of \code{Log(scale)}); with hidden units the weights of the network. \code{vcov}
#' gives their covariance, the inverse Hessian of the penalised objective carried over to
#' these coefficients, with \code{Log(scale)} as its last row for the Weibull, log-normal and
#' log-logistic, as survreg's has it; it needs a fit with \code{hessian = TRUE}.
#' \code{logLik} is the log-likelihood of the event times at the fit, without the decay
#' penalty, on the scale survreg uses (the density of the time itself), with \code{df} the
#' number of weights plus one for the scale of the Weibull, log-normal and log-logistic, so
#' that \code{AIC} and \code{BIC} compare fits of the same data, also with survreg's.
#' \code{nobs} is the number of cases.
#'
#' @param object,x a fit from \code{\link{qx_surv}}.
#' @param digits significant digits to print.
#' @param ... not used.
#' @name qx_surv-methods
#' @examples
#' fit <- qx_surv(Surv(time, status) ~ age + sex, data = lung, dist = "loglogistic")
#' fit
#' coef(fit)
#' sqrt(diag(vcov(fit)))
#' logLik(fit)
#' AIC(fit, survreg(Surv(time, status) ~ age + sex, data = lung, dist = "loglogistic"))
NULL

#' @rdname qx_surv-methods
#' @export
print.qx_surv <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  qx_ph_warn(x)
  if (x$network$hidden == 0L) {
    cat("Coefficients:\n")
    print(x$coefficients, digits = digits)
    cat("\n")
  } else {
    qx_print_network(sprintf("Event-time network (%s)", qx_surv_label(x)), x,
                     sprintf("n = %d, events = %d", x$n, x$nevent))
  }
  qx_surv_print_scale(x, digits)
  qx_surv_print_lr(x, digits)
  invisible(x)
}

#' @rdname qx_surv-methods
#' @export
coef.qx_surv <- function(object, ...) {
  qx_refuse_dots("coef", ...)
  object$coefficients
}

#' @rdname qx_surv-methods
#' @export
vcov.qx_surv <- function(object, ...) {
  qx_refuse_dots("vcov", ...)
  qx_vcov(object)
}

#' @rdname qx_surv-methods
#' @export
logLik.qx_surv <- function(object, ...) {
  structure(object$loglik[2L], df = object$df, nobs = object$n, class = "logLik")
}

#' @rdname qx_surv-methods
#' @export
nobs.qx_surv <- function(object, ...) object$n

#' Summary of a parametric event-time network
#'
#' @param object a fit from \code{\link{qx_surv}}.
#' @param x a summary from \code{summary.qx_surv}.
#' @param digits significant digits to print.
#' @param signif.stars whether to flag small p-values with stars.
#' @param ... not used.
#' @return An object of class \code{"summary.qx_surv"}: without hidden units the coefficient
#'   table of survreg (\code{table}: Value, Std. Error, z, p, with \code{Log(scale)}); the
#'   log-likelihoods of the intercept-only model and of the fit; the likelihood-ratio test
#'   (\code{chi}: statistic, degrees of freedom, p-value); \code{aic}; the concordance; the
#'   sizes of the data and the network, and the convergence record.
#' @details The intercept-only model keeps the output bias (and the scale) and sets every
#'   other weight to zero; the test has as many degrees of freedom as the fit has further
#'   parameters. With \code{decay > 0} the fit is penalised and the test is only a guide.
#' @examples
#' fit <- qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = lung, dist = "lognormal")
#' summary(fit)
#' @export
summary.qx_surv <- function(object, ...) {
  qx_refuse_dots("summary", ...)
  chisq <- 2 * (object$loglik[2L] - object$loglik[1L])
  df <- object$df - object$null_df
  cc <- if (attr(object$y, "type") == "right") concordance.qx_surv(object)
        else list(concordance = NA_real_, var = NA_real_)
  out <- list(call = object$call, dist = object$dist, grid = object$grid, n = object$n,
              na.action = object$na.action,
              nevent = object$nevent, network = object$network, decay = object$decay,
              seed = object$seed, starts = object$starts, scale = object$scale,
              theta = object$theta, loglik = object$loglik,
              chi = c(chisq = chisq, df = df,
                      p = stats::pchisq(chisq, df, lower.tail = FALSE)),
              aic = stats::AIC(object),
              concordance = c(C = unname(cc$concordance), "se(C)" = sqrt(cc$var)),
              convergence = object$convergence, hidden_share = object$hidden_share)
  if (object$network$hidden == 0L) {
    out$table <- qx_surv_coef_table(object)
  } else {
    out$effects <- qx_average_effects(object)
  }
  class(out) <- "summary.qx_surv"
  out
}

#' @rdname summary.qx_surv
#' @export
print.summary.qx_surv <- function(x, digits = max(getOption("digits") - 3L, 3L),
                                  signif.stars = getOption("show.signif.stars"), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  qx_ph_warn(x)
  if (!is.null(x$table)) {
    table <- x$table
    if (!anyNA(table[!is.na(table[, "Value"]), 2L]))
      stats::printCoefmat(table, digits = digits, signif.stars = signif.stars,
                          P.values = TRUE, has.Pvalue = TRUE,
                          cs.ind = seq_len(ncol(table) - 2L), tst.ind = ncol(table) - 1L)
    else print(table[, "Value", drop = FALSE], digits = digits)
    cat("\n")
  } else {
    qx_print_network(sprintf("Event-time network (%s)", qx_surv_label(x)), x,
                     sprintf("n = %d, events = %d", x$n, x$nevent))
    cat(sprintf("AIC %s\n\n", format(round(x$aic, 1L), nsmall = 1L)))
    qx_print_average_effects(x$effects, "the linear predictor of log T", 0.95, digits)
  }
  qx_surv_print_scale(x, digits)
  if (x$network$hidden == 0L) cat(qx_surv_label(x), "\n", sep = "")
  qx_surv_print_lr(x, digits)
  # none for left- and interval-censored responses
  if (!is.na(x$concordance[1L]))
    cat(sprintf("Concordance= %s  (se = %s )\n", format(round(x$concordance[1L], 3L)),
                format(round(x$concordance[2L], 3L))))
  invisible(x)
}

# survreg's coefficient table: Value, Std. Error, z and p of the coefficients and, for the
# Weibull, log-normal and log-logistic, of Log(scale); the last three columns NA when the
# fit has no usable covariance or did not converge.
qx_surv_coef_table <- function(object) {
  value <- drop(object$jacobian %*% object$params) + object$offset
  usable <- !is.null(object$var) && isTRUE(object$hessian_pd) &&
    object$convergence$converged
  se_of <- function(v) if (usable) sqrt(diag(v))[names(value)] else rep(NA_real_, length(value))
  se <- se_of(object$var)
  z <- value / se
  p <- 2 * stats::pnorm(-abs(z))
  # a robust fit, as survreg's: the robust "Std. Err" and the model-based "(Naive SE)"
  table <- if (is.null(object$naive.var)) cbind(Value = value, "Std. Error" = se, z = z, p = p)
           else cbind(Value = value, "Std. Err" = se, "(Naive SE)" = se_of(object$naive.var),
                      z = z, p = p)
  qx_aliased_rows(table, object)
}

# The scale line, as survreg prints it: "Scale= s", or one scale per stratum.
qx_surv_print_scale <- function(x, digits) {
  if (is.null(x$theta)) return(invisible(NULL))
  if (length(x$scale) == 1L) cat(sprintf("Scale= %s\n\n", format(x$scale, digits = digits)))
  else {
    cat("Scale:\n")
    print(x$scale, digits = digits)
    cat("\n")
  }
}

# The lines of the likelihoods and the test, as survreg prints them.
qx_surv_print_lr <- function(x, digits) {
  chisq <- 2 * (x$loglik[2L] - x$loglik[1L])
  df <- if (!is.null(x$chi)) x$chi[["df"]] else x$df - x$null_df
  cat(sprintf("Loglik(model)= %s   Loglik(intercept only)= %s\n",
              format(round(x$loglik[2L], 1L), nsmall = 1L),
              format(round(x$loglik[1L], 1L), nsmall = 1L)))
  cat(sprintf("\tChisq= %s on %d degrees of freedom, p= %s \n", format(round(chisq, 2L)),
              as.integer(df),
              format(signif(stats::pchisq(chisq, df, lower.tail = FALSE), 2L))))
  if (x$decay > 0) cat("(a penalised fit: the test is only a guide)\n")
  cat(sprintf("n= %d \n", x$n))
  qx_print_missing(x)
}

# The lines that describe a network fit, for print and summary of qx_surv and qx_fit: its
# kind and size, the data (`counts`), the decay and the starts.
qx_print_network <- function(kind, x, counts) {
  starts <- length(x$starts$values)
  cat(sprintf("%s: %s\n", kind, qx_network_label(x$network)))
  cat(sprintf("%s, decay %s, %s (seed %d); %s\n", counts, format(x$decay),
              if (starts == 1L) "one start" else sprintf("best of %d starts", starts),
              x$seed, if (x$convergence$converged) "converged" else "did not converge"))
  qx_print_share(x)
}

#' Concordance of a parametric event-time network
#'
#' Harrell's concordance between the predicted risk and the observed survival, computed by
#' \code{\link[survival]{concordance}}: a pair is concordant when the case predicted to fail
#' sooner has the earlier event. Cases are ranked by their location \eqn{\eta}{eta} (the
#' negative of survreg's linear predictor), which orders the median event times; for
#' \code{dist = "hazard"}, whose curves may cross, by the cumulative hazard at the median
#' time of the fit's data.
#'
#' @param object a fit from \code{\link{qx_surv}}.
#' @param ... not used; an argument given there (such as a second model) stops with a
#'   message naming it.
#' @param newdata a data frame holding the response and the covariates of new cases; by
#'   default the cases of the fit.
#' @return A \code{concordance} object of the survival package.
#' @examples
#' fit <- qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
#' concordance(fit)
#' @export
concordance.qx_surv <- function(object, ..., newdata) {
  qx_refuse_dots("concordance", ...)
  cases <- qx_new_cases(object, newdata)
  y <- cases$y
  if (attr(y, "type") != "right")
    qx_stop("the concordance needs right-censored times; left- and interval-censored responses have no ordering of pairs that survival::concordance computes")
  risk <- if (object$dist_type == 5L)
    qx_surv_curves(object, cases$x, stats::median(object$y[, "time"]), "cumhaz")[, 1L]
  else qx_surv_location(object, cases$x)$eta
  result <- survival::concordance(y ~ risk, reverse = TRUE)
  result$call <- match.call()
  result
}

# Summaries of proportional-hazards networks: without hidden units the coefficient table of
# coxph (coef, exp(coef), se(coef), z, p, confidence limits) and the likelihood-ratio test;
# with hidden units the size of the network and the fit statistics. A fit that did not
# converge is warned about and shown without standard errors.

#' Summary of a proportional-hazards network
#'
#' @param object a fit from \code{\link{qx_ph}}.
#' @param x a summary from \code{summary.qx_ph}.
#' @param conf.int level of the confidence limits of \code{exp(coef)}.
#' @param digits significant digits to print.
#' @param signif.stars whether to flag small p-values with stars.
#' @param ... not used.
#' @return An object of class \code{"summary.qx_ph"}: the coefficient table
#'   (\code{coefficients}, without hidden units), the confidence limits (\code{conf.int}),
#'   the log partial likelihoods of the null model and the fit, the likelihood-ratio test
#'   (\code{logtest}), \code{AIC}, the concordance, the sizes of the data and the network,
#'   and the convergence record.
#' @details The likelihood-ratio statistic is twice the gain in log partial likelihood over
#'   the model with all weights zero, on as many degrees of freedom as there are free
#'   weights. With \code{decay > 0} the fit is penalised and the test is only a guide.
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
#' summary(fit)
#' @export
summary.qx_ph <- function(object, conf.int = 0.95, ...) {
  qx_refuse_dots("summary", ...)
  lr <- 2 * (object$loglik[2L] - object$loglik[1L])
  df <- sum(object$free)
  cc <- concordance.qx_ph(object)
  out <- list(call = object$call, n = object$n, nevent = object$nevent,
              na.action = object$na.action,
              network = object$network, time_varying = object$time_varying,
              time_points = object$time_points, decay = object$decay,
              seed = object$seed, starts = object$starts, loglik = object$loglik,
              logtest = c(test = lr, df = df,
                          pvalue = stats::pchisq(lr, df, lower.tail = FALSE)),
              aic = stats::AIC(object),
              concordance = c(C = unname(cc$concordance), "se(C)" = sqrt(cc$var)),
              convergence = object$convergence, hidden_share = object$hidden_share)
  if (object$network$hidden == 0L) {
    table <- qx_ph_coef_table(object)
    z <- stats::qnorm((1 + conf.int) / 2)
    beta <- table[, "coef"]
    se <- table[, if (is.null(object$naive.var)) "se(coef)" else "robust se"]
    out$coefficients <- table
    out$conf.int <- cbind("exp(coef)" = exp(beta), "exp(-coef)" = exp(-beta),
                          exp(beta - z * se), exp(beta + z * se))
    colnames(out$conf.int)[3:4] <- paste(c("lower", "upper"),
                                         sub("^0", "", format(conf.int, nsmall = 2L)))
  } else {
    out$effects <- qx_average_effects(object, conf.int)
  }
  out$conf.level <- conf.int
  class(out) <- "summary.qx_ph"
  out
}

#' @rdname summary.qx_ph
#' @export
print.summary.qx_ph <- function(x, digits = max(getOption("digits") - 3L, 3L),
                                signif.stars = getOption("show.signif.stars"), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  qx_ph_warn(x)
  if (x$network$hidden == 0L) {
    cat(sprintf("  n= %d, number of events= %d\n", x$n, x$nevent))
    qx_print_missing(x)
    cat("\n")
    table <- x$coefficients
    if (!anyNA(table[, "se(coef)"])) {
      stats::printCoefmat(table, digits = digits, signif.stars = signif.stars,
                          P.values = TRUE, has.Pvalue = TRUE)
      cat("\n")
      print(x$conf.int, digits = digits)
    } else {
      print(table[, 1:2, drop = FALSE], digits = digits)
    }
    cat("\n")
  } else {
    qx_ph_print_network(x, digits)
    cat(sprintf("AIC %s\n\n", format(round(x$aic, 1L), nsmall = 1L)))
    qx_print_average_effects(x$effects, "the log hazard", x$conf.level, digits)
  }
  cat(sprintf("Concordance= %s  (se = %s )\n", format(round(x$concordance[1L], 3L)),
              format(round(x$concordance[2L], 3L))))
  cat(sprintf("Likelihood ratio test= %s  on %d df,   p=%s\n",
              format(round(x$logtest["test"], 2L)), as.integer(x$logtest["df"]),
              format.pval(x$logtest["pvalue"], digits = digits)))
  if (x$decay > 0) cat("(a penalised fit: the test is only a guide)\n")
  invisible(x)
}

# The coefficient table of a model without hidden units: coef, exp(coef), se(coef), z and
# Pr(>|z|), the last three NA when the fit has no usable covariance or did not converge. A
# robust fit has, as coxph's, the model-based se(coef) and a "robust se" column from which z
# is formed.
qx_ph_coef_table <- function(object) {
  beta <- object$coefficients
  usable <- !is.null(object$var) && isTRUE(object$hessian_pd) &&
    object$convergence$converged
  se_of <- function(v) if (usable) sqrt(diag(v)) else rep(NA_real_, length(beta))
  se <- se_of(object$var)
  z <- beta / se
  robust <- if (!is.null(object$naive.var)) cbind("robust se" = se)
  cbind(coef = beta, "exp(coef)" = exp(beta),
        "se(coef)" = if (is.null(robust)) se else se_of(object$naive.var), robust, z = z,
        "Pr(>|z|)" = 2 * stats::pnorm(-abs(z)))
}

# Warns, for print and summary, when the fit did not converge; its standard errors are then
# not shown.
qx_ph_warn <- function(x) {
  if (!x$convergence$converged) {
    warning(x$convergence$message, call. = FALSE)
    cat("Warning: the fit did not converge; standard errors are not shown.\n\n")
  }
}

# The line of the rows na.action left out, as coxph, survreg and lm print it.
qx_print_missing <- function(x) {
  if (!is.null(x$na.action)) cat(sprintf("   (%s)\n", stats::naprint(x$na.action)))
}

qx_ph_print_lr <- function(x, digits) {
  lr <- 2 * (x$loglik[2L] - x$loglik[1L])
  df <- sum(x$free)
  cat(sprintf("Likelihood ratio test=%s  on %d df, p=%s\n", format(round(lr, 2L)), df,
              format(signif(stats::pchisq(lr, df, lower.tail = FALSE), digits))))
  cat(sprintf("n= %d, number of events= %d \n", x$n, x$nevent))
  qx_print_missing(x)
}

# The lines that describe a network fit: its size, the data, the decay and the starts, and
# the log partial likelihoods. Used by print and summary.
qx_ph_print_network <- function(x, digits) {
  net <- x$network
  kind <- if (x$time_varying) "Time-varying proportional-hazards network"
          else "Proportional-hazards network"
  cat(sprintf("%s: %s\n", kind, qx_network_label(net)))
  if (x$time_varying)
    cat(sprintf("time is the last input, at %d time points\n", length(x$time_points)))
  starts <- length(x$starts$values)
  cat(sprintf("n = %d, events = %d, decay %s, %s (seed %d); %s\n", x$n, x$nevent,
              format(x$decay), if (starts == 1L) "one start" else
                sprintf("best of %d starts", starts), x$seed,
              if (x$convergence$converged) "converged" else "did not converge"))
  qx_print_missing(x)
  cat(sprintf("log partial likelihood %s (null model %s)\n",
              format(round(x$loglik[2L], 1L), nsmall = 1L),
              format(round(x$loglik[1L], 1L), nsmall = 1L)))
  qx_print_share(x)
}

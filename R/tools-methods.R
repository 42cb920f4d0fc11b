# Methods for the generics of optional packages: riskRegression's predictRisk (so that Score
# compares a network with coxph by AUC and Brier score), pec's predictSurvProb, and broom's
# tidy, glance and augment (generics from the generics package). They are registered on load
# when those packages are installed (zzz.R), so none of them is needed to use quillex.
# Relies on predict-ph.R, predict-surv.R, summary.R and the residuals.

#' Methods for riskRegression, pec and broom
#'
#' When these packages are installed, loading quillex registers methods of their generics
#' for \code{qx_ph} and \code{qx_surv} fits (and, for broom, \code{qx_fit} fits):
#' \describe{
#'   \item{\code{riskRegression::predictRisk(object, newdata, times, cause, diag = FALSE)}}{the
#'     probability of an event by each of \code{times}, \eqn{1 - S(t \mid x)}{1 - S(t | x)},
#'     one row per case of \code{newdata}; with \code{diag = TRUE} each case at its own
#'     time. So \code{riskRegression::Score} compares networks with \code{coxph} by AUC and
#'     Brier score. Influence functions (\code{iid}, \code{average.iid}) are not available.}
#'   \item{\code{pec::predictSurvProb(object, newdata, times)}}{\eqn{S(t \mid x)}{S(t | x)}.}
#'   \item{\code{broom::tidy(x, exponentiate = FALSE, conf.int = FALSE, conf.level = 0.95)}}{the
#'     coefficient table (term, estimate, std.error, statistic, p.value, and the limits);
#'     for a network its free weights, without standard errors.}
#'   \item{\code{broom::glance(x)}}{one row of fit statistics: sizes, the likelihood-ratio
#'     test, concordance, \code{logLik}, \code{AIC}, \code{BIC}.}
#'   \item{\code{broom::augment(x, data, newdata, type.predict, type.residuals)}}{the data
#'     (by default the model frame) with \code{.fitted} (\code{predict} of
#'     \code{type.predict}) and \code{.resid} (\code{residuals} of \code{type.residuals});
#'     for \code{newdata} only \code{.fitted}.}
#' }
#' Arguments these methods do not support stop with a message naming them.
#'
#' @name qx-tools
#' @examples
#' # status coded 0/1: Score reads lung's 1/2 as two competing causes
#' d <- transform(lung, status = status - 1)
#' train <- d[seq_len(nrow(d)) %% 3 != 1, ]
#' test <- d[seq_len(nrow(d)) %% 3 == 1, ]
#' net <- qx_ph(Surv(time, status) ~ age + sex, data = train, hidden = 2, decay = 0.5,
#'              seed = 1)
#' cox <- coxph(Surv(time, status) ~ age + sex, data = train, x = TRUE)
#' if (requireNamespace("riskRegression", quietly = TRUE)) {
#'   score <- riskRegression::Score(list(net = net, cox = cox),
#'                                  formula = Surv(time, status) ~ 1, data = test,
#'                                  times = c(180, 365), metrics = c("auc", "brier"))
#'   score$AUC$score
#' }
#' if (requireNamespace("broom", quietly = TRUE)) {
#'   broom::tidy(qx_ph(Surv(time, status) ~ age + sex, data = lung), exponentiate = TRUE)
#'   broom::glance(net)
#' }
NULL

# Survival probabilities of the cases of newdata at `times`: one row per case, one column per
# time; with diag, each case at its own one of `times` (a vector).
qx_tool_survival <- function(object, newdata, times, diag = FALSE) {
  if (missing(newdata)) qx_stop("give the cases to predict for (newdata = ...)")
  if (!is.numeric(times) || !length(times) || anyNA(times))
    qx_stop("'times' must be a vector of numbers")
  if (diag && length(times) != nrow(newdata))
    qx_stop("diag = TRUE needs one time per row of newdata")
  p <- unname(stats::predict(object, newdata = newdata, type = "survival",
                             times = if (diag) sort(unique(times)) else times))
  if (diag) p[cbind(seq_len(nrow(p)), match(times, sort(unique(times))))] else p
}

# riskRegression::predictRisk: the probability of an event by each of `times`, 1 - S(t | x),
# as its methods for coxph and survreg give it. `cause` is that of a single event; the
# influence functions are not available.
qx_predict_risk <- function(object, newdata, times, cause, diag = FALSE, iid = FALSE,
                            average.iid = FALSE, product.limit = FALSE, ...) {
  qx_refuse_dots("predictRisk", ...)
  qx_refuse_risk_options(iid, average.iid, product.limit, "; the curves are exp(-H)")
  1 - qx_tool_survival(object, newdata, times, diag)
}

# predictRisk's options that quillex fits do not offer, refused with what to use instead;
# `why` ends the message on product.limit.
qx_refuse_risk_options <- function(iid, average.iid, product.limit, why) {
  if (isTRUE(iid) || isTRUE(average.iid))
    qx_stop("predictRisk(): iid and average.iid are not available for quillex fits; use ",
            "Score(..., se.fit = FALSE) or a bootstrap (split.method = \"bootcv\")")
  if (isTRUE(product.limit))
    qx_stop("predictRisk(): product.limit = TRUE is not available", why)
}

# pec::predictSurvProb: S(t | x) of the cases of newdata at `times`.
qx_predict_surv_prob <- function(object, newdata, times, ...) {
  qx_refuse_dots("predictSurvProb", ...)
  qx_tool_survival(object, newdata, times)
}

# A data frame as broom returns it (a tibble when tibble is installed).
qx_tibble <- function(df) {
  rownames(df) <- NULL
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else df
}

# broom's tidy: one row per coefficient (per free weight of a network), with estimate,
# std.error, statistic and p.value, and with conf.int the limits; exponentiate turns the
# estimate and limits of a proportional-hazards fit into hazard ratios.
qx_tidy <- function(x, exponentiate = FALSE, conf.int = FALSE, conf.level = 0.95, ...) {
  qx_refuse_dots("tidy", ...)
  table <- if (x$network$hidden > 0L) NULL
           else if (inherits(x, "qx_ph"))
             qx_ph_coef_table(x)[, c("coef", "se(coef)", "z", "Pr(>|z|)"), drop = FALSE]
           else if (inherits(x, "qx_surv")) qx_surv_tidy_columns(qx_surv_coef_table(x))
           else summary(x)$coefficients
  if (is.null(table)) {
    w <- x$weights[x$free]
    table <- cbind(w, NA_real_, NA_real_, NA_real_)
    rownames(table) <- names(w)
  }
  out <- data.frame(term = rownames(table), estimate = unname(table[, 1L]),
                    std.error = unname(table[, 2L]), statistic = unname(table[, 3L]),
                    p.value = unname(table[, 4L]), stringsAsFactors = FALSE)
  # a robust fit's z is formed from its robust se, as broom shows coxph's
  if (inherits(x, "qx_ph") && !is.null(x$naive.var) && x$network$hidden == 0L)
    out <- cbind(out[1:3], robust.se = unname(qx_ph_coef_table(x)[, "robust se"]), out[4:5])
  if (conf.int) {
    z <- stats::qnorm((1 + conf.level) / 2)
    se <- if (is.null(out$robust.se)) out$std.error else out$robust.se
    out$conf.low <- out$estimate - z * se
    out$conf.high <- out$estimate + z * se
  }
  if (exponentiate) {
    cols <- intersect(c("estimate", "conf.low", "conf.high"), names(out))
    out[cols] <- lapply(out[cols], exp)
  }
  qx_tibble(out)
}

# Value, standard error (the robust one of a robust fit), z and p of survreg's table.
qx_surv_tidy_columns <- function(table) {
  table[, c(1L, 2L, ncol(table) - 1L, ncol(table)), drop = FALSE]
}

# broom's glance: one row of fit statistics, named as glance names those of coxph, survreg
# and lm.
qx_glance <- function(x, ...) {
  qx_refuse_dots("glance", ...)
  ll <- if (inherits(x, "qx_fit") && x$loss == "squared") NA_real_ else stats::logLik(x)
  base <- data.frame(logLik = as.numeric(ll),
                     AIC = if (is.na(ll)) NA_real_ else stats::AIC(x),
                     BIC = if (is.na(ll)) NA_real_ else stats::BIC(x),
                     nobs = x$n)
  extra <- if (inherits(x, "qx_fit")) {
    data.frame(n = x$n, df = x$df, criterion = x$value)
  } else {
    s <- summary(x)
    test <- if (inherits(x, "qx_ph")) s$logtest else s$chi
    out <- data.frame(n = x$n, nevent = x$nevent, statistic = unname(test[1L]),
                      df = unname(test[2L]), p.value = unname(test[3L]),
                      concordance = unname(s$concordance[1L]),
                      std.error.concordance = unname(s$concordance[2L]))
    # the likelihood-ratio test under the names glance gives coxph's
    if (inherits(x, "qx_ph"))
      names(out)[3:5] <- c("statistic.log", "df.log", "p.value.log")
    out
  }
  qx_tibble(cbind(extra, base))
}

# broom's augment: the data (by default the fit's model frame; newdata when given) with the
# predictions as .fitted and, for the fit's own cases, the residuals as .resid.
qx_augment <- function(x, data = NULL, newdata = NULL, type.predict, type.residuals, ...) {
  qx_refuse_dots("augment", ...)
  if (!is.null(newdata)) {
    out <- as.data.frame(newdata)
    out$.fitted <- unname(stats::predict(x, newdata = newdata, type = type.predict))
    return(qx_tibble(out))
  }
  out <- if (is.null(data)) stats::model.frame(x) else as.data.frame(data)
  fitted <- stats::predict(x, type = type.predict)
  resid <- stats::residuals(x, type = type.residuals)
  if (length(fitted) != nrow(out))
    qx_stop("'data' must hold the rows of the fit (fit with na.action = na.exclude to keep ",
            "the others)")
  out$.fitted <- unname(fitted)
  out$.resid <- unname(resid)
  qx_tibble(out)
}

qx_augment_ph <- function(x, data = NULL, newdata = NULL, type.predict = "lp",
                          type.residuals = "martingale", ...) {
  qx_augment(x, data, newdata, type.predict, type.residuals, ...)
}

qx_augment_surv <- function(x, data = NULL, newdata = NULL, type.predict = "response",
                            type.residuals = "response", ...) {
  qx_augment(x, data, newdata, type.predict, type.residuals, ...)
}

qx_augment_fit <- function(x, data = NULL, newdata = NULL, type.predict = "response",
                           type.residuals = "response", ...) {
  qx_augment(x, data, newdata, type.predict, type.residuals, ...)
}

# From a formula and a data frame to the inputs of a network, and back again for new data:
# the model frame (honouring subset and na.action), the model matrix with factors expanded
# and no intercept column, the standardisation of its columns (kept for predict), and the
# same matrix for newdata, built from the stored terms, factor levels and contrasts.

# Evaluates the model frame of a fitting function's call in the caller's frame, as lm does:
# `call` is the fitting function's match.call(), `env` its parent.frame(). The frame is built
# with every row, `check_response` (a function of the response, or NULL) judges the
# response of all rows, and then the call's na.action (by default getOption("na.action"))
# drops or refuses rows with missing values. Case weights, when the call has them, come
# along as the frame's "(weights)" column (model.weights). Factor levels unused in the rows
# kept are dropped. Terms with
# specials (strata, cluster, offset, tt) are refused.
qx_model_frame <- function(call, env, check_response = NULL) {
  if (is.null(call$formula)) qx_stop("a model formula is needed, as in Surv(time, status) ~ x")
  keep <- match(c("formula", "data", "subset", "weights"), names(call), 0L)
  mf <- call[c(1L, keep)]
  mf$drop.unused.levels <- TRUE
  mf$na.action <- quote(stats::na.pass)
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, env)
  tt <- attr(mf, "terms")
  if (!is.null(attr(tt, "offset")))
    qx_stop("offset() terms are not supported; remove them from the formula")
  specials <- intersect(all.names(stats::formula(tt)[[3L]]),
                        c("strata", "cluster", "tt", "frailty", "pspline"))
  if (length(specials))
    qx_stop(sprintf("%s() terms are not supported; remove them from the formula",
                    specials[1L]))
  if (!is.null(check_response)) check_response(stats::model.response(mf))
  na_action <- if (is.null(call$na.action)) getOption("na.action", "na.omit")
               else eval(call$na.action, env)
  if (!is.null(na_action)) mf <- match.fun(na_action)(mf)
  mf[] <- lapply(mf, function(v) if (is.factor(v)) droplevels(v) else v)
  if (nrow(mf) == 0L) qx_stop("no rows left in the data (after subset and na.action)")
  mf
}

# The inputs of a model frame: the model matrix without its intercept column (factors coded
# by their contrasts as if an intercept were present, as coxph does), with the terms, factor
# levels and contrasts needed to rebuild it for new data.
qx_design <- function(mf) {
  tt <- stats::delete.response(attr(mf, "terms"))
  attr(tt, "intercept") <- 1L
  qx_check_levels(mf, tt)
  x <- stats::model.matrix(tt, mf)
  contrasts <- attr(x, "contrasts")
  assign <- attr(x, "assign")[colnames(x) != "(Intercept)"]
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  if (ncol(x) == 0L) qx_stop("the formula has no covariates; give at least one input")
  if (anyNA(x))
    qx_stop("missing values among the covariates; drop those rows with na.action = na.omit")
  qx_check_finite(x, "the data", "drop or recode those rows")
  qx_drop_aliased(list(x = x, terms = tt, xlevels = stats::.getXlevels(tt, mf),
                       contrasts = contrasts, assign = assign))
}

# A factor (or character or logical variable) of the formula that takes a single value in the
# rows kept has no contrast to code; the fit stops naming it.
qx_check_levels <- function(mf, tt) {
  vars <- rownames(attr(tt, "factors"))
  single <- vars[vapply(vars, function(v) {
    col <- mf[[v]]
    (is.factor(col) || is.character(col) || is.logical(col)) &&
      length(unique(col[!is.na(col)])) < 2L
  }, logical(1))]
  if (length(single))
    qx_stop(sprintf("factor %s has a single level in the data; remove it from the formula",
                    paste0("'", single, "'", collapse = ", ")))
}

# Infinite values in columns of the model matrix x stop with a message naming the columns;
# `where` says whose values they are and `what` what to do about them.
qx_check_finite <- function(x, where, what) {
  infinite <- colnames(x)[colSums(is.infinite(x)) > 0L]
  if (length(infinite))
    qx_stop(sprintf("%s holds infinite values in covariate%s %s; %s", where,
                    if (length(infinite) > 1L) "s" else "",
                    paste0("'", infinite, "'", collapse = ", "), what))
}

# Centre and scale of every input column: mean and standard deviation. A constant column
# carries no information and would be divided by zero, so it stops the fit.
qx_scaling <- function(x) {
  center <- colMeans(x)
  scale <- sqrt(colSums(sweep(x, 2L, center)^2) / max(nrow(x) - 1L, 1L))
  flat <- qx_constant_columns(center, scale)
  if (any(flat))
    qx_stop(sprintf("%s %s %s constant in the data; remove %s from the formula",
                    if (sum(flat) > 1L) "covariates" else "covariate",
                    paste0("'", colnames(x)[flat], "'", collapse = ", "),
                    if (sum(flat) > 1L) "are" else "is", if (sum(flat) > 1L) "them" else "it"))
  list(center = center, scale = scale)
}

qx_standardise <- function(x, scaling) {
  sweep(sweep(x, 2L, scaling$center), 2L, scaling$scale, "/")
}

# The model matrix of newdata for a fitted object that holds terms (with the response),
# xlevels and contrasts.
# Rows with missing covariates are kept (their predictions are NA); a variable missing from
# newdata, a factor level not seen in fitting, or an infinite value stops with a message
# naming it.
qx_new_design <- function(object, newdata) {
  if (!is.data.frame(newdata)) newdata <- as.data.frame(newdata)
  tt <- stats::delete.response(object$terms)
  absent <- setdiff(all.vars(tt), names(newdata))
  if (length(absent))
    qx_stop(sprintf("newdata lacks the variable%s %s used by the model",
                    if (length(absent) > 1L) "s" else "",
                    paste0("'", absent, "'", collapse = ", ")))
  for (v in names(object$xlevels)) {
    if (!v %in% names(newdata)) next
    unseen <- setdiff(unique(as.character(newdata[[v]][!is.na(newdata[[v]])])),
                      object$xlevels[[v]])
    if (length(unseen))
      qx_stop(sprintf("newdata has level%s %s of factor '%s' not seen in fitting",
                      if (length(unseen) > 1L) "s" else "",
                      paste0("'", unseen, "'", collapse = ", "), v))
  }
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels)
  x <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
  x <- x[, colnames(object$x), drop = FALSE]
  qx_check_finite(x, "newdata", "predictions need finite values (NA gives an NA prediction)")
  x
}

# The response and the model matrix of the cases of newdata whose response and covariates
# are all present, for measures that hold predictions against outcomes (concordance); those
# of the fit when newdata is missing.
qx_new_cases <- function(object, newdata) {
  if (missing(newdata)) return(list(x = object$x, y = object$y))
  mf <- stats::model.frame(object$terms, newdata, na.action = stats::na.omit,
                           xlev = object$xlevels)
  list(x = qx_new_design(object, newdata[rownames(mf), , drop = FALSE]),
       y = stats::model.response(mf))
}

# The fitted object: the matrix-level fit with what the methods need of the model frame
# (call, terms, factor levels, contrasts, na.action, design matrix and response) and its
# class; warns when the fit did not converge.
qx_finish_fit <- function(fit, call, mf, design, class) {
  fit$call <- call
  fit$terms <- attr(mf, "terms")
  fit$xlevels <- design$xlevels
  fit$contrasts <- design$contrasts
  fit$assign <- design$assign
  fit <- qx_fill_aliased(fit, design)
  fit$na.action <- attr(mf, "na.action")
  fit$x <- design$x
  fit$y <- stats::model.response(mf)
  class(fit) <- class
  if (class == "qx_ph") fit <- qx_check_monotone(fit)
  if (!fit$convergence$converged) warning(fit$convergence$message, call. = FALSE)
  fit
}

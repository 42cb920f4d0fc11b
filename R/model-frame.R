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
# kept are dropped; the call's id, when given, comes along as the "(id)" column. Terms with
# specials (strata, cluster, offset, tt, frailty, pspline, ridge) are refused with what to use
# instead (refused-terms.R), except the ones named in `allow` ("strata", "offset",
# "cluster").
qx_model_frame <- function(call, env, check_response = NULL, allow = character(0)) {
  if (is.null(call$formula)) qx_stop("a model formula is needed, as in Surv(time, status) ~ x")
  # refused specials before the frame is made: tt() is no function to evaluate
  formula <- eval(call$formula, env)
  specials <- intersect(all.names(formula[[length(formula)]]),
                        setdiff(c("strata", "cluster", "tt", "frailty", "pspline", "ridge"),
                                allow))
  if (length(specials)) qx_refuse_term(specials[1L])
  keep <- match(c("formula", "data", "subset", "weights", "id", "istate"), names(call), 0L)
  mf <- call[c(1L, keep)]
  mf$drop.unused.levels <- TRUE
  mf$na.action <- quote(stats::na.pass)
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, env)
  tt <- attr(mf, "terms")
  if (!is.null(attr(tt, "offset")) && !"offset" %in% allow)
    qx_stop("offset() terms are not supported by this model; remove them from the formula")
  if (!is.null(check_response)) check_response(stats::model.response(mf))
  na_action <- if (is.null(call$na.action)) getOption("na.action", "na.omit")
               else eval(call$na.action, env)
  # the standard actions leave a frame without missing values as it is: their row-by-row
  # pass (1.3 s at a million rows) is skipped then
  standard <- list(stats::na.omit, stats::na.exclude, stats::na.fail, stats::na.pass)
  if (!is.null(na_action)) {
    action <- match.fun(na_action)
    if (anyNA(mf) || !any(vapply(standard, function(f) identical(f, action), logical(1))))
      mf <- action(mf)
  }
  if (any(vapply(mf, is.factor, logical(1))))
    mf[] <- lapply(mf, function(v) if (is.factor(v)) droplevels(v) else v)
  if (nrow(mf) == 0L) qx_stop("no rows left in the data (after subset and na.action)")
  mf
}

# The model frame reduced to its response column, with the attributes that the fitted object
# keeps (terms, na.action): what is left of the frame once the design is made.
qx_frame_response <- function(mf) {
  shell <- mf[1L]
  attr(shell, "terms") <- attr(mf, "terms")
  attr(shell, "na.action") <- attr(mf, "na.action")
  shell
}

# The inputs of a model frame: the model matrix without its intercept column (factors coded
# by their contrasts as if an intercept were present, as coxph does), with the terms, factor
# levels and contrasts needed to rebuild it for new data. Without factors the matrix is made
# without the intercept column, the same columns without a copy of them all (it keeps
# model.matrix's "assign" attribute: removing an attribute of the matrix would copy it).
qx_design <- function(mf) {
  tt <- stats::delete.response(attr(mf, "terms"))
  attr(tt, "intercept") <- 1L
  qx_check_levels(mf, tt)
  terms <- qx_covariate_terms(tt)
  vars <- rownames(attr(tt, "factors"))
  coded <- vapply(vars, function(v) {
    col <- mf[[v]]
    is.null(col) || is.factor(col) || is.character(col) || is.logical(col)
  }, logical(1))
  if (!any(coded)) attr(terms, "intercept") <- 0L
  x <- stats::model.matrix(terms, mf)
  contrasts <- attr(x, "contrasts")
  intercept <- colnames(x) == "(Intercept)"
  assign <- attr(x, "assign")[!intercept]
  if (any(intercept)) x <- x[, !intercept, drop = FALSE]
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
  # a strata() term of one level is one stratum, as coxph fits it
  vars <- grep("^strata\\(", rownames(attr(tt, "factors")), value = TRUE, invert = TRUE)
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
  # the extremes first, which copy nothing (rows of NA only give -Inf and Inf, checked below)
  ends <- suppressWarnings(c(min(x, na.rm = TRUE), max(x, na.rm = TRUE)))
  if (length(x) == 0L || all(is.finite(ends))) return(invisible(NULL))
  infinite <- colnames(x)[colSums(is.infinite(x)) > 0L]
  if (length(infinite))
    qx_stop(sprintf("%s holds infinite values in covariate%s %s; %s", where,
                    if (length(infinite) > 1L) "s" else "",
                    paste0("'", infinite, "'", collapse = ", "), what))
}

# Centre and scale of every input column: mean and standard deviation, over rows weighted by
# `weights` when given (qx_id_weights: each subject counts once); without weights `center` and
# `scale` are taken when given, as qx_drop_aliased has them. A constant column carries no
# information and would be divided by zero, so it stops the fit.
qx_scaling <- function(x, weights = NULL, center = NULL, scale = NULL) {
  if (!is.null(weights)) {
    center <- colSums(x * weights) / sum(weights)
    scale <- qx_column_sd(x, center, weights)
  }
  if (is.null(center)) center <- colMeans(x)
  if (is.null(scale)) scale <- qx_column_sd(x, center)
  flat <- qx_constant_columns(center, scale)
  if (any(flat))
    qx_stop(sprintf("%s %s %s constant in the data; remove %s from the formula",
                    if (sum(flat) > 1L) "covariates" else "covariate",
                    paste0("'", colnames(x)[flat], "'", collapse = ", "),
                    if (sum(flat) > 1L) "are" else "is", if (sum(flat) > 1L) "them" else "it"))
  list(center = center, scale = scale)
}

# The column means of the double matrix x, colMeans(x) to the last bit, read by the core
# without a copy (colMeans copies a design whose attributes R changed).
qx_column_means <- function(x) {
  stats::setNames(.Call("qx_column_means", x, PACKAGE = "quillex"), colnames(x))
}

# The standard deviations of the columns of x about `center`, from the core's one pass over
# each column (no copy of a column, no vector of its deviations); with row
# weights w, sqrt(sum w (x - center)^2 / (sum w - 1)).
qx_column_sd <- function(x, center, weights = NULL) {
  if (!is.double(x)) storage.mode(x) <- "double"
  ss <- .Call("qx_column_squares", x, as.double(center),
              if (!is.null(weights)) as.double(weights), PACKAGE = "quillex")
  denominator <- if (is.null(weights)) max(nrow(x) - 1L, 1L) else max(sum(weights) - 1, 1)
  stats::setNames(sqrt(ss / denominator), colnames(x))
}

# (x - center) / scale column by column, each row's centre and scale spread over the columns
# (sweep's arithmetic without its permutations)
qx_standardise <- function(x, scaling) {
  (x - rep(scaling$center, each = nrow(x))) / rep(scaling$scale, each = nrow(x))
}

# The model matrix of newdata for a fitted object that holds terms (with the response),
# xlevels and contrasts.
# Rows with missing covariates are kept (their predictions are NA); a number given for a
# factor is read as the level of that name; a variable missing from newdata, a factor level
# not seen in fitting, an infinite value or one beyond the network's range stops with a
# message naming it.
qx_new_design <- function(object, newdata) {
  if (!is.data.frame(newdata)) newdata <- as.data.frame(newdata)
  newdata <- qx_typed_newdata(object, newdata)
  tt <- stats::delete.response(object$terms)
  absent <- setdiff(all.vars(tt), names(newdata))
  if (length(absent))
    qx_stop(sprintf("newdata lacks the variable%s %s used by the model",
                    if (length(absent) > 1L) "s" else "",
                    paste0("'", absent, "'", collapse = ", ")))
  for (v in names(object$xlevels)) {
    if (!v %in% names(newdata)) next
    if (is.numeric(newdata[[v]])) newdata[[v]] <- as.character(newdata[[v]])
    unseen <- setdiff(unique(as.character(newdata[[v]][!is.na(newdata[[v]])])),
                      object$xlevels[[v]])
    if (length(unseen))
      qx_stop(sprintf("newdata has level%s %s of factor '%s' not seen in fitting",
                      if (length(unseen) > 1L) "s" else "",
                      paste0("'", unseen, "'", collapse = ", "), v))
  }
  # strata() levels are matched by label afterwards (qx_ph_stratum), not fixed here
  xlev <- object$xlevels[!grepl("^strata\\(", names(object$xlevels))]
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = xlev)
  x <- stats::model.matrix(qx_covariate_terms(tt), mf, contrasts.arg = object$contrasts)
  x <- x[, colnames(object$x), drop = FALSE]
  qx_check_finite(x, "newdata", "predictions need finite values (NA gives an NA prediction)")
  qx_check_new_range(x, object$scaling)
  attr(x, "offset") <- stats::model.offset(mf)
  attr(x, "strata") <- qx_strata(mf)
  x
}

# The terms whose columns are network inputs: all but strata() terms, which define risk sets
# instead (as coxph leaves them out of its model matrix).
qx_covariate_terms <- function(tt) {
  strata_terms <- grep("^strata\\(", attr(tt, "term.labels"))
  if (!length(strata_terms)) return(tt)
  if (length(strata_terms) == length(attr(tt, "term.labels")))
    qx_stop("the formula has no covariates; give at least one input")
  stats::drop.terms(tt, strata_terms, keep.response = FALSE)
}

# The stratum of every row of a model frame, as a factor labelled as coxph labels strata
# ("sex=1", or "sex=1, ph.ecog=0" for several variables); NULL without strata() terms.
qx_strata <- function(mf) {
  vars <- grep("^strata\\(", names(mf), value = TRUE)
  if (!length(vars)) return(NULL)
  if (length(vars) == 1L) return(factor(mf[[vars]]))
  do.call(survival::strata, c(unname(as.list(mf[vars])), shortlabel = TRUE, sep = ", "))
}

# The network reads standardised inputs in single precision: a value of newdata that lies so
# far from the data of the fit that it is beyond that range once standardised, (x - centre) /
# scale, stops with a message naming its covariate.
qx_check_new_range <- function(x, scaling) {
  if (is.null(scaling) || nrow(x) == 0L) return(invisible(NULL))
  z <- abs(qx_standardise(x, scaling))
  far <- colnames(x)[colSums(z > qx_single_max, na.rm = TRUE) > 0L]
  if (length(far))
    qx_stop(sprintf("newdata holds values of covariate%s %s so far from the data of the fit that, standardised, they exceed single precision (%.3g), in which the network reads its inputs; predictions need values within that range",
                    if (length(far) > 1L) "s" else "", paste0("'", far, "'", collapse = ", "),
                    qx_single_max))
  invisible(NULL)
}

# The response and the model matrix of the cases of newdata whose response and covariates
# are all present, for measures that hold predictions against outcomes (concordance); those
# of the fit when newdata is missing.
qx_new_cases <- function(object, newdata) {
  if (missing(newdata)) return(list(x = object$x, y = object$y))
  none <- function()
    qx_stop("newdata has no row with the response and every covariate present; measures ",
            "held against outcomes, such as the concordance, need cases with outcomes")
  if (NROW(newdata) == 0L) none()
  mf <- stats::model.frame(object$terms, newdata, na.action = stats::na.omit,
                           xlev = object$xlevels)
  if (nrow(mf) == 0L) none()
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
  fit <- qx_note_share(fit)
  if (!fit$convergence$converged) warning(fit$convergence$message, call. = FALSE)
  fit
}

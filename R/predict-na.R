# Missing covariates in newdata, as predict.coxph and predict.lm treat them: with na.pass
# (the default) every row gets a prediction, NA where a covariate is missing; na.omit drops
# those rows and na.exclude pads their predictions back with NA. A column of newdata that is
# all NA reads as logical in R; it is taken as the type the fit saw. Relies on model-frame.R.

# newdata with each all-NA logical column turned into the class the fit's terms record for
# it (numeric NA, or character NA for a factor), so that a single row with a missing value
# makes the fit's columns, not a logical contrast.
qx_typed_newdata <- function(object, newdata) {
  classes <- attr(object$terms, "dataClasses")
  for (v in intersect(names(classes), names(newdata))) {
    col <- newdata[[v]]
    if (!is.logical(col) || !all(is.na(col)) || classes[[v]] == "logical") next
    newdata[[v]] <- if (classes[[v]] %in% c("factor", "ordered", "character"))
      rep(NA_character_, length(col)) else rep(NA_real_, length(col))
  }
  newdata
}

# Predictions of `call` (a predict method's call, na.action dropped) for the rows of newdata
# that na.action keeps among those with every covariate present, padded by naresid for
# na.exclude. `env` is where the call was made.
qx_predict_na <- function(object, newdata, na.action, call, env) {
  tt <- stats::delete.response(object$terms)
  newdata <- qx_typed_newdata(object, as.data.frame(newdata))
  mf <- stats::model.frame(tt, newdata, na.action = na.action)
  omit <- attr(mf, "na.action")
  call[[1L]] <- quote(stats::predict)
  call$na.action <- NULL
  call$object <- object
  call$newdata <- if (is.null(omit)) newdata else newdata[-omit, , drop = FALSE]
  out <- eval(call, env)
  if (is.null(omit)) return(out)
  pad <- function(v) if (is.list(v) && !is.data.frame(v)) lapply(v, pad)
                     else stats::naresid(omit, v)
  pad(out)
}

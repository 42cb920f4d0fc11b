# The average effects that summary shows for a network: each covariate's partial-dependence
# difference on the linear-predictor scale, from its first to its third quartile or from the
# first level of a factor to each other level, with delta-method limits when the fit has its
# Hessian (effect.R). Deterministic: no permutations.

# One row per contrast: term, from, to, effect, se, lower, upper (the limits NA without a
# Hessian); NULL when the effects cannot be formed (the fit's data are not found, or a
# time-varying network, whose effect changes over follow-up).
qx_average_effects <- function(object, conf.int = 0.95) {
  tryCatch(suppressWarnings(qx_average_effect_rows(object, conf.int)),
           error = function(e) NULL)
}

qx_average_effect_rows <- function(object, conf.int) {
  if (isTRUE(object$time_varying) || isTRUE(object$dist_type %in% c(5L, 6L))) return(NULL)
  data <- qx_effect_data(object, NULL)
  vars <- all.vars(qx_covariate_terms(stats::delete.response(object$terms)))
  level <- if (is.null(object[["hessian"]])) FALSE else conf.int
  rows <- lapply(vars, function(v) {
    if (qx_is_discrete(object, v, data)) {
      lev <- qx_levels(object, v, data)
      from <- lev[1L]
      to <- lev[-1L]
    } else {
      q <- stats::quantile(data[[v]], c(0.25, 0.75), names = FALSE, na.rm = TRUE)
      if (q[1L] == q[2L]) q <- range(data[[v]], na.rm = TRUE)
      from <- q[1L]
      to <- q[2L]
    }
    e <- qx_effect(object, v, at = to, data = data, conf.int = level,
                   reference = stats::setNames(list(from), v))
    data.frame(term = v, from = format(from, digits = 4L), to = format(to, digits = 4L),
               effect = e$fit, se = e$se.fit, lower = e$lower, upper = e$upper)
  })
  do.call(rbind, rows)
}

# Prints the average effects under a heading naming their scale.
qx_print_average_effects <- function(effects, scale, conf.int, digits) {
  if (is.null(effects)) return(invisible(NULL))
  cat(sprintf("Average effects on %s (partial dependence: first to third quartile, or first level to each level)%s:\n",
              scale, if (all(is.na(effects$se))) "; no limits without the Hessian (hessian = TRUE)"
                     else ""))
  shown <- effects[, c("from", "to", "effect", "se", "lower", "upper")]
  names(shown)[5:6] <- paste(c("lower", "upper"), sub("^0", "", format(conf.int, nsmall = 2L)))
  rownames(shown) <- make.unique(effects$term)
  if (all(is.na(effects$se))) shown <- shown[1:3]
  print(shown, digits = digits)
  cat("\n")
}

# Event bounds of parametric fits: responses other than right-censored times (left-censored
# Surv(time, status, type = "left"), interval-censored Surv(L, R, type = "interval2") or
# type = "interval") and strata() with a scale per stratum, as survreg fits them. The
# response and strata become the core's bounds (qx_param_bounds), whose objective sums the
# terms log f(t), log S(L), log F(R) and log(S(L) - S(R)). Relies on fit-surv.R.

# The core's kinds of bounds, in the order of survival's interval status codes (0 right,
# 1 exact, 2 left, 3 interval).
qx_bound_kinds <- c(right = 1L, exact = 0L, left = 2L, interval = 3L)

# The response types qx_surv fits.
qx_surv_types <- c("right", "left", "interval")

# Checks a qx_surv response as qx_check_surv does, admitting left- and interval-censored
# responses.
qx_check_surv_bounds <- function(y) {
  if (!is.null(y) && inherits(y, "Surv") && !attr(y, "type") %in% qx_surv_types)
    qx_stop("the response must be right-, left- or interval-censored: Surv(time, status), Surv(time, status, type = \"left\") or Surv(L, R, type = \"interval2\"); counting-process and multi-state responses are not supported")
  if (!is.null(y) && inherits(y, "Surv") && attr(y, "type") %in% c("left", "interval")) {
    none <- is.na(y[, "status"]) & !is.na(y[, 1L])
    if (any(none))
      qx_stop(sprintf("%d row%s of the response ha%s no status: Surv() gives none to an interval that ends before it starts or to a status other than 0/1; give L <= R",
                      sum(none), if (sum(none) > 1L) "s" else "", if (sum(none) > 1L) "ve" else "s"))
    finite <- if (attr(y, "type") == "interval") y[, "status"] != 0 & y[, "status"] != 2 else TRUE
    if (any(is.infinite(y[, 1L])) || any(is.infinite(y[finite, ncol(y) - 1L]), na.rm = TRUE))
      qx_stop("survival times must be finite; an interval open to the right is right-censored (Surv(L, NA, type = \"interval2\"))")
    return(invisible(NULL))
  }
  qx_check_surv(y)
}

# The event bounds of a response `y` (a Surv object of a type in qx_surv_types) and of
# `strata` (a factor or NULL) for distribution `dist`: kind (qx_bound_kinds), lo (log of
# the time, of L for right- and interval-censored cases, of R for left-censored ones), gap
# (log R - log L of an interval), stratum (0-based) and the number of strata; with the time
# that places the starting values (the time, L, R, or sqrt(L R) of an interval), the
# indicator of an event seen (exactly or within bounds), and the levels of the strata. An interval of zero width is an exact time,
# and an interval from 0 a left-censored one.
qx_surv_bounds <- function(y, dist, strata = NULL) {
  if (dist == "hazard")
    qx_stop("dist = \"hazard\" fits right-censored times without strata only (its grid likelihood has no left- or interval-censored terms); use dist = \"weibull\", \"lognormal\", \"loglogistic\", \"exponential\" or \"lognormal_scale\"")
  if (!is.null(strata) && nlevels(strata) > 1L && dist %in% c("exponential", "lognormal_scale"))
    qx_stop(sprintf("strata() gives each stratum its own scale, but dist = \"%s\" has %s; drop strata() or use the stratum as a covariate",
                    dist, if (dist == "exponential") "a fixed scale" else "a scale given by the network"))
  type <- attr(y, "type")
  if (anyNA(y))
    qx_stop("missing values in the response; drop those rows with na.action = na.omit")
  status <- y[, "status"]
  if (type == "interval") {
    code <- status
    lower <- y[, "time1"]
    upper <- ifelse(code == 3, y[, "time2"], y[, "time1"])
    code[code == 3 & upper == lower] <- 1
    code[code == 3 & lower == 0] <- 2
  } else {
    code <- if (type == "right") status else 2 - status
    lower <- upper <- y[, "time"]
  }
  if (any(code == 3 & lower > upper))
    qx_stop(sprintf("%d interval%s end%s before %s start%s; give Surv(L, R, type = \"interval2\") with L <= R",
                    sum(code == 3 & lower > upper), if (sum(code == 3 & lower > upper) > 1L) "s" else "",
                    if (sum(code == 3 & lower > upper) > 1L) "" else "s",
                    if (sum(code == 3 & lower > upper) > 1L) "their" else "its",
                    ""))
  end <- ifelse(code == 2, upper, lower)
  if (any(end <= 0))
    qx_stop(sprintf("dist = \"%s\" takes the logarithm of the survival times, which must be positive; %d row%s ha%s a time of 0 or less",
                    dist, sum(end <= 0), if (sum(end <= 0) > 1L) "s" else "",
                    if (sum(end <= 0) > 1L) "ve" else "s"))
  kind <- qx_bound_kinds[code + 1L]
  interval <- kind == qx_bound_kinds[["interval"]]
  gap <- numeric(length(kind))
  gap[interval] <- log1p((upper[interval] - lower[interval]) / lower[interval])
  strata <- if (is.null(strata)) factor(rep("all", length(kind))) else droplevels(strata)
  levels <- levels(strata)
  list(kind = unname(kind), lo = log(end), gap = gap, stratum = as.integer(strata) - 1L,
       strata = length(levels), levels = if (length(levels) > 1L) levels,
       time = ifelse(interval, sqrt(lower * upper), end),
       status = as.integer(kind != qx_bound_kinds[["right"]]), lower = lower, upper = upper)
}

# Attaches the event bounds to the loaded parametric store.
qx_param_set_bounds <- function(bounds) {
  .Call("qx_param_bounds", as.integer(bounds$kind), as.double(bounds$lo),
        as.double(bounds$gap), as.integer(bounds$stratum), as.integer(bounds$strata),
        PACKAGE = "quillex")
  invisible(NULL)
}

# The names of the thetas of a fit with event bounds (one per stratum), and of their
# Log(scale) rows as survreg names them.
qx_surv_theta_names <- function(bounds) {
  if (is.null(bounds$levels)) "theta" else paste0("theta[", bounds$levels, "]")
}

qx_surv_scale_names <- function(levels) {
  if (is.null(levels)) "Log(scale)" else paste0("Log(scale[", levels, "])")
}

# The stratum (1-based) of each row of covariate rows x of a fit with strata: the rows of
# the fit, or rows of newdata whose strata() labels qx_new_design attached.
qx_surv_row_stratum <- function(object, x) {
  labels <- attr(x, "strata")
  if (is.null(labels))
    qx_stop("the fit has a scale per stratum: give newdata with the strata() variables")
  k <- match(as.character(labels), object$bounds$levels)
  if (anyNA(k[!is.na(labels)]))
    qx_stop(sprintf("newdata has strata not seen in fitting: %s",
                    paste0("'", unique(as.character(labels)[is.na(k) & !is.na(labels)]), "'",
                           collapse = ", ")))
  k
}

# The fit's response as right-censored times for the counts of a survfit table: itself
# without event bounds; otherwise each event (exact, left- or interval-censored) at its
# time or the upper end of its interval, each right-censored case at its time.
qx_surv_table_response <- function(object) {
  b <- object$bounds
  if (is.null(b)) object$y else survival::Surv(b$upper, b$status)
}

# qx_cv's setup of a left- or interval-censored response `y`: every case whose event is
# seen (exactly or within bounds) counts as an event for the folds and the decay per event.
qx_cv_bounded_setup <- function(setup, y, stratum) {
  setup$y <- y
  setup$time <- y[, 1L]
  setup$status <- as.integer(if (attr(y, "type") == "left") rep(TRUE, nrow(y))
                             else y[, "status"] != 0)
  setup$key <- paste(if (!is.null(stratum)) stratum, setup$status)
  setup$events <- sum(setup$status)
  setup
}

# qx_cv's held-out score of a fit with event bounds: the deviance -2 sum w log L_i of the
# held-out cases, from the core's objective at the fit without its penalty, and the
# concordance of the location of log T where the held-out times are right-censored.
qx_cv_score_bounded <- function(fit, setup, train) {
  held <- !train
  x <- qx_new_design(fit, setup$data[held, , drop = FALSE])
  y <- if (!is.null(setup$y)) setup$y[held] else survival::Surv(setup$time[held],
                                                                 setup$status[held])
  loglik <- qx_surv_bounded_loglik(fit, x, y, setup$weights[held])
  c_index <- if (attr(y, "type") == "right")
    survival::concordance(y ~ location,
                          data = list(y = y, location = -qx_surv_location(fit, x)$eta))$concordance
  else NA_real_
  c(deviance = -2 * loglik, concordance = unname(c_index))
}

# The weighted log-likelihood sum w_i log L_i of covariate rows x (with their strata()
# labels) and response y at the parameters of fit, through the core's objective.
qx_surv_bounded_loglik <- function(fit, x, y, weights) {
  bounds <- qx_surv_bounds(y, fit$dist)
  if (!is.null(fit$bounds$levels)) {
    bounds$stratum <- qx_surv_row_stratum(fit, x) - 1L
    bounds$strata <- length(fit$theta)
  }
  store <- qx_param_store(qx_standardise(x, fit$scaling),
                          cbind(bounds$status, if (fit$dist_type == 6L) 0), weights,
                          bounds$time)
  qx_param_set_net(fit$model)
  on.exit({ qx_core("unset_tolktrain"); qx_core("unset_tolknet") })
  qx_param_set_train(store)
  qx_param_set_bounds(bounds)
  at <- qx_param_evaluate(fit$model, fit$params, FALSE)
  at$penalty - at$value
}

# Effects and contrasts of an ensemble of proportional-hazards fits (tune-ensemble.R): the
# members' averaged predictions, as the ensemble's own predict averages them, with standard
# errors that are the mean of the members' delta-method standard errors (each member's from
# its own Hessian), a bound on those of the average whatever the correlation of the members.

# The effect of `term` for an ensemble: every member's effect on the same rows, the linear
# predictor averaged for "lp" and the survival curves for the other types. With
# S(a) = k^-1 sum_j S_j(a), a row's cumulative hazard is -log S(a) (standard error
# se(S) / S), the average over rows that of qx_ensemble_mean_cumhaz, and the median is read
# off S(a) and its band as for one fit.
qx_ensemble_effect <- function(ens, term, at, data, type, times, individual, conf.int,
                               conf.type, reference) {
  members <- ens$members
  # a bag's fits saw bootstrap samples: its own data are the rows to average over
  if (is.null(data)) data <- if (is.null(ens$data)) qx_effect_data(members[[1L]], NULL) else ens$data
  times <- if (type == "median") qx_ensemble_times(ens) else qx_effect_times(type, times)
  each <- lapply(members, function(m)
    qx_effect(m, term, at, data, if (type == "lp") "lp" else "survival", times, individual,
              conf.int, conf.type, reference))
  first <- each[[1L]]
  fit <- Reduce(`+`, lapply(each, `[[`, "fit")) / length(each)
  se <- Reduce(`+`, lapply(each, `[[`, "se.fit")) / length(each)
  limits <- qx_ensemble_limits(conf.int, attr(first, "conf.type"))
  keys <- as.data.frame(first)[setdiff(names(first), c("fit", "se.fit", "lower", "upper"))]
  out <- if (type == "median") {
    # one block of rows per value of the grid (and case), in the order of the times
    block <- rep(seq_len(nrow(first) / length(times)), each = length(times))
    starts <- match(unique(block), block)
    medians <- lapply(split(seq_along(block), block), function(b)
      qx_median_frame(fit[b], se[b], times, limits, stepwise = TRUE))
    cbind(keys[starts, setdiff(names(keys), "time"), drop = FALSE],
          do.call(rbind, medians), row.names = NULL)
  } else if (type == "cumhaz") {
    if (!individual) {
      mean_h <- qx_ensemble_mean_cumhaz(ens, data, term, keys, times, conf.int, conf.type)
      fit <- exp(-mean_h$fit)
      se <- mean_h$se * fit
    }
    cbind(keys, qx_effect_frame(NULL, -log(fit), se / fit, limits, "cumhaz"))
  } else cbind(keys, qx_effect_frame(NULL, fit, se, limits, type))
  rownames(out) <- NULL
  attributes(out)[c("class", "term", "observed", "reference", "individual", "discrete",
                    "conf.int", "conf.type")] <-
    attributes(first)[c("class", "term", "observed", "reference", "individual", "discrete",
                        "conf.int", "conf.type")]
  attr(out, "type") <- type
  out
}

# The averaged cumulative hazard of the ensemble over the rows of `data` with the terms set
# to each value of the grid (the rows of `keys`, one per time in order): with
# S_i = k^-1 sum_j S_j(x_i), F = n^-1 sum_i -log S_i, whose linearisation
# k^-1 sum_j sum_i -dS_j(x_i) / (n S_i) is, for each member and time, a weighted sum of its
# survival predictions; its standard error is bounded by the mean of the members' standard
# errors of those sums. Returns list(fit, se), one value per row of `keys`.
qx_ensemble_mean_cumhaz <- function(ens, data, term, keys, times, conf.int, conf.type) {
  members <- ens$members
  lims <- lapply(members, qx_effect_limits, conf.int = conf.int, conf.type = conf.type,
                 type = "cumhaz")
  starts <- seq(1L, nrow(keys), by = length(times))
  pieces <- lapply(starts, function(r) {
    x <- qx_effect_design(members[[1L]], data, term, keys[r, term, drop = FALSE])
    surv <- Reduce(`+`, lapply(members, function(m) exp(-qx_row_cumhaz(m, x, times)))) /
      length(members)
    se <- if (lims[[1L]]$se) vapply(seq_along(times), function(t) {
      c <- -1 / (nrow(x) * surv[, t])
      Reduce(`+`, Map(function(m, lim)
        qx_weighted_sum(m, x, c, "survival", times[t], V = lim$V, parts = lim$parts)$se,
        members, lims)) / length(members)
    }, double(1)) else rep(NA_real_, length(times))
    list(fit = colMeans(-log(surv)), se = se)
  })
  list(fit = unlist(lapply(pieces, `[[`, "fit")), se = unlist(lapply(pieces, `[[`, "se")))
}

# The contrasts of the rows of `newdata` against those of `reference` for an ensemble:
# "lp" and "survival" the mean of the members' differences, with the mean of their standard
# errors; "cumhaz" the difference of the ensemble's cumulative hazards -log S1 + log S2,
# whose delta-method linearisation k^-1 sum_j (-dS_j1 / S1 + dS_j2 / S2) is a weighted sum of
# each member's two survival predictions, so its standard error is again bounded by the
# mean of the members' standard errors of those sums.
qx_ensemble_contrast <- function(ens, newdata, reference, type, times, conf.int) {
  members <- ens$members
  parts <- lapply(members, function(m) {
    lim <- qx_effect_limits(m, conf.int, "plain", type)
    x1 <- qx_new_design(m, newdata)
    x2 <- qx_new_design(m, reference)
    if (anyNA(x1) || anyNA(x2)) qx_stop("'newdata' and 'reference' must hold every covariate")
    list(member = m, limits = lim, pairs = lapply(seq_len(nrow(x1)), function(i)
      qx_stack_designs(qx_design_rows(x1, i), qx_design_rows(x2, if (nrow(x2) == 1L) 1L else i))))
  })
  limits <- qx_ensemble_limits(conf.int, "plain")
  sum_of <- function(p, i, c, at, se) {
    qx_weighted_sum(p$member, p$pairs[[i]], c, if (type == "lp") "lp" else "survival", at,
                    se = se && p$limits$se, V = p$limits$V, parts = p$limits$parts)
  }
  mean_over <- function(f) Reduce(`+`, lapply(parts, f)) / length(parts)
  rows <- lapply(seq_along(parts[[1L]]$pairs), function(i) {
    if (type == "cumhaz") {
      s1 <- mean_over(function(p) sum_of(p, i, c(1, 0), times, FALSE)$fit)
      s2 <- mean_over(function(p) sum_of(p, i, c(0, 1), times, FALSE)$fit)
      fit <- log(s2) - log(s1)
      se <- if (limits$se) vapply(seq_along(times), function(t)
        mean_over(function(p) sum_of(p, i, c(-1 / s1[t], 1 / s2[t]), times[t], TRUE)$se),
        double(1))
    } else {
      sums <- lapply(parts, function(p) sum_of(p, i, c(1, -1), times, limits$se))
      fit <- Reduce(`+`, lapply(sums, `[[`, "fit")) / length(sums)
      se <- if (limits$se) Reduce(`+`, lapply(sums, `[[`, "se")) / length(sums)
    }
    cbind(row = rownames(newdata)[i], qx_effect_frame(times, fit, se, limits, "lp"))
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

# The limits of an ensemble's effect: level and scale, and whether there are any.
qx_ensemble_limits <- function(conf.int, conf.type) {
  wanted <- !(isFALSE(conf.int) || is.null(conf.int))
  level <- if (wanted) conf.int else 0.95
  list(level = level, type = conf.type, se = wanted && conf.type != "none")
}

# The times at which the members' survival curves step: those of their baselines.
qx_ensemble_times <- function(ens) {
  sort(unique(unlist(lapply(ens$members, function(m) m$baseline$time))))
}

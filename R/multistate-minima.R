# The minima of a multi-state network's starts as one mixture: the distinct minima within
# reach of the best, each weighted by its posterior share, whose state probabilities are
# averaged and whose variance adds the spread between minima to the mean of the variances at
# each. Relies on multistate.R (the objective), multistate-predict.R (the outputs) and
# multistate-scores.R (the sandwich of each minimum).

# Minima whose objective lies more than this above the best get a share below exp(-7), under
# 1e-3, and are left out.
qx_ms_reach <- 7

# The other minima of a fit: `runs` are the starts' minimiser results (qx_best_start), `best`
# the index of the best, `at_fit` its evaluation. A start whose run converged to an objective
# F_s within qx_ms_reach of the best F is a minimum; starts whose network outputs agree within
# 0.01 at every row, up to a constant per output (which the baselines absorb), are one
# minimum, counted as often as reached (the stopping rule leaves a minimum's outputs some
# 1e-4 apart from start to start, distinct minima differ by tenths); with a Hessian, a minimum
# whose Hessian is not positive definite is left out. Minimum m's share is
# pi_m proportional to c_m exp(-(F_m - F_best)), c_m its count: exp(-F) is the posterior density
# of the weights under the decay's normal prior, so the shares are the densities at the minima
# over the start distribution's chances of reaching them. Returns NULL when the best is the only
# minimum, else list(share (the best's first), count, members), each member other than the
# best holding the weights, objective, baseline and Hessian at its minimum.
qx_ms_minima <- function(runs, best, at_fit, evaluate, free, names, store, tr, strata,
                         hessian) {
  values <- vapply(runs, function(r) r$value, numeric(1))
  limited <- vapply(runs, function(r) isTRUE(r$limit_reached), logical(1))
  top <- values[best]
  candidates <- setdiff(which(is.finite(values) & !limited & values <= top + qx_ms_reach), best)
  if (!length(candidates)) return(NULL)
  centred <- function(eta) sweep(eta, 2L, colMeans(eta))
  etas <- list(centred(at_fit$eta))
  count <- 1L
  members <- list(NULL)
  for (s in candidates[order(values[candidates])]) {
    at <- evaluate(runs[[s]]$weights, hessian)
    eta <- centred(at$eta)
    same <- vapply(etas, function(e) max(abs(e - eta)) <= 1e-2, logical(1))
    if (any(same)) {
      count[which(same)[1L]] <- count[which(same)[1L]] + 1L
      next
    }
    h <- if (hessian) at$hessian
    if (hessian && !qx_covariance(h, free, diag(1, sum(free)))$pd) next
    if (!is.null(h)) dimnames(h) <- list(names, names)
    etas <- c(etas, list(eta))
    count <- c(count, 1L)
    members <- c(members, list(list(weights = stats::setNames(at$params, names),
                                    value = at$value, hessian = h,
                                    baseline = qx_ms_baseline(at$increments, store, tr, strata))))
  }
  if (length(members) == 1L) return(NULL)
  gap <- c(top, vapply(members[-1L], function(m) m$value, numeric(1))) - top
  share <- count * exp(-gap)
  list(share = share / sum(share), count = count, members = members[-1L])
}

# The fit as it stands at minimum m of its mixture (1 the best): its weights, baseline,
# Hessian and robust variance, alone.
qx_ms_member <- function(object, m) {
  member <- if (m > 1L) object$minima$members[[m - 1L]]
  object$minima <- NULL
  if (is.null(member)) return(object)
  object$weights <- member$weights
  object$baseline <- member$baseline
  object["hessian"] <- list(member$hessian)
  object["robust_var"] <- list(member$robust_var)
  object
}

# The fits at every minimum of `object`, with their shares: list(fits, share).
qx_ms_members <- function(object) {
  share <- if (is.null(object$minima)) 1 else object$minima$share
  list(fits = lapply(seq_along(share), qx_ms_member, object = object), share = share)
}

# The mixture of estimates `fits` (arrays of one shape) with standard errors `ses` (or NULL)
# and shares pi_m: the estimate p = sum_m pi_m p_m and, by the law of total variance,
# var p = sum_m pi_m se_m^2 + sum_m pi_m (p_m - p)^2. list(fit, se).
qx_mixture_moments <- function(fits, ses, share) {
  if (length(fits) == 1L) return(list(fit = fits[[1L]], se = ses[[1L]]))
  mean <- Reduce(`+`, Map(`*`, fits, share))
  if (is.null(ses)) return(list(fit = mean, se = NULL))
  var <- Reduce(`+`, Map(function(p, se, s) s * (se^2 + (p - mean)^2), fits, ses, share))
  list(fit = mean, se = sqrt(var))
}

# The robust variance at every other minimum of a fit (`robust` computes it for one fit, as
# qx_ms_robust), each from its own outputs at the fit's rows.
qx_ms_minima_robust <- function(fit, robust) {
  if (is.null(fit$minima) || is.null(fit$robust_var)) return(fit)
  for (m in seq_along(fit$minima$members)) {
    member <- qx_ms_member(fit, m + 1L)
    member["robust_var"] <- list(NULL)
    member$linear.predictors <- qx_ms_offset(
      qx_ms_outputs(member$network, member$weights, qx_standardise(member$x, member$scaling)),
      member$offset, member$transition_map$label)
    fit$minima$members[[m]]$robust_var <- robust(member)$robust_var
  }
  fit
}

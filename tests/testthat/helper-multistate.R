# Fixtures of the multi-state tests: small competing-risks and illness-death data with tied
# times, strata, weights and late entry; the multi-output objective of the core set up from a
# formula as qx_ph sets it up; and the same objective written out in R, transition by
# transition with qx_partial_loglik, to hold the core against.

# Competing risks (two causes, one row per subject) or illness-death (0 -> ill, 0 -> death,
# ill -> death as (start, stop] rows of a subject), times rounded so that they tie, two strata,
# case weights and, with `late`, entry after time 0 for a third of the subjects.
ms_data <- function(n = 60, design = c("competing", "illness"), late = FALSE, seed = 3) {
  design <- match.arg(design)
  set.seed(seed)
  x1 <- rnorm(n); x2 <- rbinom(n, 1, 0.5); g <- sample(c("a", "b"), n, TRUE)
  w <- runif(n, 0.5, 2)
  entry <- if (late) ifelse(seq_len(n) %% 3 == 0, round(runif(n, 0, 0.5), 1), 0) else rep(0, n)
  t1 <- entry + round(rexp(n, exp(0.5 * x1)), 1) + 0.1
  t2 <- entry + round(rexp(n, exp(-0.3 * x1 + 0.4 * x2)), 1) + 0.1
  cens <- entry + round(rexp(n, 0.3), 1) + 0.1
  if (design == "competing") {
    time <- pmin(t1, t2, cens)
    ev <- ifelse(time == cens, 0, ifelse(time == t1, 1, 2))
    return(data.frame(id = seq_len(n), entry = entry, time = time, x1, x2, g, w,
                      event = factor(ev, 0:2, c("censor", "ill", "death"))))
  }
  rows <- lapply(seq_len(n), function(i) {
    end <- min(t2[i], cens[i])
    if (t1[i] < end) {
      t3 <- t1[i] + round(rexp(1, exp(0.2 * x1[i])), 1) + 0.1
      stop2 <- min(t3, cens[i])
      data.frame(id = i, start = c(entry[i], t1[i]), stop = c(t1[i], stop2),
                 ev = c(1, if (stop2 == t3) 2 else 0))
    } else {
      data.frame(id = i, start = entry[i], stop = end, ev = if (end == t2[i]) 2 else 0)
    }
  })
  d <- do.call(rbind, rows)
  d$x1 <- x1[d$id]; d$x2 <- x2[d$id]; d$g <- g[d$id]; d$w <- w[d$id]
  d$event <- factor(d$ev, 0:2, c("censor", "ill", "death"))
  d
}

# The core's objective of a multi-state formula as qx_ph sets it up: model frame with id,
# states and transitions, stacked cases, network. `weighted`/`strata` add the data's weights
# and strata. Returns evaluate(w, hessian), the network, the data of the transitions and the
# standardised inputs.
ms_objective <- function(formula, data, hidden = 2, skip = TRUE, ties = "efron",
                         decay = 0, weighted = FALSE) {
  mf <- if (weighted) model.frame(formula, data, id = id, weights = w)
        else model.frame(formula, data, id = id)
  ms <- quillex:::qx_ms_frame(mf)
  design <- quillex:::qx_design(mf)
  x <- design$x
  risk <- list(weights = model.weights(mf), offset = NULL, strata = quillex:::qx_strata(mf),
               ties = ties)
  store <- quillex:::qx_ms_stack(mf[[1L]], ms, risk)
  net <- quillex:::qx_network(ncol(x), hidden, nrow(ms$transitions), skip, colnames(x))
  z <- quillex:::qx_standardise(x, quillex:::qx_scaling(x))
  problem <- quillex:::qx_ms_problem(z, net, rep(decay, net$n_weights), store)
  list(evaluate = function(w, hessian = FALSE) quillex:::qx_ms_evaluate(problem, w, hessian),
       net = net, ms = ms, y = mf[[1L]], z = z, weights = risk$weights, strata = risk$strata,
       ties = ties, decay = decay)
}

# The network's outputs written out: one column per output.
slow_ms_eta <- function(net, w, z) {
  p <- net$n_in; H <- net$hidden
  h <- if (H > 0) sapply(seq_len(H), function(j) {
    u <- w[(j - 1) * (p + 1) + seq_len(p + 1)]
    1 / (1 + exp(-(u[1] + z %*% u[-1])))
  })
  sapply(seq_len(net$n_out), function(k) {
    v <- w[H * (p + 1) + (k - 1) * (1 + H + if (net$skip) p else 0) + seq_len(1 + H + if (net$skip) p else 0)]
    e <- rep(v[1], nrow(z))
    if (H > 0) e <- e + as.vector(matrix(h, nrow(z)) %*% v[1 + seq_len(H)])
    if (net$skip) e <- e + as.vector(z %*% v[-seq_len(1 + H)])
    e
  })
}

# The penalised objective written out: minus the sum over transitions of each transition's
# log partial likelihood over the rows in its from-state, plus the decay; `exact` takes each
# risk set's sums at its own largest output (slow_tied_loglik), for outputs far apart.
slow_ms_value <- function(ob, w, exact = FALSE) {
  eta <- slow_ms_eta(ob$net, w, ob$z)
  tr <- ob$ms$transitions
  counting <- ob$ms$counting
  ll <- sum(vapply(seq_len(nrow(tr)), function(k) {
    rows <- which(ob$ms$current == tr$from[k])
    time <- ob$y[rows, if (counting) 2L else 1L]
    status <- as.integer(ob$ms$end[rows] == tr$to[k])
    entry <- if (counting) ob$y[rows, 1L]
    weights <- if (is.null(ob$weights)) rep(1, length(rows)) else ob$weights[rows]
    strata <- if (is.null(ob$strata)) rep(1L, length(rows)) else ob$strata[rows]
    if (exact)
      slow_tied_loglik(eta[rows, k], time, status, w = weights, stratum = strata,
                       ties = ob$ties, entry = if (counting) entry else rep(-Inf, length(rows)))$loglik
    else quillex:::qx_partial_loglik(eta[rows, k], time, status, weights = weights,
                                     strata = strata, ties = ob$ties, entry = entry)
  }, numeric(1)))
  -ll + sum(ob$decay * w^2)
}

# mgus2 as competing risks (PCM or death first), as the survival package's vignette compete
# builds it, and as (start, stop] illness-death rows (PCM, then death) by tmerge.
mgus_competing <- function() {
  mg <- survival::mgus2
  mg$etime <- ifelse(mg$pstat == 0, mg$futime, mg$ptime)
  mg$event <- factor(ifelse(mg$pstat == 0, 2 * mg$death, 1), 0:2, c("censor", "pcm", "death"))
  mg
}

mgus_multistate <- function() {
  mg <- survival::mgus2
  ptemp <- with(mg, ifelse(ptime == futime & pstat == 1, ptime - 0.1, ptime))
  d <- survival::tmerge(mg, mg, id = id, death = event(futime, death), pcm = event(ptemp, pstat))
  d$event <- factor(with(d, ifelse(death == 1, 2, pcm)), 0:2, c("censor", "pcm", "death"))
  d
}

# The delta method of a multi-state fit's state probabilities written out, for the rows of
# `new` at `times` (Breslow's increments, the data `d` of a (start, stop] fit whose times were
# not merged): the Aalen-Johansen estimate as a function of the free weights (the baselines
# following them) and of the baseline increments, numDeriv's Jacobians over both, the weights'
# variance (the inverse Hessian, or the sandwich of a robust fit) and the increments' variance
# wD / S^2 from the data directly. With `c`, the estimate is sum_i c_i p_i over the rows.
# Returns the estimates and their standard errors, as vectors [time, row (or none), state].
ms_delta_oracle <- function(fit, d, new, times, stype, c = NULL) {
  problem <- quillex:::qx_ms_refit_problem(fit)
  base <- fit$baseline
  tr <- fit$transition_map
  z <- quillex:::qx_standardise(quillex:::qx_new_design(fit, new), fit$scaling)
  free <- fit$free
  time <- sort(unique(base$time))
  pstate <- function(wf, dL) {
    w <- fit$weights
    w[free] <- wf
    eta <- quillex:::qx_ms_outputs(fit$network, w, z)
    inc <- array(0, c(length(time), nrow(new), nrow(tr)))
    for (k in seq_len(nrow(tr))) {
      h <- double(length(time))
      rows <- base$transition == k
      h[match(base$time[rows], time)] <- dL[rows]
      inc[, , k] <- outer(h, exp(eta[, k]))
    }
    P0 <- matrix(c(1, 0, 0), nrow(new), 3, byrow = TRUE)
    p <- quillex:::qx_aalen_johansen(inc, P0, tr$from, tr$to, stype)
    p <- p[findInterval(times, time), , , drop = FALSE]
    if (is.null(c)) as.vector(p) else as.vector(apply(p, c(1, 3), function(v) sum(c * v)))
  }
  baseline_at <- function(wf) {
    w <- fit$weights
    w[free] <- wf
    quillex:::qx_ms_evaluate(problem, w)$increments[base$group, 1L]
  }
  wf <- fit$weights[free]
  Jw <- numDeriv::jacobian(function(v) pstate(v, baseline_at(v)), wf)
  JL <- numDeriv::jacobian(function(v) pstate(wf, v), base$hazard)
  eta <- quillex:::qx_ms_outputs(fit$network, fit$weights,
                                 quillex:::qx_standardise(fit$x, fit$scaling))
  varL <- vapply(seq_len(nrow(base)), function(r) {
    k <- base$transition[r]
    t <- base$time[r]
    inset <- fit$istate == tr$from[k] & d$start < t & d$stop >= t
    events <- fit$istate == tr$from[k] & d$stop == t & as.integer(d$event) - 1L == tr$to[k] - 1L
    sum(events) / sum(exp(eta[inset, k]))^2
  }, numeric(1))
  V <- if (is.null(fit$robust_var)) solve(fit$hessian[free, free]) else fit$robust_var[free, free]
  list(fit = pstate(wf, base$hazard),
       se = sqrt(diag(Jw %*% V %*% t(Jw)) + colSums(t(JL)^2 * varL)))
}

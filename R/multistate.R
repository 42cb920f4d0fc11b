# Competing-risks and multi-state proportional-hazards networks: the reading of a multi-state
# response (states, each row's current state, the transitions) as coxph reads it, and the fit
# of one network with an output per transition, each transition's partial likelihood over its
# own risk sets (the rows in its from-state), through the core's qx_ms_objective. qx_ph()
# hands such responses here; relies on fit-ph.R (the store's schedule), network.R, core.R.

# Whether a response is multi-state (Surv(time, event) or Surv(start, stop, event) with a
# factor event).
qx_is_multistate <- function(y) {
  inherits(y, "Surv") && attr(y, "type") %in% c("mright", "mcounting")
}

# The response check of qx_ph's model frame: multi-state responses are read by qx_ms_frame,
# the others by qx_check_surv.
qx_check_ph_response <- function(y) {
  if (!qx_is_multistate(y)) return(qx_check_surv(y, c("right", "counting")))
  if (any(is.infinite(y[, -ncol(y)])))
    qx_stop("survival times must be finite")
}

# The states and transitions of a multi-state model frame, as survival's survcheck makes them:
# `id` ties a subject's rows (without it, a right-censored response has a subject per row);
# the state of a subject's first row is its `istate` (by default "(s0)"), of a later row the
# state its previous row ended in. Returns the states, the current state of each row (index
# into states), the end state of each row (0 censored), and the transitions with events (from,
# to, label "i:j" as coxph names them). Stops, naming the subject or state, on what the fit
# cannot read.
qx_ms_frame <- function(mf) {
  y <- mf[[1L]]
  n <- nrow(y)
  counting <- attr(y, "type") == "mcounting"
  id <- stats::model.extract(mf, "id")
  istate <- stats::model.extract(mf, "istate")
  if (is.null(id)) {
    if (counting)
      qx_stop("a (start, stop] multi-state response needs id = to tie each subject's rows; ",
              "give the subject identifier, as coxph does")
    id <- seq_len(n)
  }
  if (anyNA(id)) qx_stop("missing values in id; drop those rows with na.action = na.omit")
  ystates <- attr(y, "states")
  initial <- if (is.null(istate)) factor(rep("(s0)", n)) else {
    if (anyNA(istate)) qx_stop("missing values in istate; drop those rows")
    factor(istate)
  }
  states <- c(setdiff(levels(initial), ystates), ystates)
  given <- match(as.character(initial), states)
  status <- as.integer(y[, ncol(y)])
  end <- ifelse(status == 0L, 0L, match(ystates, states)[pmax(status, 1L)])
  stop_time <- y[, if (counting) 2L else 1L]
  start_time <- if (counting) y[, 1L] else double(n)
  ord <- order(match(id, unique(id)), stop_time)
  sid <- id[ord]
  first <- c(TRUE, sid[-1L] != sid[-n])
  if (!counting && any(!first))
    qx_stop(sprintf("subject %s has several rows of a right-censored multi-state response; give a subject's rows as (start, stop] intervals, Surv(start, stop, event)",
                    format(sid[which(!first)[1L]])))
  overlap <- !first & start_time[ord] < c(-Inf, stop_time[ord][-n])
  if (any(overlap))
    qx_stop(sprintf("subject %s has overlapping (start, stop] intervals; each time may be covered by one row of a subject",
                    format(sid[which(overlap)[1L]])))
  # the current state: the state of the latest event among the subject's earlier rows, or
  # the initial state of its first row
  pos <- seq_len(n)
  first_pos <- cummax(ifelse(first, pos, 0L))
  last_event <- c(0L, cummax(ifelse(end[ord] > 0L, pos, 0L))[-n])
  carried <- ifelse(last_event >= first_pos & last_event > 0L, end[ord][pmax(last_event, 1L)],
                    given[ord][first_pos])
  current <- integer(n)
  current[ord] <- carried
  if (!is.null(istate) && any(current != given)) {
    bad <- which(current != given)[1L]
    qx_stop(sprintf("istate of subject %s is '%s' on a row where the subject's earlier rows put it in state '%s'; istate must be the state at the start of each row",
                    format(id[bad]), states[given[bad]], states[current[bad]]))
  }
  unreached <- setdiff(seq_along(ystates), status)
  if (length(unreached))
    qx_stop(sprintf("the event factor's state%s %s %s no events; drop unused levels (droplevels) or merge them",
                    if (length(unreached) > 1L) "s" else "",
                    paste0("'", ystates[unreached], "'", collapse = ", "),
                    if (length(unreached) > 1L) "have" else "has"))
  same <- end > 0L & end == current
  if (any(same))
    qx_stop(sprintf("subject %s has an event into state '%s', the state it is in; a transition must change the state",
                    format(id[which(same)[1L]]), states[end[which(same)[1L]]]))
  pairs <- unique(cbind(from = current[end > 0L], to = end[end > 0L]))
  pairs <- pairs[order(pairs[, 1L], pairs[, 2L]), , drop = FALSE]
  transitions <- data.frame(from = pairs[, 1L], to = pairs[, 2L],
                            label = paste0(pairs[, 1L], ":", pairs[, 2L]),
                            stringsAsFactors = FALSE)
  list(states = states, current = current, end = end, transitions = transitions, id = id,
       counting = counting,
       table = table(from = factor(current, seq_along(states), states),
                     to = factor(end, c(seq_along(states), 0L), c(states, "(censored)"))))
}

# The model frame of a one-transition multi-state response as an ordinary one: the rows in the
# transition's from-state, with a 0/1 (or (start, stop] 0/1) response, so that the fit is
# today's single-event fit of those rows.
qx_ms_single_frame <- function(mf, ms) {
  tr <- ms$transitions
  keep <- ms$current == tr$from[1L]
  y <- mf[[1L]]
  status <- as.integer(ms$end == tr$to[1L])
  y1 <- if (ms$counting) survival::Surv(y[, 1L], y[, 2L], status)
        else survival::Surv(y[, 1L], status)
  terms <- attr(mf, "terms")
  na_action <- attr(mf, "na.action")
  mf[[1L]] <- y1
  mf <- mf[keep, , drop = FALSE]
  attr(mf, "terms") <- terms
  attr(mf, "na.action") <- na_action
  mf
}

# The stacked cases of a multi-state fit, as coxph stacks them: one case per row and
# transition out of the row's current state, event when the row ends in the transition's
# to-state; strata are the transitions within the data's strata. Returns the schedule in the
# order of the core's store (qx_ph_store) with, per stacked case, its data row and output.
qx_ms_stack <- function(y, ms, risk) {
  tr <- ms$transitions
  K <- nrow(tr)
  rows <- lapply(seq_len(K), function(k) which(ms$current == tr$from[k]))
  row <- unlist(rows)
  out <- rep(seq_len(K), lengths(rows))
  status <- as.integer(ms$end[row] == tr$to[out])
  time <- y[row, if (ms$counting) 2L else 1L]
  user <- if (is.null(risk$strata)) rep(1L, length(row)) else as.integer(risk$strata)[row]
  levels_user <- if (is.null(risk$strata)) 1L else nlevels(risk$strata)
  stratum <- (out - 1L) * levels_user + user
  stack_risk <- list(weights = if (!is.null(risk$weights)) risk$weights[row],
                     offset = if (!is.null(risk$offset)) risk$offset[row],
                     strata = stratum, ties = risk$ties,
                     entry = if (ms$counting) y[row, 1L])
  store <- qx_ph_store(NULL, time, status, FALSE, 50, stack_risk, scaling = NULL)
  store$row <- row[store$order]
  store$out <- out[store$order]
  store$user_stratum <- user[store$order]
  store$transition_stratum <- store$stratum
  store
}

# The fit of a multi-state response: called by qx_ph with its model frame `mf`, the reading
# `ms` of qx_ms_frame and the checked settings. Returns an object of class "qx_phms".
qx_ph_multistate <- function(mf, ms, call, settings, ties, time_varying, init) {
  if (time_varying)
    qx_stop("time_varying = TRUE is not supported with several transitions; fit each ",
            "transition's model on its own, or drop time_varying")
  y <- mf[[1L]]
  design <- qx_design(mf)
  x <- design$x
  weights <- stats::model.weights(mf)
  risk <- list(weights = if (!is.null(weights)) qx_check_case_weights(weights, nrow(mf)),
               offset = qx_check_offset(stats::model.offset(mf), nrow(mf)),
               strata = qx_strata(mf), ties = ties)
  scaling <- qx_scaling(x)
  store <- qx_ms_stack(y, ms, risk)
  tr <- ms$transitions
  K <- nrow(tr)
  net <- qx_network(ncol(x), settings$hidden, K, settings$skip, colnames(x), tr$label)
  free <- net$kind != "bias"
  init <- qx_check_init(init, net$n_weights)
  decay <- qx_float(rep(settings$decay, net$n_weights))
  problem <- qx_ms_problem(qx_standardise(x, scaling), net, decay, store)
  evaluate <- function(w, hessian = FALSE) qx_ms_evaluate(problem, w, hessian)
  starts <- qx_starts(net$n_weights, settings$restarts, settings$seed, free, init,
                      zero_first = settings$hidden == 0L)
  best <- qx_best_start(starts, function(start)
    qx_ms_minimise(evaluate, start, free, settings))
  if (settings$hidden == 0L && settings$hessian)
    best$weights <- qx_newton(evaluate(best$weights, TRUE), free,
                              function(w) evaluate(w, TRUE), steps = 10L)$params
  at_fit <- evaluate(best$weights, settings$hessian)
  at_zero <- evaluate(double(net$n_weights))
  w <- stats::setNames(at_fit$params, net$names)
  penalty <- sum(decay * w^2)
  fit <- list(weights = w, free = free, network = net, decay = settings$decay,
              settings = settings, seed = settings$seed, scaling = scaling,
              time_varying = FALSE, n = nrow(x), nevent = sum(ms$end > 0L),
              value = at_fit$value, penalty = penalty,
              loglik = c(-at_zero$value, penalty - at_fit$value),
              gradient = stats::setNames(at_fit$gradient, net$names),
              baseline = qx_ms_baseline(at_fit$increments, store, tr, risk$strata),
              linear.predictors = qx_ms_offset(at_fit$eta, risk$offset, tr$label),
              starts = list(values = best$start_values, best = best$best_start),
              states = ms$states, transitions = ms$table, transition_map = tr,
              ties = ties, case_weights = risk$weights, offset = risk$offset,
              strata = risk$strata, id = ms$id, istate = ms$current,
              counting = ms$counting)
  fit["hessian"] <- list(if (settings$hessian) {
    h <- at_fit$hessian
    dimnames(h) <- list(net$names, net$names)
    h
  })
  fit["minima"] <- list(if (settings$hidden > 0L)
    qx_ms_minima(best$runs, best$best_start, at_fit, evaluate, free, net$names, store, tr,
                 risk$strata, settings$hessian))
  fit <- c(fit, qx_ms_coefficients(fit, colnames(x)))
  fit$convergence <- qx_convergence(fit$weights[free], fit$gradient[free], fit$value,
                                    best$limit_reached, fit$hessian_pd, settings$maxit,
                                    "qx_ph", best$record)
  fit$call <- call
  fit$terms <- attr(mf, "terms")
  fit$xlevels <- design$xlevels
  fit$contrasts <- design$contrasts
  fit$na.action <- attr(mf, "na.action")
  fit$x <- x
  fit$y <- y
  class(fit) <- "qx_phms"
  if (!fit$convergence$converged) warning(fit$convergence$message, call. = FALSE)
  fit
}

# What qx_ms_objective reads, with storage modes set once: the network's layout and decay,
# the standardised inputs z (held transposed, a column per row, as the core reads them) and
# the stacked cases' schedule. The rows go to the core in the order in which the schedule
# first reaches them (`rows`), so that its sweeps over the cases read and write the rows'
# outputs in sequence rather than at random; qx_ms_evaluate puts them back.
qx_ms_problem <- function(z, net, decay, store) {
  sc <- store$schedule
  storage.mode(z) <- "double"
  rows <- unique(c(store$row, seq_len(nrow(z))))
  list(layout = as.integer(c(net$n_in, net$hidden, net$n_out, net$skip)),
       decay = as.double(decay), z = t(z[rows, , drop = FALSE]), rows = rows,
       row = as.integer(match(store$row, rows) - 1L),
       out = as.integer(store$out - 1L), status = as.integer(store$status),
       weight = as.double(sc$weight), offset = as.double(sc$offset),
       group_start = as.integer(sc$group_start), opens_stratum = as.integer(sc$opens_stratum),
       exit_start = as.integer(sc$exit_start), exit_case = as.integer(sc$exit_case),
       ties = as.integer(sc$ties))
}

# The penalised objective F (the negative log partial likelihood summed over transitions plus
# the decay), its gradient and, when asked, its Hessian at weights `w`; with the baseline
# increments per tie group and the network's outputs (`hessian` is the routine's code: TRUE
# or 1 the Hessian, 2 the increments' gradient, 4 value and gradient alone).
qx_ms_evaluate <- function(problem, w, hessian = FALSE) {
  r <- with(problem, .Call("qx_ms_objective", as.double(w), layout, decay, z, row, out,
                           status, weight, offset, group_start, opens_stratum, exit_start,
                           exit_case, ties, as.integer(hessian), PACKAGE = "quillex"))
  if (!is.null(r$eta)) r$eta[problem$rows, ] <- r$eta
  c(list(params = as.double(w)), r)
}

# One start: the free weights minimised by stats::optim, limited-memory BFGS for method
# "lbfgs" and BFGS for "bfgs", on the core's value and gradient (one evaluation per point),
# both stopping once a step lowers the objective by at most 1e-10 of its size, and
# limited-memory BFGS also once no gradient component exceeds 1e-6 of the objective's size
# at the start, with 100 step pairs as qx_minimise keeps, or as many as there are free
# weights when fewer (L-BFGS-B's work per step grows with the cube of the pairs kept).
qx_ms_minimise <- function(evaluate, start, free, settings) {
  last <- NULL
  at <- function(p) {
    if (is.null(last) || !identical(last$free, p)) {
      w <- start
      w[free] <- p
      last <<- c(evaluate(w, 4L), list(free = p))
    }
    last
  }
  method <- if (settings$method == "lbfgs") "L-BFGS-B" else "BFGS"
  size <- max(1, abs(at(start[free])$value))
  control <- if (method == "BFGS") list(maxit = settings$maxit, reltol = 1e-10)
             else list(maxit = settings$maxit, factr = 1e-10 / .Machine$double.eps,
                       pgtol = 1e-6 * size, lmm = min(100L, sum(free)))
  if (settings$trace) control$trace <- 1L
  run <- stats::optim(start[free], function(p) at(p)$value, function(p) at(p)$gradient[free],
                      method = method, control = control)
  w <- start
  w[free] <- run$par
  list(weights = w, value = run$value, limit_reached = run$convergence == 1L,
       record = list(method = settings$method, iterations = unname(run$counts[2L]),
                     evaluations = unname(run$counts[1L]),
                     outcome = if (run$convergence == 0L) "converged"
                               else if (run$convergence == 1L) "iteration limit"
                               else run$message))
}

# The cumulative baseline hazard of every transition (within each stratum of the data) at
# each of its distinct times, earliest first: the core's increments of each tie group, as
# qx_ph_baseline gives them for one event.
qx_ms_baseline <- function(increments, store, tr, strata) {
  groups <- store$schedule$group_start
  first <- groups[-length(groups)] + 1L
  base <- data.frame(time = store$time[first], hazard = increments[, 1L],
                     efron = increments[, 2L], transition = store$out[first],
                     strata = store$user_stratum[first], group = seq_along(first))
  base <- base[order(base$transition, base$strata, base$time), ]
  base$cumhaz <- stats::ave(base$hazard, base$transition, base$strata, FUN = cumsum)
  base$label <- tr$label[base$transition]
  if (!is.null(strata)) base$strata_label <- levels(strata)[base$strata]
  rownames(base) <- NULL
  base
}

# The network outputs plus the offsets, one named column per transition.
qx_ms_offset <- function(eta, offset, labels) {
  if (!is.null(offset)) eta <- eta + offset
  colnames(eta) <- labels
  eta
}

# The objective of a fitted multi-state model set up again from what the fit keeps (its
# inputs, response, current states, strata, weights and offsets), for the quantities at the
# fit that the fit does not keep (the baseline increments' gradient).
qx_ms_refit_problem <- function(object) {
  y <- object$y
  end <- as.integer(y[, ncol(y)])
  ms <- list(current = object$istate, counting = object$counting,
             end = ifelse(end == 0L, 0L, match(attr(y, "states"), object$states)[pmax(end, 1L)]),
             transitions = object$transition_map)
  risk <- list(weights = object$case_weights, offset = object$offset, strata = object$strata,
               ties = object$ties)
  store <- qx_ms_stack(y, ms, risk)
  qx_ms_problem(qx_standardise(object$x, object$scaling), object$network,
                qx_float(rep(object$decay, object$network$n_weights)), store)
}

# Coefficients and covariance. Without hidden units: each transition's skip weights on the
# original scale of the covariates, named "age_1:2" as coxph names them; with hidden units:
# the free weights. The covariance is the inverse Hessian over the free weights (NULL without
# a Hessian, NA when it is not positive definite), coxph's model-based naive.var.
qx_ms_coefficients <- function(fit, covariates) {
  net <- fit$network
  keep <- fit$free
  linear <- net$hidden == 0L
  coef <- fit$weights[keep]
  transform <- if (linear) 1 / fit$scaling$scale[net$input[keep]] else rep(1, sum(keep))
  if (linear) names(coef) <- paste0(covariates[net$input[keep]], "_",
                                    fit$transition_map$label[net$output[keep]])
  qx_scaled_coefficients(fit, coef, transform)
}

# Fixtures of the proportional-hazards tests: the network and training stores, the case order
# and time indices the core expects, and plainly written slow versions of the network output
# and of the log partial likelihood (kinds 1 and 2, same tie order) to hold the core against,
# and a risk-set schedule with ties, strata, weights, offsets and exits for ph_case()'s cases.

# Network store of a one_layer() network: logistic hidden units, linear output.
set_ph_net <- function(net, decay = 0) {
  invisible(core("set_phtnet", net$sizes, net$conn_start, net$conn_source,
                 as.integer(net$first_output), as.single(rep_len(decay, net$n_weights))))
}

# Training stores; rows of x must already be in ph_case_order.
set_ph_train <- function(x, status) {
  x <- as.matrix(x)
  invisible(core("set_phtrain", nrow(x), as.single(x), as.integer(status)))
}

set_pht_train <- function(x, status, time_index, times) {
  x <- as.matrix(x)
  invisible(core("set_phttrain", nrow(x), as.single(x), as.integer(status),
                 length(times), as.integer(time_index), as.single(times)))
}

# Value and gradient of the loaded model at p (phtfunc).
ph_eval <- function(p, grad_in = double(length(p))) {
  r <- core("phtfunc", as.double(p), as.double(grad_in), double(1))
  list(value = r[[3]], gradient = r[[2]])
}

# Case order of the core: latest time first, at tied times censored cases before events.
ph_case_order <- function(time, status) order(-time, status)

# 0-based index of the last time point at or before each case's time (-1: before them all).
pht_time_index <- function(time, times) findInterval(time, times) - 1L

# Output unit of the network at weights w for every row of x, unit by unit in connection
# order, logistic below the output unit: the unit rule written out in R.
slow_net_output <- function(net, w, x) {
  x <- as.matrix(x)
  apply(x, 1, function(row) {
    u <- c(1, row, numeric(net$units - 1 - length(row)))
    for (j in seq(length(row) + 1, net$units - 1)) {
      s <- 0
      for (k in seq_len(net$conn_start[j + 2] - net$conn_start[j + 1]))
        s <- s + u[net$conn_source[net$conn_start[j + 1] + k] + 1] * w[net$conn_start[j + 1] + k]
      u[j + 1] <- if (j < net$first_output) 1 / (1 + exp(-s)) else s
    }
    u[net$first_output + 1]
  })
}

# Kind 2: column t holds the output with the last input replaced by times[t].
slow_pht_output <- function(net, w, x, times) {
  x <- as.matrix(x)
  sapply(times, function(tp) { x[, ncol(x)] <- tp; slow_net_output(net, w, x) })
}

# Log partial likelihood, cases in ph_case_order: each event at position i against the
# cases at positions 1..i, ties not grouped.
slow_ph_loglik <- function(eta, status) {
  ll <- 0
  for (i in which(status != 0)) ll <- ll + eta[i] - log(sum(exp(eta[seq_len(i)])))
  ll
}

# Kind 2: eta[i, t] at time point t; an event at position i with 0-based time index v is
# held against the cases k <= i whose index is at least v, all at time point v.
slow_pht_loglik <- function(eta, status, time_index) {
  ll <- 0
  for (i in which(status != 0 & time_index >= 0)) {
    v <- time_index[i]
    at_risk <- seq_len(i)[time_index[seq_len(i)] >= v]
    ll <- ll + eta[i, v + 1] - log(sum(exp(eta[at_risk, v + 1])))
  }
  ll
}

# Decay term of the objective: the float decay of set_phtnet times w^2.
ph_penalty <- function(w, decay) sum(as_float(decay) * w^2)

# Output of a one_layer() network and its derivative with respect to every weight for the
# rows of x: eta[i] and D[i, k] = d eta_i / d w_k (the output bias's column is 1).
slow_net_derivatives <- function(net, w, x) {
  x <- as.matrix(x); n <- ncol(x); H <- net$sizes[2]
  o <- net$conn_start[net$first_output + 1]          # 0-based index of the output bias
  D <- matrix(0, nrow(x), length(w))
  D[, o + 1] <- 1
  eta <- rep(w[o + 1], nrow(x))
  for (j in seq_len(H)) {
    k <- net$conn_start[n + j + 1]                   # 0-based first weight into hidden unit j
    h <- drop(1 / (1 + exp(-(w[k + 1] + x %*% w[k + 1 + seq_len(n)]))))
    v <- w[o + 1 + j]
    eta <- eta + v * h
    D[, o + 1 + j] <- h
    D[, k + 1 + 0:n] <- v * h * (1 - h) * cbind(1, x)
  }
  if (length(w) > o + 1 + H) {
    eta <- eta + drop(x %*% w[o + 1 + H + seq_len(n)])
    D[, o + 1 + H + seq_len(n)] <- x
  }
  list(eta = eta, D = D)
}

# Gradient of the penalised objective in its risk-set form: each event adds d eta_i minus the
# rho-weighted mean of d eta_k over its risk set (kind 2 when time_index is given: at the
# event's time point, the last input replaced by it). x must be in single precision already.
slow_ph_gradient <- function(net, w, x, status, decay, time_index = NULL, times = NULL) {
  x <- as.matrix(x)
  g <- numeric(length(w))
  add_event <- function(d, i, r, top) {
    rho <- exp(d$eta[r] - top)
    g <<- g + d$D[i, ] - colSums(rho * d$D[r, , drop = FALSE]) / sum(rho)
  }
  if (is.null(time_index)) {
    d <- slow_net_derivatives(net, w, x)
    for (i in which(status != 0)) add_event(d, i, seq_len(i), max(d$eta))
  } else {
    slots <- lapply(times, function(tp) { x[, ncol(x)] <- tp; slow_net_derivatives(net, w, x) })
    top <- max(vapply(slots, function(s) max(s$eta), 0))
    for (i in which(status != 0 & time_index >= 0)) {
      at_risk <- seq_len(i)[time_index[seq_len(i)] >= time_index[i]]
      add_event(slots[[time_index[i] + 1]], i, at_risk, top)
    }
  }
  g[net$conn_start[net$first_output + 1] + 1] <- 0    # the output bias: decay only
  2 * as_float(decay) * w - g
}

# Log partial likelihood with tie groups, weights and strata, written out event time by event
# time: eta[k, v] is case k's output at time point v (one column for kind 1), slot[k] the
# 1-based point of case k's time. For each stratum and event time u the risk set is the
# stratum's cases with time >= u, D the events at u; Breslow adds sum_D w eta -
# wD log S, Efron sum_D w eta - (wD/d) sum_j log(S - (j/d) S_D), with S and S_D sums of
# w exp(eta) at u's point. Returns the log-likelihood and the baseline increments (time,
# stratum, increment).
slow_tied_loglik <- function(eta, time, status, slot = rep(1L, length(time)),
                             w = rep(1, length(time)), stratum = rep(1L, length(time)),
                             ties = "efron", entry = rep(-Inf, length(time))) {
  eta <- as.matrix(eta)
  ll <- 0
  steps <- NULL
  for (s in unique(stratum)) for (u in unique(time[stratum == s & status == 1])) {
    D <- which(stratum == s & time == u & status == 1)
    R <- which(stratum == s & time >= u & entry < u)
    v <- slot[D[1]]
    # the sums taken relative to exp(m), the largest output of weight above 0 (the others add
    # nothing), so that large outputs stay finite
    m <- max(eta[R[w[R] > 0], v], -Inf)
    if (!is.finite(m)) m <- 0
    r <- ifelse(w > 0, w * exp(eta[, v] - m), 0)
    S <- sum(r[R]); SD <- sum(r[D]); wD <- sum(w[D]); d <- length(D)
    j <- if (ties == "efron") (seq_len(d) - 1) / d else rep(0, d)
    # events of weight 0 add nothing, even to a risk set of weight 0
    held <- wD > 0
    ll <- ll + sum(w[D] * (eta[D, v] - m)) - if (held) wD / d * sum(log(S - j * SD)) else 0
    steps <- rbind(steps, data.frame(time = u, stratum = s, hazard = if (held)
                                       exp(-m) * wD / d * sum(1 / (S - j * SD)) else 0))
  }
  list(loglik = ll, steps = steps)
}

# Loads network `net` and the store of case cs (x, time, status, w, offset, stratum, entry)
# with its risk-set schedule; time_varying adds a grid of four points. Returns the store (its
# order and time index).
load_scheduled <- function(cs, net, decay, ties, time_varying = FALSE, rows = seq_along(cs$time)) {
  set_ph_net(net, decay)
  risk <- list(weights = cs$w[rows], offset = cs$offset[rows],
               strata = factor(cs$stratum[rows]), ties = ties, entry = cs$entry[rows])
  store <- quillex:::qx_ph_store(cs$x[rows, , drop = FALSE], cs$time[rows], cs$status[rows],
                                 time_varying, 4, risk)
  quillex:::qx_ph_load(store)
  store
}

# A schedule for the n cases of ph_case(): tie groups of one to three cases, a second stratum
# from group 6 on, weights with a zero, offsets, and three cases leaving the risk set before
# later groups of their stratum (late entry).
tied_schedule <- function(n, ties) {
  set.seed(11)
  sizes <- sample(1:3, n, replace = TRUE)
  starts <- cumsum(c(0L, sizes))
  starts <- c(starts[starts < n], n)
  G <- length(starts) - 1L
  exit_group <- c(3L, 4L, 9L)          # 0-based groups whose risk sets lose a case
  exit_case <- c(0L, 2L, starts[7L])   # cases of earlier groups of the same stratum
  exit_start <- vapply(0:G, function(g) sum(exit_group < g), 0L)
  list(starts = as.integer(starts), opens = as.integer(seq_len(G) %in% c(1L, 7L)),
       w = replace(runif(n, 0.5, 2), 5, 0), offset = rnorm(n, 0, 0.3), ties = ties,
       exit_start = as.integer(exit_start), exit_case = as.integer(exit_case))
}

attach_schedule <- function(s) {
  .Call("qx_ph_schedule", s$starts, s$opens, s$w, s$offset, as.integer(s$ties), s$exit_start,
        s$exit_case, PACKAGE = "quillex")
}

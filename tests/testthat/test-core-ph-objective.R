# The partial-likelihood objective of kinds 1 and 2 through phtfunc: hand-derived values,
# the slow R version, central differences, coxph fits on a real data set, and the
# invariances the risk pass relies on.

# Small data with tied times, kept in the core's case order, with the time indices of kind 2;
# the last case is censored before the first event time (time index -1).
ph_toy <- function(n, n_in, seed) {
  set.seed(seed)
  time <- c(round(rexp(n - 1), 1) + 0.1, 0.05)
  status <- c(rbinom(n - 1, 1, 0.7), 0L)
  x <- matrix(rnorm(n * n_in), n)
  o <- ph_case_order(time, status)
  times <- sort(unique(time[status == 1]))
  list(x = x[o, , drop = FALSE], time = time[o], status = status[o], times = times,
       index = pht_time_index(time[o], times))
}

# Network of the given kind for toy data: kind 2 has the time as one more, last input.
toy_net <- function(d, kind, hidden, skip = TRUE) one_layer(ncol(d$x) + (kind == 2), hidden, skip = skip)

# Loads the network and the store of the given kind; kind 2 puts `last` in the input column
# the core never reads.
load_toy <- function(d, kind, net, decay = 0, last = 0) {
  set_ph_net(net, decay)
  if (kind == 1) set_ph_train(d$x, d$status)
  else set_pht_train(cbind(d$x, last), d$status, d$index, d$times)
}

slow_objective <- function(d, kind, net, w, decay) {
  x <- as_float(d$x)
  ll <- if (kind == 1) slow_ph_loglik(slow_net_output(net, w, x), d$status)
        else slow_pht_loglik(slow_pht_output(net, w, cbind(x, 0), as_float(d$times)),
                             d$status, d$index)
  ph_penalty(w, decay) - ll
}

test_that("three cases give the partial likelihood derived by hand", {
  # one input x = (1, 0, 2), latest first, weight log 2: relative risks 2, 1, 4
  net <- one_layer(1, 0)
  set_ph_net(net)
  cases <- list(
    list(status = c(1, 0, 1), value = log(7 / 4), slope = -4 / 7),
    list(status = c(1, 1, 0), value = log(3),     slope = 2 / 3),
    list(status = c(0, 1, 1), value = log(21 / 4), slope = 2 / 21),  # tied: 2 without 3
    list(status = c(0, 0, 0), value = 0,          slope = 0))
  for (cs in cases) {
    set_ph_train(matrix(c(1, 0, 2)), cs$status)
    e <- ph_eval(c(0, log(2)))
    expect_equal(e$value, cs$value, tolerance = 1e-14)
    expect_equal(e$gradient, c(0, cs$slope), tolerance = 1e-14)
  }
  core("unset_phtrain")
})

test_that("value matches the slow version and the gradient central differences", {
  d <- ph_toy(30, 3, seed = 11)
  layouts <- expand.grid(kind = 1:2, hidden = c(0, 3), skip = c(TRUE, FALSE))
  layouts <- layouts[layouts$hidden > 0 | layouts$skip, ]
  set.seed(12)
  for (k in seq_len(nrow(layouts))) {
    lay <- layouts[k, ]
    net <- toy_net(d, lay$kind, lay$hidden, lay$skip)
    decay <- runif(net$n_weights, 0, 0.2)
    load_toy(d, lay$kind, net, decay)
    w <- rnorm(net$n_weights)
    e <- ph_eval(w, grad_in = rep(-7.5, length(w)))
    label <- paste("kind", lay$kind, "hidden", lay$hidden, "skip", lay$skip)
    expect_equal(e$value, slow_objective(d, lay$kind, net, w, decay), tolerance = 1e-12,
                 label = label)
    num <- central_gradient(function(p) ph_eval(p)$value, w)
    expect_lt(rel_err(e$gradient, num), 1e-8, label = label)
    expect_identical(ph_eval(w), e, label = label)
  }
  core("unset_phttrain")
  core("unset_phtrain")
})

test_that("at coxph's fit of lung, phtfunc gives -loglik and a vanishing gradient", {
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
  set.seed(5)
  time <- d$time + runif(nrow(d), 0, 0.5)   # breaks the ties, keeps the order of days
  event <- as.integer(d$status == 2)
  o <- ph_case_order(time, event)
  x <- as_float(scale(as.matrix(d[o, 3:6])))
  time <- time[o]; event <- event[o]
  fit <- survival::coxph(survival::Surv(time, event) ~ x, ties = "breslow",
                         control = survival::coxph.control(eps = 1e-11, iter.max = 50))
  beta <- unname(coef(fit))

  set_ph_net(one_layer(4, 0))
  set_ph_train(x, event)
  e <- ph_eval(c(0, beta))
  expect_equal(e$value, -fit$loglik[2], tolerance = 1e-12)
  expect_lt(max(abs(e$gradient)), 1e-8)
  expect_gt(max(abs(ph_eval(c(0, beta + 0.1))$gradient)), 1)

  # kind 2 with the time as last input: its weight cancels within every risk set
  times <- sort(unique(time[event == 1]))
  set_ph_net(one_layer(5, 0))
  set_pht_train(cbind(x, 0), event, pht_time_index(time, times), times / 365)
  e2 <- ph_eval(c(0.3, beta, 0.7))
  expect_equal(e2$value, -fit$loglik[2], tolerance = 1e-12)
  expect_lt(max(abs(e2$gradient)), 1e-8)
  core("unset_phttrain")
})

test_that("kind 2 with one time point equals kind 1 with that time in the last input", {
  d <- ph_toy(25, 2, seed = 21)
  tp <- 0.75
  x1 <- cbind(d$x, tp)
  net <- one_layer(3, 2)
  set.seed(22)
  w <- rnorm(net$n_weights)
  set_ph_net(net, decay = 0.03)
  set_ph_train(x1, d$status)
  e1 <- ph_eval(w)
  set_pht_train(cbind(d$x, -9), d$status, rep(0L, nrow(d$x)), tp)
  expect_equal(ph_eval(w), e1, tolerance = 1e-14)
  p1 <- core("pred_phnnet", nrow(x1), as.single(x1), w, single(nrow(x1)))[[4]]
  p2 <- core("pred_phtnnet", nrow(x1), as.single(cbind(d$x, 5)), w, single(nrow(x1)),
             1L, as.single(tp))[[4]]
  expect_identical(p2, p1)
  core("unset_phttrain")
})

test_that("a common shift of the outputs changes nothing but rounding", {
  # the output bias moves every output alike; without the shift by the maximum, exp would
  # overflow at +800 and underflow at -800
  d <- ph_toy(25, 2, seed = 31)
  set.seed(32)
  for (kind in 1:2) {
    net <- toy_net(d, kind, hidden = 2)
    load_toy(d, kind, net)
    w <- rnorm(net$n_weights)
    w[net$conn_start[net$first_output + 1] + 1] <- 0
    base <- ph_eval(w)
    for (bias in c(-800, 800)) {
      w[net$conn_start[net$first_output + 1] + 1] <- bias
      e <- ph_eval(w)
      expect_equal(e$value, base$value, tolerance = 1e-12, label = paste(kind, bias))
      expect_equal(e$gradient, base$gradient, tolerance = 1e-12, label = paste(kind, bias))
    }
  }
  core("unset_phttrain")
})

test_that("without events the objective is the decay term of the float decay", {
  d <- ph_toy(20, 2, seed = 41)
  d$status[] <- 0L
  set.seed(42)
  for (kind in 1:2) {
    net <- toy_net(d, kind, hidden = 2)
    load_toy(d, kind, net, decay = 0.1)
    w <- rnorm(net$n_weights)
    e <- ph_eval(w)
    expect_equal(e$value, sum(as_float(0.1) * w^2), tolerance = 1e-15)
    expect_equal(e$gradient, 2 * as_float(0.1) * w, tolerance = 1e-15)
    expect_gt(abs(e$value - sum(0.1 * w^2)), 1e-9)
  }
  core("unset_phttrain")
})

test_that("kind 2 never uses the last input column it was given", {
  d <- ph_toy(20, 2, seed = 51)
  set.seed(52)
  net <- toy_net(d, 2, hidden = 2)
  w <- rnorm(net$n_weights)
  load_toy(d, 2, net, decay = 0.01, last = 0)
  e <- ph_eval(w)
  load_toy(d, 2, net, decay = 0.01, last = rnorm(nrow(d$x), 0, 100))
  expect_identical(ph_eval(w), e)
  core("unset_phttrain")
})

test_that("a case with a negative time index takes part in no risk set", {
  # the censored case before every time point gets index -1; whatever its status or inputs,
  # value and gradient are those of the data without it
  d <- ph_toy(25, 2, seed = 61)
  last <- nrow(d$x)
  expect_equal(d$index[last], -1L)
  without <- list(x = d$x[-last, ], status = d$status[-last], times = d$times,
                  index = d$index[-last])
  set.seed(62)
  net <- toy_net(d, 2, hidden = 2)
  w <- rnorm(net$n_weights)
  load_toy(without, 2, net, decay = 0.02)
  ref <- ph_eval(w)
  for (status in 0:1) {
    d$status[last] <- status
    d$x[last, ] <- c(3, -3)
    load_toy(d, 2, net, decay = 0.02)
    expect_equal(ph_eval(w), ref, tolerance = 1e-12, label = paste("status", status))
  }
  core("unset_phttrain")
})

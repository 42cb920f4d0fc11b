# The risk-set schedule of the proportional-hazards core (qx_ph_schedule): tie groups under
# Breslow's and Efron's rule, strata, case weights (zeros among them), offsets and late entry. Value
# against the sum written out event time by event time, gradient against central differences
# of the value, Hessian against differences of the gradient, both model kinds; the objective
# does not depend on the order of the rows; the baseline increments equal the written-out ones;
# kind 2 at one time point has kind 1's Hessian, in stored order and over a tied schedule.

# 40 cases on eight distinct times (heavy ties), two strata, weights with zeros, offsets; with
# late entry a third of the cases enter at a time before their own, some of them exactly at
# an event time (not at risk there).
schedule_case <- function(seed = 2, n = 40, late = FALSE) {
  set.seed(seed)
  time <- sample(1:8, n, replace = TRUE)
  entry <- if (late) ifelse(runif(n) < 0.35, pmax(0, time - sample(c(1, 1.5, 3), n, TRUE)), 0)
  list(x = matrix(rnorm(2 * n), n, 2), time = time, entry = entry,
       status = rbinom(n, 1, 0.7), stratum = sample(1:2, n, replace = TRUE),
       w = ifelse(runif(n) < 0.15, 0, runif(n, 0.3, 2)), offset = rnorm(n, 0, 0.3))
}

schedule_settings <- expand.grid(kind = 1:2, ties = c("efron", "breslow"), hidden = c(0L, 2L),
                                 late = c(FALSE, TRUE), stringsAsFactors = FALSE)
schedule_settings <- schedule_settings[schedule_settings$kind == 1 | schedule_settings$hidden > 0, ]

test_that("scheduled value, gradient and Hessian agree with their plain forms and differences", {
  for (k in seq_len(nrow(schedule_settings))) {
    set <- schedule_settings[k, ]
    cs <- schedule_case(late = set$late)
    label <- paste("kind", set$kind, set$ties, "hidden", set$hidden, if (set$late) "late entry")
    n_in <- 2L + (set$kind == 2)
    net <- one_layer(n_in, set$hidden)
    set.seed(k)
    decay <- as_float(runif(net$n_weights, 0.01, 0.05))
    p <- rnorm(net$n_weights, 0, 0.5)
    store <- load_scheduled(cs, net, decay, set$ties, time_varying = set$kind == 2)
    x <- as_float(if (set$kind == 2) cbind(store$x, 0) else store$x)
    if (set$kind == 1) {
      eta <- slow_net_output(net, p, x)
      slot <- rep(1L, length(cs$time))
    } else {
      eta <- slow_pht_output(net, p, x, as_float(store$points))
      slot <- findInterval(cs$time, store$times)
    }
    entry <- if (set$late) cs$entry else rep(-Inf, length(cs$time))
    slow <- slow_tied_loglik(eta + cs$offset, cs$time, cs$status, slot, cs$w, cs$stratum,
                             set$ties, entry)
    got <- ph_eval(p)
    expect_equal(got$value, ph_penalty(p, decay) - slow$loglik, tolerance = 1e-12, label = label)
    value <- function(q) ph_eval(q)$value
    expect_lt(rel_err(got$gradient, central_gradient(value, p)), 1e-8, label = label)
    H <- ph_hessian(p)
    num <- central_jacobian(function(q) ph_eval(q)$gradient, p)
    expect_lt(rel_err(H, (num + t(num)) / 2), 1e-7, label = label)
    hazard <- .Call("qx_ph_hazard", p, PACKAGE = "quillex")[, 1L]
    steps <- slow$steps
    at <- hazard != 0
    key <- paste(store$stratum[at], store$time[at])
    expect_equal(hazard[at], steps$hazard[match(key, paste(steps$stratum, steps$time))],
                 tolerance = 1e-12, label = label)
    unload_ph()
  }
})

test_that("the scheduled objective does not depend on the order of the rows", {
  cs <- schedule_case(seed = 5, n = 60, late = TRUE)
  for (kind in 1:2) {
    net <- one_layer(2L + (kind == 2), 3L)
    p <- rnorm(net$n_weights, 0, 0.7)
    decay <- rep(0.01, net$n_weights)
    values <- sapply(list(seq_along(cs$time), rev(seq_along(cs$time)), sample(seq_along(cs$time))),
                     function(rows) {
      load_scheduled(cs, net, decay, "efron", time_varying = kind == 2, rows = rows)
      on.exit(unload_ph())
      ph_eval(p)$value
    })
    expect_lt(max(abs(values / values[1] - 1)), 1e-10, label = paste("kind", kind))
  }
})

test_that("schedules that do not describe the store stop with a message", {
  cs <- schedule_case()
  load_scheduled(cs, one_layer(2L, 0L), rep(0, 3), "efron")
  on.exit(unload_ph())
  n <- length(cs$time)
  none <- list(c(0L, 0L), integer(0))
  two <- c(0L, 20L, as.integer(n))
  bad <- list(c(list(c(0L, 5L), 1L, rep(1, n), double(n), 1L), none),
              c(list(c(0L, as.integer(n)), 1L, rep(-1, n), double(n), 1L), none),
              c(list(c(0L, as.integer(n)), 0L, rep(1, n), double(n), 1L), none),
              c(list(c(0L, as.integer(n)), 1L, rep(1, n), rep(Inf, n), 1L), none),
              # a case leaving before its own group, twice, or across a stratum boundary
              list(two, c(1L, 0L), rep(1, n), double(n), 1L, c(0L, 1L, 1L), 25L),
              list(two, c(1L, 0L), rep(1, n), double(n), 1L, c(0L, 0L, 2L), c(3L, 3L)),
              list(two, c(1L, 1L), rep(1, n), double(n), 1L, c(0L, 0L, 1L), 3L))
  for (args in bad)
    expect_error(do.call(.Call, c(list("qx_ph_schedule"), args, PACKAGE = "quillex")),
                 "The risk-set schedule does not match the training set")
  # a tie rule other than 0 (Breslow) or 1 (Efron)
  for (ties in c(-1L, 2L, .Machine$integer.max))
    expect_error(.Call("qx_ph_schedule", c(0L, as.integer(n)), 1L, rep(1, n), double(n), ties,
                       c(0L, 0L), integer(0), PACKAGE = "quillex"),
                 "qx_ph_schedule: ties must be 0 (Breslow) or 1 (Efron)", fixed = TRUE)
  unload_ph()
  expect_error(.Call("qx_ph_schedule", c(0L, 1L), 1L, 1, 0, 1L, c(0L, 0L), integer(0),
                     PACKAGE = "quillex"),
               "No proportional-hazards training set loaded")
})

test_that("the core refuses a case order that repeats a row", {
  cs <- schedule_case()
  set_ph_net(one_layer(2L, 0L), 0)
  on.exit(unload_ph())
  risk <- list(weights = cs$w, strata = factor(cs$stratum), ties = "efron")
  store <- quillex:::qx_ph_store(cs$x, cs$time, cs$status, FALSE, 4, risk)
  repeated <- replace(store$order, 2L, store$order[1L])
  expect_error(quillex:::qx_ph_load(replace(store, "order", list(repeated))),
               "do not match the network's inputs")
  quillex:::qx_ph_load(store)
  expect_error(.Call("qx_ph_outputs", double(3), repeated, PACKAGE = "quillex"),
               "order one row per case")
})

test_that("time-varying outputs far apart across time points leave the scheduled value exact", {
  # a large direct weight on the time input moves every output by some 270 from the first
  # time point to the last; each time point is shifted by its own risk sets' largest output,
  # so no risk set's sums underflow to the 1e-30 guard
  cs <- schedule_case(seed = 3, late = TRUE)
  net <- one_layer(3L, 2L)
  p <- c(0.3, -0.2, 0.1, 4, -0.5, 0.4, 0.2, -3, 0, 3, -2, 0.5, 0.2, 80)
  store <- load_scheduled(cs, net, rep(0, net$n_weights), "efron", time_varying = TRUE)
  on.exit(unload_ph())
  eta <- slow_pht_output(net, p, as_float(cbind(store$x, 0)), as_float(store$points))
  expect_gt(diff(range(eta)), 100)
  slow <- slow_tied_loglik(eta + cs$offset, cs$time, cs$status,
                           findInterval(cs$time, store$times), cs$w, cs$stratum, "efron",
                           cs$entry)
  expect_equal(ph_eval(p)$value, -slow$loglik, tolerance = 1e-10)
})

test_that("one case per group, unit weights and no offsets give the stored-order objective", {
  # ph_case's kind-2 store has two cases in no risk set, one an event: it adds nothing in
  # either sweep (and the scheduled sweep reads no time point for it)
  cfg <- ph_case(n = 30, hidden = 2, times = 4, seed = 9)
  for (kind in 1:2) for (ties in 0:1) {
    load_ph(cfg, kind)
    plain <- ph_eval(cfg$params)
    n <- cfg$n
    .Call("qx_ph_schedule", c(0L, seq_len(n)), c(1L, integer(n - 1L)), rep(1, n), double(n),
          as.integer(ties), integer(n + 1L), integer(0), PACKAGE = "quillex")
    scheduled <- ph_eval(cfg$params)
    label <- paste("kind", kind, "ties", ties)
    expect_equal(scheduled$value, plain$value, tolerance = 1e-12, label = label)
    expect_equal(scheduled$gradient, plain$gradient, tolerance = 1e-10, label = label)
    expect_equal(ph_hessian(cfg$params), { load_ph(cfg, kind); ph_hessian(cfg$params) },
                 tolerance = 1e-10, label = label)
    unload_ph()
  }
})

test_that("each tie group's shift is taken over its own risk set, stratum by stratum", {
  # case 1, censored before every event of the first time point's slot, its output some
  # 1,000 above the rest through a direct weight of 100 on x1 = 10: it is in none of their
  # risk sets; the same case as an event alone at the first time, on a grid of four
  # quantiles: the slot's other groups, before it, hold none of it, while its own group holds
  # them all; the same case at the last time with weight 0, in every risk set and adding
  # nothing to any; and a second stratum whose outputs all lie some 1,000 above those of the
  # first at the same time points
  set.seed(7)
  n <- 12
  alone <- list(x = cbind(c(10, rnorm(n - 1, 0, 0.3)), rnorm(n)), time = c(0.5, 1:(n - 1)),
                status = c(0, rep(c(1, 1, 0), length.out = n - 1)), stratum = rep(1L, n),
                w = rep(1, n), grid = c(0, 3, 6, 9))
  event_alone <- within(alone, {
    status[1] <- 1
    grid <- 4
  })
  weightless_top <- within(event_alone, {
    time[1] <- n
    w[1] <- 0
  })
  strata <- within(alone, {
    x[, 1] <- c(rnorm(6, 0, 0.3), 10 + rnorm(6, 0, 0.3))
    time <- c(1:6, 1:6)
    status <- rep(c(1, 0, 1), 4)
    stratum <- rep(1:2, each = 6)
    grid <- 4
  })
  net <- one_layer(3L, 2L)
  p <- c(0.3, -0.2, 0.1, 0.4, -0.5, 0.4, 0.2, -0.3, 0, 0.3, -0.2, 100, 0.2, 0.5)
  cases <- list("censored alone" = alone, "event alone" = event_alone,
                "weight 0 above the rest" = weightless_top, "two strata" = strata)
  for (label in names(cases)) {
    cs <- cases[[label]]
    set_ph_net(net, 0)
    store <- quillex:::qx_ph_store(cs$x, cs$time, cs$status, TRUE, cs$grid,
                                   list(strata = factor(cs$stratum), ties = "efron",
                                        weights = cs$w))
    quillex:::qx_ph_load(store)
    eta <- slow_pht_output(net, p, as_float(cbind(store$x, 0)), as_float(store$points))
    slow <- slow_tied_loglik(eta, cs$time, cs$status, findInterval(cs$time, store$times),
                             cs$w, cs$stratum)
    got <- ph_eval(p)
    expect_equal(got$value, -slow$loglik, tolerance = 1e-8, label = label)
    value <- function(q) ph_eval(q)$value
    expect_lt(rel_err(got$gradient, central_gradient(value, p)), 1e-6, label = label)
    H <- ph_hessian(p)
    num <- central_jacobian(function(q) ph_eval(q)$gradient, p)
    expect_lt(rel_err(H, (num + t(num)) / 2), 1e-6, label = label)
    unload_ph()
  }
})

# Kind 1 forms its Hessian from per-case outer products, kind 2 from running risk-set moments,
# event by event: at one time point the two are one objective, summed in different orders.
test_that("kind 2 with one time point equals kind 1 with that time as the last input", {
  cfg <- ph_case()
  t0 <- as_float(1.75)
  x1 <- cfg$x
  x1[, ncol(x1)] <- t0
  cfg2 <- modifyList(cfg, list(times = 1L, time_points = t0))
  for (ties in list(NULL, 0L, 1L)) {
    load_ph(cfg, 1, x = x1)
    if (!is.null(ties)) attach_schedule(tied_schedule(cfg$n, ties))
    h1 <- ph_hessian(cfg$params)
    load_ph(cfg2, 2, idx = integer(cfg$n))
    if (!is.null(ties)) attach_schedule(tied_schedule(cfg$n, ties))
    h2 <- ph_hessian(cfg$params)
    label <- if (is.null(ties)) "stored order" else paste("schedule, ties", ties)
    expect_equal(h2, h1, tolerance = 1e-13, label = label)
    expect_lt(max(abs(h1 - h2)) / max(abs(h2)), 1e-12, label = label)
    unload_ph()
  }
})

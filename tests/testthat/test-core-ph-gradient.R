# The objective of kinds 1 and 2 as the core sums it (risk-set sums four cases at a time,
# logarithms of running products, one residual per case and slot for the gradient) against
# plain versions summed event by event, and networks outside the one-hidden-layer layout,
# which the risk pass runs through the unit rule.

test_that("the gradient equals its risk-set form within 1e-12", {
  # case counts and hidden units off the four-lane groups, seven time points, ties, cases in
  # no risk set; weights spread so that the outputs span some tens
  layouts <- expand.grid(kind = 1:2, hidden = c(0L, 3L, 5L, 8L), skip = c(TRUE, FALSE),
                         n = c(41L, 64L))
  layouts <- layouts[layouts$hidden > 0 | layouts$skip, ]
  for (k in seq_len(nrow(layouts))) {
    lay <- layouts[k, ]
    cfg <- ph_case(n = lay$n, n_in = 4, hidden = lay$hidden, skip = lay$skip, times = 7,
                   seed = 100 + k)
    w <- 4 * cfg$params
    load_ph(cfg, lay$kind)
    x <- as_float(cfg$x)
    ref <- if (lay$kind == 1) slow_ph_gradient(cfg$net, w, x, cfg$status, cfg$decay)
           else slow_ph_gradient(cfg$net, w, x, cfg$status, cfg$decay, cfg$idx, cfg$time_points)
    label <- paste("kind", lay$kind, "hidden", lay$hidden, "skip", lay$skip, "n", lay$n)
    expect_gt(max(abs(ref)), 1, label = label)
    expect_lt(rel_err(ph_eval(w)$gradient, ref), 1e-12, label = label)
  }
  unload_ph()
})

test_that("kind 2 keeps its value and gradient where pre-activations leave the exponential's range", {
  # hidden unit 1's sum over the bias and inputs far beyond +-709 with the time term bringing
  # it back near 0 at the middle time point, an input weight that puts some cases' sums beyond
  # +-300 and leaves others inside, a time weight whose terms pass 300
  cfg <- ph_case(n = 41, n_in = 4, hidden = 3, times = 7, seed = 31)
  unit <- function(j) cfg$net$conn_start[4 + j + 1] + 1:5   # bias, inputs 1-3, time
  t_mid <- cfg$time_points[4]
  moves <- list(
    far_above = function(w) { w[unit(1)[c(1, 5)]] <- c(800, -800 / t_mid); w },
    far_below = function(w) { w[unit(1)[c(1, 5)]] <- c(-800, 800 / t_mid); w },
    split_cases = function(w) { w[unit(1)[2]] <- 400; w },
    time_weight = function(w) { w[unit(2)[5]] <- 250; w })
  x <- as_float(cfg$x)
  load_ph(cfg, 2)
  for (name in names(moves)) {
    w <- moves[[name]](2 * cfg$params)
    ll <- slow_pht_loglik(slow_pht_output(cfg$net, w, x, cfg$time_points), cfg$status, cfg$idx)
    ref <- slow_ph_gradient(cfg$net, w, x, cfg$status, cfg$decay, cfg$idx, cfg$time_points)
    got <- ph_eval(w)
    expect_gt(max(abs(ref)), 1, label = name)
    expect_equal(got$value, ph_penalty(w, cfg$decay) - ll, tolerance = 1e-12, label = name)
    expect_lt(rel_err(got$gradient, ref), 1e-12, label = name)
  }
  unload_ph()
})

test_that("networks outside the one-hidden-layer layout give the unit rule's value", {
  # each hidden unit lists its inputs first and the bias last: the same network, its sums
  # formed in another order
  for (kind in 1:2) {
    cfg <- ph_case(n = 23, n_in = 3, hidden = 3, times = 5, seed = 7)
    net <- cfg$net
    w <- 2 * cfg$params
    moved <- net; w2 <- w; decay2 <- cfg$decay
    for (j in seq_len(3)) {
      at <- net$conn_start[3 + j + 1] + 1:4
      moved$conn_source[at] <- c(1:3, 0L)
      w2[at] <- w[at][c(2:4, 1)]
      decay2[at] <- cfg$decay[at][c(2:4, 1)]
    }
    x <- as_float(cfg$x)
    ll <- if (kind == 1) slow_ph_loglik(slow_net_output(moved, w2, x), cfg$status)
          else slow_pht_loglik(slow_pht_output(moved, w2, x, cfg$time_points), cfg$status, cfg$idx)
    load_ph(cfg, kind)
    standard <- ph_eval(w)$value
    set_ph_net(moved, decay2)
    value <- ph_eval(w2)$value
    expect_equal(value, ph_penalty(w2, decay2) - ll, tolerance = 1e-12, label = paste("kind", kind))
    expect_equal(value, standard, tolerance = 1e-12, label = paste("kind", kind))
  }
  unload_ph()
})

test_that("the value over many events equals its plain sum within 1e-12", {
  # 2000 cases, outputs spread over some hundred units: the earliest risk sets are tiny (the
  # 1e-30 guard counts) and the latest large, so the running products of S are closed at
  # both ends many times. The plain sum: eta - log(S + 1e-30) over the events, on outputs
  # shifted by their maximum.
  guarded <- function(eta, status, at_risk) {
    eta <- eta - max(eta)
    sum(vapply(which(status != 0), function(i) {
      v <- if (is.matrix(eta)) at_risk[i] + 1 else 1
      r <- if (is.matrix(eta)) seq_len(i)[at_risk[seq_len(i)] >= at_risk[i]] else seq_len(i)
      e <- if (is.matrix(eta)) eta[, v] else eta
      e[i] - log(sum(exp(e[r])) + 1e-30)
    }, 0))
  }
  set.seed(71)
  n <- 2000
  x <- as_float(cbind(rnorm(n), 8 * rnorm(n)))
  status <- rbinom(n, 1, 0.7)
  for (hidden in c(0L, 3L)) {
    net <- one_layer(2, hidden)
    w <- rnorm(net$n_weights)
    w[length(w) - 1:0] <- c(6, -3)   # the direct weights: outputs spread widely
    set_ph_net(net)
    set_ph_train(x, status)
    eta <- slow_net_output(net, w, x)
    expect_gt(diff(range(eta)), 100)
    expect_equal(ph_eval(w)$value, -guarded(eta, status), tolerance = 1e-12,
                 label = paste("hidden", hidden))
  }
  # kind 2: the same sums slot by slot
  times <- as_float(c(0.5, 1, 2))
  idx <- sort(sample(0:2, n, replace = TRUE), decreasing = TRUE)
  net <- one_layer(3, 2)
  w <- c(rnorm(net$n_weights - 3), 6, -3, 0.5)
  set_ph_net(net)
  set_pht_train(cbind(x, 0), status, idx, times)
  eta <- slow_pht_output(net, w, cbind(x, 0), times)
  expect_equal(ph_eval(w)$value, -guarded(eta, status, idx), tolerance = 1e-12)
  unload_ph()
})

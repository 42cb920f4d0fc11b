# The gradient of kinds 1 and 2 as the core sums it (one residual per case and slot, the
# cases swept once) against the risk-set form summed event by event, and networks outside
# the one-hidden-layer layout, which the risk pass runs through the unit rule.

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

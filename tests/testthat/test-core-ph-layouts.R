# Networks outside the one-hidden-layer layout that set_phtnet accepts: the gradient of phtfunc
# back-propagates through the unit rule and matches central differences of the value (each
# hidden unit's bias listed last; two hidden layers), with and without a risk-set schedule,
# and writes nothing past the gradient; phtfunc2 and a fit asking for the Hessian refuse such
# a network with a message.

# Each hidden unit of a one_layer() network with its bias moved after its inputs.
moved_layout <- function(net) {
  for (j in seq_len(net$sizes[2])) {
    at <- net$conn_start[net$sizes[1] + 1 + j] + seq_len(net$sizes[1] + 1)
    net$conn_source[at] <- c(seq_len(net$sizes[1]), 0L)
  }
  net
}

# Two hidden layers of two logistic units, the second fed by the first, the output by the
# second: units 0 bias, 1..n inputs, n+1, n+2 first layer, n+3, n+4 second, n+5 output.
two_layers <- function(n) {
  sources <- list(c(0L, seq_len(n)), c(0L, seq_len(n)), c(0L, n + 1:2), c(0L, n + 1:2),
                  c(0L, n + 3:4))
  starts <- c(rep(0L, n + 1), cumsum(c(0L, lengths(sources))))
  list(sizes = as.integer(c(n, 4, 1)), conn_start = as.integer(starts),
       conn_source = as.integer(unlist(sources)), n_weights = length(unlist(sources)),
       first_output = n + 5L, units = n + 6L)
}

test_that("the gradient of networks outside the layout matches central differences", {
  for (kind in 1:2) for (shape in c("moved", "two layers")) for (scheduled in c(FALSE, TRUE)) {
    # the store is sized for the network's four hidden units in all
    cfg <- ph_case(n = 25, n_in = 3, hidden = 4, times = 5, seed = 4)
    net <- if (shape == "moved") moved_layout(cfg$net) else two_layers(3)
    set.seed(kind)
    p <- rnorm(net$n_weights, 0, 0.7)
    decay <- rep(0.02, net$n_weights)
    load_ph(cfg, kind)
    set_ph_net(net, decay)
    if (scheduled) {
      # the same store, its tie groups of the fixture's time index, weights and offsets
      n <- cfg$n
      .Call("qx_ph_schedule", c(0L, seq_len(n)), c(1L, integer(n - 1L)), runif(n, 0.5, 2),
            rnorm(n, 0, 0.2), 1L, integer(n + 1L), integer(0), PACKAGE = "quillex")
    }
    label <- paste("kind", kind, shape, if (scheduled) "scheduled")
    got <- ph_eval(p, grad_in = double(length(p) + 2L))
    expect_identical(tail(got$gradient, 2L), c(0, 0), label = label)
    g <- head(got$gradient, length(p))
    num <- central_gradient(function(q) ph_eval(q)$value, p)
    expect_lt(rel_err(g, num), 1e-7, label = label)
    expect_error(core("phtfunc2", p, double(length(p)^2)), "needs one logistic hidden layer",
                 label = label)
    unload_ph()
  }
})

test_that("a fit asking for the Hessian of such a network refuses before fitting", {
  cfg <- ph_case(n = 20, n_in = 2, hidden = 2)
  net <- moved_layout(cfg$net)
  set_ph_net(net, rep(0.01, net$n_weights))
  W <- net$n_weights
  x <- as_float(cfg$x)
  expect_error(core("phdoit", cfg$n, x, cfg$status, W, double(W), double(1), 50L, 0L,
                    rep(1L, W), double(cfg$n), double(W * W), 1L, 1L),
               "needs one logistic hidden layer")
  fit <- core("phdoit", cfg$n, x, cfg$status, W, rnorm(W, 0, 0.3), double(1), 50L, 0L,
              rep(1L, W), double(cfg$n), double(1), 1L, 0L)
  expect_true(is.finite(fit[[6]]))
  unload_ph()
})

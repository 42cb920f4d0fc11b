# Properties of the proportional-hazards objective (model kinds 1 and 2) on random
# one-hidden-layer networks: 0 to 4 inputs (at least one, the time input, for kind 2), 0 to 3
# hidden units, with and without direct connections, random float decay, and random cases in
# the core's order (tied times, all times tied, all censored, cases before the first time
# point, no cases at all). The gradient is the derivative of the value and the Hessian the
# derivative of the gradient. property_ph_case(seed) rebuilds the configuration a failure
# message names.

# The configuration of `seed`; odd seeds are of kind 2.
property_ph_case <- function(seed) {
  set.seed(seed)
  kind <- seed %% 2L + 1L
  n_in <- pick(if (kind == 2) 1:4 else 0:4)
  hidden <- pick(0:3)
  skip <- hidden == 0 || runif(1) < 0.5
  n <- pick(c(0, 1, 2, rep(sample(3:30, 1), 7)))
  tie <- pick(c("none", "some", "all"))
  time <- switch(tie, none = rexp(n), some = sample(rexp(3), n, replace = TRUE), all = rep(1, n))
  censored <- runif(1) < 0.15
  status <- if (censored) integer(n) else rbinom(n, 1, 0.6)
  ord <- ph_case_order(time, status)
  points <- if (kind == 2) sort(as_float(rexp(pick(1:5)))) else NULL
  net <- one_layer(n_in, hidden, skip = skip)
  W <- net$n_weights
  list(seed = seed, kind = kind, net = net,
       x = matrix(rnorm(n * n_in), n, n_in)[ord, , drop = FALSE], status = status[ord],
       idx = if (kind == 2) pht_time_index(time[ord], points), points = points,
       decay = as_float(if (runif(1) < 0.3) numeric(W) else runif(W, 0, 0.2)),
       params = rnorm(W, 0, 0.5),
       label = sprintf("seed %d: kind %d, %d inputs, %d hidden%s, %d cases, %s ties%s%s",
                       seed, kind, n_in, hidden, if (skip && hidden > 0) " + direct" else "",
                       n, tie, if (censored) ", all censored" else "",
                       if (kind == 2) sprintf(", %d time points", length(points)) else ""))
}

load_property_ph <- function(cfg) {
  set_ph_net(cfg$net, cfg$decay)
  if (cfg$kind == 1) set_ph_train(cfg$x, cfg$status)
  else set_pht_train(cfg$x, cfg$status, cfg$idx, cfg$points)
}

test_that("on random networks the gradient and the Hessian are derivatives of the objective", {
  for (seed in 3000 + seq_len(heavy(300, 30))) {
    cfg <- property_ph_case(seed)
    load_property_ph(cfg)
    p <- cfg$params
    e <- ph_eval(p)
    expect_lt(rel_err(e$gradient, central_gradient(function(q) ph_eval(q)$value, p)), 1e-8,
              label = paste(cfg$label, "gradient"))
    num <- central_jacobian(function(q) ph_eval(q)$gradient, p)
    expect_lt(rel_err(ph_hessian(p), num), 1e-7, label = paste(cfg$label, "Hessian"))
    unload_ph()
  }
})

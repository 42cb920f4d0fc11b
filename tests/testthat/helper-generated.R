# Generated proportional-hazards cases through the core's risk-set schedule (the standing
# harness of test-core-ph-generated.R and bench/generated_cases.R): generated_case(seed) draws
# a case, generated_checks(g) tells which of its sums, derivatives and invariances hold.

# A case of either model kind with ties, strata, weights with zeros, offsets, late entry and,
# one time in three when far_kinds holds its kind (and far_late, or the case has no late
# entry), one case whose output lies some 1,000 above the rest (x1 = 10 under a direct weight
# of 100). Entry and event times are rounded alike, so that an entry at an event time stays
# one under a change of the time scale.
generated_case <- function(seed, far_kinds = 2L, far_late = FALSE) {
  set.seed(seed)
  n <- sample(c(6:40, 120), 1)
  p <- sample(1:3, 1)
  kind <- sample(1:2, 1)
  hidden <- sample(if (kind == 2) 1:3 else 0:3, 1)
  time <- if (runif(1) < 0.5) sample(max(2, n %/% 3), n, replace = TRUE)
          else round(rexp(n) + 0.01, 2)
  time[2] <- max(time) + 1  # two event times at least, as a grid of time points needs
  late <- runif(1) < 0.4
  cs <- list(x = matrix(rnorm(n * p, 0, 0.3), n, p), time = time,
             status = replace(rbinom(n, 1, 0.6), 1:2, 1L),
             stratum = sample(sample(3, 1), n, replace = TRUE),
             w = ifelse(runif(n) < 0.1, 0, runif(n, 0.3, 2)), offset = rnorm(n, 0, 0.3),
             entry = if (late) ifelse(runif(n) < 0.3,
                                      round(pmax(0, time - sample(c(0.5, 1, 2), n, TRUE)), 2), 0)
                     else double(n))
  net <- one_layer(p + (kind == 2), hidden)
  params <- rnorm(net$n_weights, 0, 0.5)
  far <- runif(1) < 1 / 3 && kind %in% far_kinds && (far_late || !late)
  if (far) {
    cs$x[sample(n, 1), 1] <- 10
    params[hidden * (p + (kind == 2) + 1) + hidden + 2] <- 100  # the direct weight of x1
  }
  list(seed = seed, kind = kind, ties = sample(c("efron", "breslow"), 1), cs = cs, net = net,
       params = params, far = far, late = late)
}

# The value and gradient at the case's weights on its store loaded with `change` applied to it.
generated_eval <- function(g, change = identity, rows = seq_along(g$cs$time)) {
  load_scheduled(change(g$cs), g$net, 0, g$ties, time_varying = g$kind == 2, rows = rows)
  on.exit(unload_ph())
  ph_eval(g$params)
}

# The checks of one case, each TRUE when it holds.
generated_checks <- function(g) {
  cs <- g$cs
  store <- load_scheduled(cs, g$net, 0, g$ties, time_varying = g$kind == 2)
  x <- as_float(if (g$kind == 2) cbind(store$x, 0) else store$x)
  eta <- if (g$kind == 2) slow_pht_output(g$net, g$params, x, as_float(store$points))
         else slow_net_output(g$net, g$params, x)
  slot <- if (g$kind == 2) findInterval(cs$time, store$times) else rep(1L, length(cs$time))
  slow <- slow_tied_loglik(eta + cs$offset, cs$time, cs$status, slot, cs$w, cs$stratum, g$ties,
                           cs$entry)
  got <- ph_eval(g$params)
  value <- function(q) ph_eval(q)$value
  gradient <- function(q) ph_eval(q)$gradient
  num_g <- central_gradient(value, g$params)
  H <- ph_hessian(g$params)
  num_h <- central_jacobian(gradient, g$params)
  old <- .Call("qx_set_threads", 3L, PACKAGE = "quillex")
  threaded <- ph_eval(g$params)
  .Call("qx_set_threads", old, PACKAGE = "quillex")
  unload_ph()
  scale <- max(1, abs(slow$loglik))
  same <- function(v, tol) abs(v - got$value) <= tol * max(1, abs(got$value))
  c(value = abs(got$value + slow$loglik) <= 1e-9 * scale,
    gradient = rel_err(got$gradient, num_g) < 1e-6,
    hessian = rel_err(H, (num_h + t(num_h)) / 2) < 1e-5,
    threads = identical(threaded, got),
    row_order = same(generated_eval(g, rows = rev(seq_along(cs$time)))$value, 1e-10),
    time_scale = same(generated_eval(g, function(c) within(c, {
      time <- time * 7.3
      entry <- entry * 7.3
    }))$value, 1e-6),
    output_shift = same(generated_eval(g, function(c) within(c, offset <- offset + 30))$value,
                        1e-9))
}


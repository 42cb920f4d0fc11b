# The exact Hessian of the proportional-hazards objective (phtfunc2): against differences of
# the gradient for both model kinds and every layout, its flat layout, the cases outside every
# risk set, and the calls that must leave it alone.

ph_grad <- function(p) ph_eval(p)$gradient

ph_layouts <- list(
  list(name = "hidden units and direct connections", hidden = 2, skip = TRUE),
  list(name = "hidden units only", hidden = 2, skip = FALSE),
  list(name = "no hidden units (linear model)", hidden = 0, skip = TRUE))

test_that("phtfunc2 matches central differences of phtfunc's gradient", {
  for (kind in 1:2) for (lay in ph_layouts) {
    cfg <- ph_case(hidden = lay$hidden, skip = lay$skip)
    load_ph(cfg, kind)
    label <- paste("kind", kind, lay$name)
    H <- ph_hessian(cfg$params)
    num <- central_jacobian(ph_grad, cfg$params)
    expect_lt(rel_err(H, (num + t(num)) / 2), 1e-8, label = label)
    unload_ph()
  }
})

test_that("phtfunc2 writes the lower triangle and -0.0 above it", {
  cfg <- ph_case()
  load_ph(cfg, 2)
  W <- cfg$net$n_weights
  out <- matrix(ph_hessian(cfg$params, raw = TRUE), W, W)
  upper <- upper.tri(out)
  expect_true(all(out[upper] == 0 & 1 / out[upper] == -Inf))
  # the output bias (first weight into the output unit) carries only its decay
  b <- cfg$net$conn_start[cfg$net$first_output + 1] + 1
  full <- ph_hessian(cfg$params)
  expect_identical(full[b, ], replace(numeric(W), b, 2 * cfg$decay[b]))
  unload_ph()
})

test_that("a case with a negative time index adds nothing to the Hessian", {
  cfg <- ph_case(n = 30)
  # one such event in the middle as well, where a case would join the later risk sets
  cfg$idx[15] <- -1L
  cfg$status[15] <- 1L
  out_of_sets <- which(cfg$idx < 0)
  load_ph(cfg, 2)
  with_case <- ph_hessian(cfg$params)
  load_ph(cfg, 2, x = cfg$x[-out_of_sets, ], status = cfg$status[-out_of_sets],
          idx = cfg$idx[-out_of_sets])
  without_case <- ph_hessian(cfg$params)
  expect_equal(with_case, without_case, tolerance = 1e-13)
  unload_ph()
})

# The Hessian of the penalised objective of a one-hidden-layer network on kind-1 rows in
# stored order, written out event by event: each event i closes the cases up to i, adding
# d2 eta_i - sum_k rho_k (d2 eta_k + u_k u_k') / S_i + m_i m_i' / S_i^2 to d2 l, u = d eta / dw,
# m_i = sum_k rho_k u_k; the output bias (which cancels from l) keeps its decay alone.
slow_stored_order_hessian <- function(net, w, x, status, decay) {
  n_in <- net$sizes[1]; H <- net$sizes[2]; W <- net$n_weights
  out <- net$conn_start[net$first_output + 1L]        # 0-based position of the output bias
  hid <- function(j, r) net$conn_start[n_in + j + 1L] + r + 1L
  v <- w[out + 1L + seq_len(H)]
  per_case <- lapply(seq_len(nrow(x)), function(i) {
    z <- c(1, x[i, ])
    u <- double(W); D2 <- matrix(0, W, W)
    u[out + 1L] <- 1
    eta <- w[out + 1L]
    if (W > out + 1L + H) {
      d <- out + 1L + H + seq_len(n_in)
      u[d] <- x[i, ]
      eta <- eta + sum(x[i, ] * w[d])
    }
    for (j in seq_len(H)) {
      at <- hid(j, 0:n_in)
      h <- plogis(sum(w[at] * z)); g <- h * (1 - h)
      eta <- eta + v[j] * h
      u[at] <- v[j] * g * z
      u[out + 1L + j] <- h
      D2[at, at] <- v[j] * g * (1 - 2 * h) * outer(z, z)
      D2[at, out + 1L + j] <- D2[out + 1L + j, at] <- g * z
    }
    list(eta = eta, u = u, D2 = D2)
  })
  hl <- matrix(0, W, W); S <- 0; m <- double(W); Q <- matrix(0, W, W)
  for (i in seq_along(per_case)) {
    p <- per_case[[i]]
    rho <- exp(p$eta)
    S <- S + rho; m <- m + rho * p$u; Q <- Q + rho * (p$D2 + outer(p$u, p$u))
    if (status[i] == 1) hl <- hl + p$D2 - Q / S + outer(m, m) / S^2
  }
  hl[out + 1L, ] <- hl[, out + 1L] <- 0
  -hl + diag(2 * decay, W)
}

test_that("kind 1's Hessian is the event-by-event sum in stored order", {
  for (skip in c(TRUE, FALSE)) {
    cfg <- ph_case(n = 40, hidden = 3, skip = skip, seed = 7)
    load_ph(cfg, 1)
    got <- ph_hessian(cfg$params)
    slow <- slow_stored_order_hessian(cfg$net, cfg$params, as_float(cfg$x), cfg$status,
                                      cfg$decay)
    expect_lt(max(abs(got - slow)) / max(abs(slow)), 1e-12,
              label = if (skip) "direct connections" else "hidden units only")
    unload_ph()
  }
})

test_that("the Hessian does not depend on what the work arrays held before", {
  for (kind in 1:2) {
    cfg <- ph_case()
    load_ph(cfg, kind)
    first <- ph_hessian(cfg$params, raw = TRUE)
    ph_grad(cfg$params + 0.3)
    ph_hessian(cfg$params - 0.2)
    expect_identical(ph_hessian(cfg$params, raw = TRUE), first, label = paste("kind", kind))
    unload_ph()
  }
})

test_that("phtfunc2 leaves the output alone on a parametric model and stops without a store", {
  pcfg <- param_case("weibull")
  load_param_case(pcfg)
  W <- pcfg$net$n_weights
  r <- core("phtfunc2", pcfg$params[seq_len(W)], rep(7, W * W))
  expect_identical(r[[2]], rep(7, W * W))
  unload_param()

  cfg <- ph_case()
  W <- cfg$net$n_weights
  expect_error(core("phtfunc2", cfg$params, double(W * W)), "^No model set\n$")
  load_ph(cfg, 1)
  core("unset_phtrain")
  expect_error(core("phtfunc2", cfg$params, double(W * W)), "^No training set loaded\n$")
  unload_ph()
})

test_that("the kind-1 Hessian is the same on any number of threads", {
  # enough cases for several blocks of rows, enough weights for several panels of the sums
  cfg <- ph_case(n = 3000, n_in = 4, hidden = 6, seed = 3)
  previous <- .Call("qx_set_threads", 1L, PACKAGE = "quillex")
  on.exit(.Call("qx_set_threads", previous, PACKAGE = "quillex"))
  for (ties in list(NULL, 1L)) {
    load_ph(cfg, 1)
    if (!is.null(ties)) attach_schedule(tied_schedule(cfg$n, ties))
    by_threads <- lapply(c(1L, 3L, 8L), function(k) {
      .Call("qx_set_threads", k, PACKAGE = "quillex")
      ph_hessian(cfg$params, raw = TRUE)
    })
    expect_identical(by_threads[[2]], by_threads[[1]])
    expect_identical(by_threads[[3]], by_threads[[1]])
    unload_ph()
  }
})

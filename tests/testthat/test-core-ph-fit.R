# The one-call fits phdoit and phtdoit: a linear model against coxph on the Mayo PBC data,
# the baseline hazard against plainly correct per-event sums, kind 2 with one time point
# against kind 1, repeated fits, and the flags that leave their outputs alone.

# Runs phdoit (kind 1) or phtdoit (kind 2) on cfg's data and returns the named outputs;
# hazard and hessian start filled with 7 so that unwritten outputs show.
ph_fit <- function(cfg, kind, params = cfg$params, mask = rep(1L, length(params)),
                   x = cfg$x, max_iter = 500L, hazard = TRUE, hessian = TRUE) {
  W <- length(params)
  n <- as.integer(nrow(x))
  args <- list(n, as.single(x), cfg$status, as.integer(W), as.double(params), double(1),
               as.integer(max_iter), 0L, as.integer(mask), rep(7, n), rep(7, W * W),
               as.integer(hazard), as.integer(hessian))
  r <- if (kind == 1) do.call(core, c("phdoit", args))
       else do.call(core, c("phtdoit", args, list(cfg$times, cfg$idx, as.single(cfg$time_points))))
  list(params = r[[5]], value = r[[6]], hazard = r[[10]], hessian = r[[11]])
}

# Mayo PBC, one case per distinct time, standardised inputs rounded to single precision and
# cases latest first.
pbc_linear <- function() {
  d <- survival::pbc
  d <- d[complete.cases(d[, c("age", "edema", "bili", "albumin", "protime")]), ]
  d <- d[!duplicated(d$time), ]
  d <- d[order(-d$time), ]
  x <- as_float(scale(cbind(age = d$age, edema = d$edema, lbili = log(d$bili),
                            lalb = log(d$albumin), lpro = log(d$protime))))
  net <- one_layer(ncol(x), 0)
  list(net = net, x = x, time = d$time, status = as.integer(d$status == 2),
       decay = 0, params = rep(0, net$n_weights))
}

# Cumulative baseline hazard by its definition: for each case j, the sum over the event cases
# i at or after position j (and, for kind 2, with a time index of at least 0) of one over the
# sum of exp(eta) over i's risk set at i's time point. eta has one column per time point.
slow_hazard <- function(eta, status, idx = integer(length(status))) {
  N <- length(status)
  term <- numeric(N)
  for (i in which(status == 1 & idx >= 0)) {
    at_risk <- seq_len(N) <= i & idx >= idx[i]
    term[i] <- 1 / sum(exp(eta[at_risk, idx[i] + 1]))
  }
  vapply(seq_len(N), function(j) sum(term[j:N]), numeric(1))
}

test_that("phdoit on a linear model reaches coxph on the PBC data", {
  d <- pbc_linear()
  set_ph_net(d$net, 0)
  f <- ph_fit(d, 1)
  y <- survival::Surv(d$time, d$status)
  cox <- survival::coxph(y ~ d$x, control = survival::coxph.control(eps = 1e-10))
  beta <- f$params[-1]
  expect_identical(f$params[1], 0)
  # as far as the minimiser's relative stopping level of 1e-8 takes it
  expect_equal(-f$value, cox$loglik[2], tolerance = 2e-8)
  expect_equal(beta, unname(coef(cox)), tolerance = 1e-4)
  W <- d$net$n_weights
  H <- matrix(f$hessian, W, W)
  H <- H + t(H) - diag(diag(H))
  expect_equal(H[-1, -1], unname(solve(vcov(cox))), tolerance = 1e-4)
  # exactly so at the fitted weights: coxph's information and baseline hazard there
  at_fit <- survival::coxph(y ~ d$x, init = beta,
                            control = survival::coxph.control(iter.max = 0))
  expect_equal(H[-1, -1], unname(solve(vcov(at_fit))), tolerance = 1e-12)
  expect_identical(H[1, ], numeric(W))
  bh <- survival::basehaz(at_fit, centered = FALSE)
  expect_equal(f$hazard, bh$hazard[match(d$time, bh$time)], tolerance = 1e-12)
  unload_ph()
})

test_that("the baseline hazard equals its per-event sums", {
  for (kind in 1:2) {
    cfg <- ph_case(n = 40, hidden = 2)
    # kind 2: an event in the middle that is in no risk set, not even its own
    cfg$idx[20] <- -1L
    cfg$status[20] <- 1L
    set_ph_net(cfg$net, cfg$decay)
    # a fit with every weight fixed evaluates the hazard at the given weights
    f <- ph_fit(cfg, kind, mask = integer(cfg$net$n_weights), hessian = FALSE)
    expect_identical(f$params, cfg$params)
    eta <- if (kind == 1) {
      cbind(slow_net_output(cfg$net, cfg$params, as_float(cfg$x)))
    } else {
      slow_pht_output(cfg$net, cfg$params, as_float(cfg$x), cfg$time_points)
    }
    idx <- if (kind == 1) integer(cfg$n) else cfg$idx
    slow <- slow_hazard(eta, cfg$status, idx)
    expect_lt(max(abs(f$hazard - slow) / pmax(slow, 1e-300)), 1e-12, label = paste("kind", kind))
    unload_ph()
  }
})

test_that("phtdoit with one time point equals phdoit with that time as the last input", {
  cfg <- ph_case(hidden = 2)
  t0 <- as_float(1.75)
  x1 <- cfg$x
  x1[, ncol(x1)] <- t0
  cfg2 <- modifyList(cfg, list(times = 1L, time_points = t0, idx = integer(cfg$n)))
  set_ph_net(cfg$net, cfg$decay)
  f1 <- ph_fit(cfg, 1, x = x1)
  f2 <- ph_fit(cfg2, 2, x = cfg$x)
  for (out in names(f1)) expect_equal(f2[[out]], f1[[out]], tolerance = 1e-12, label = out)
  unload_ph()
})

test_that("a second fit after the unset gives the same results", {
  for (kind in 1:2) {
    cfg <- ph_case(hidden = 2)
    set_ph_net(cfg$net, cfg$decay)
    first <- ph_fit(cfg, kind)
    core(if (kind == 1) "unset_phtrain" else "unset_phttrain")
    expect_identical(ph_fit(cfg, kind), first, label = paste("kind", kind))
    unload_ph()
  }
})

test_that("flags of zero leave the hazard and the Hessian untouched", {
  for (kind in 1:2) {
    cfg <- ph_case(hidden = 2)
    set_ph_net(cfg$net, cfg$decay)
    both <- ph_fit(cfg, kind)
    neither <- ph_fit(cfg, kind, hazard = FALSE, hessian = FALSE)
    label <- paste("kind", kind)
    expect_identical(neither$hazard, rep(7, cfg$n), label = label)
    expect_identical(neither$hessian, rep(7, cfg$net$n_weights^2), label = label)
    expect_identical(neither[c("params", "value")], both[c("params", "value")], label = label)
    expect_identical(ph_fit(cfg, kind, hessian = FALSE)$hazard, both$hazard, label = label)
    expect_identical(ph_fit(cfg, kind, hazard = FALSE)$hessian, both$hessian, label = label)
    unload_ph()
  }
})

test_that("the fitted Hessian is phtfunc2 at the fitted weights, with the store left loaded", {
  for (kind in 1:2) {
    cfg <- ph_case(hidden = 2)
    set_ph_net(cfg$net, cfg$decay)
    f <- ph_fit(cfg, kind)
    expect_identical(ph_hessian(f$params, raw = TRUE), f$hessian, label = paste("kind", kind))
    unload_ph()
  }
})

test_that("the drivers stop without a proportional-hazards network", {
  cfg <- ph_case()
  expect_error(ph_fit(cfg, 1), "^No model set\n$")
  set_param_net(cfg$net)
  expect_error(ph_fit(cfg, 2), "^No model set\n$")
  core("unset_tolknet")
})

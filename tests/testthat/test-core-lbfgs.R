# The R interface's limited-memory BFGS (qx_minimise) on every family of the core: the
# classical fits on real data in fewer evaluations than the BFGS minimiser makes passes, fixed
# parameters held exactly at the constrained optimum, its trace lines and stopping rules,
# objectives that overflow, and fits through qx_surv and qx_fit at default settings.

# Calls of value and gradient that R's optim(method = "BFGS") makes on the loaded model from
# p over `free`: the variable-metric algorithm of the .C minimiser (a unit step along -M g
# shrunk by 0.2 until a decrease of 1e-4 of the slope holds, relative progress 1e-8), which
# reports no counts of its own. Returns list(value, calls).
bfgs_calls <- function(p, free = rep(TRUE, length(p)), eval = tolk_eval) {
  at <- function(z) { q <- p; q[free] <- z; eval(q) }
  o <- optim(p[free], function(z) at(z)$value, function(z) at(z)$gradient[free],
             method = "BFGS", control = list(maxit = 1000, reltol = 1e-8))
  list(value = o$value, calls = sum(o$counts))
}

lung_x <- function(d, vars) scale(as.matrix(d[, vars]))

test_that("it reaches lm, survreg and coxph on real data in fewer evaluations than BFGS", {
  # least squares (kind 0): mpg on weight and power
  x <- lung_x(mtcars, c("wt", "hp", "qsec"))
  net <- one_layer(3, 0)
  set_param_net(net, dist = 0)
  set_param_train(x, mtcars$mpg)
  r <- lbfgs(double(4))
  expect_identical(r$code, 0L)
  expect_equal(r$params, unname(coef(lm(mtcars$mpg ~ x))), tolerance = 1e-7)
  old <- bfgs_calls(double(4))
  expect_equal(r$value, old$value, tolerance = 1e-8)
  expect_lt(r$evaluations, old$calls / 2)
  unload_param()

  # Weibull (kind 0 with theta): the data term is survreg's -loglik on the log-time scale
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  x <- lung_x(d, c("age", "sex", "ph.ecog"))
  set_param_net(one_layer(3, 0), dist = 4)
  set_param_train(x, d$status - 1, time = d$time)
  r <- lbfgs(c(-5, 0, 0, 0, 0))
  ref <- survreg(Surv(time, status) ~ x, data = d)
  expect_identical(r$code, 0L)
  expect_equal(-r$params[1:4], unname(coef(ref)), tolerance = 1e-6)
  expect_equal(r$params[5], -log(ref$scale), tolerance = 1e-6)
  expect_lt(r$evaluations, bfgs_calls(c(-5, 0, 0, 0, 0))$calls / 2)
  unload_param()

  # Cox (kind 1), distinct times: the output bias cancels and stays fixed
  d <- lung_distinct()
  x <- lung_x(d, c("age", "sex", "ph.ecog", "wt.loss"))
  o <- ph_case_order(d$time, d$status)
  set_ph_net(one_layer(4, 0))
  set_ph_train(x[o, ], d$status[o] - 1)
  mask <- c(0L, rep(1L, 4))
  r <- lbfgs(double(5), mask)
  ref <- coxph(Surv(time, status) ~ x, data = d)
  expect_identical(r$code, 0L)
  expect_equal(r$params[-1], unname(coef(ref)), tolerance = 1e-6)
  expect_equal(-r$value, ref$loglik[2], tolerance = 1e-9)
  expect_lt(r$evaluations, bfgs_calls(double(5), mask == 1L, ph_eval)$calls / 2)
  # histories shorter than the number of steps: the ring of pairs wraps around
  for (m in c(1L, 2L, 3L))
    expect_equal(lbfgs(double(5), mask, memory = m)$params[-1], unname(coef(ref)),
                 tolerance = 1e-5, label = paste("memory", m))
  unload_ph()
})

test_that("on networks of both proportional-hazards kinds it ends at a stationary point", {
  d <- lung_distinct()
  x <- lung_x(d, c("age", "sex", "ph.ecog"))
  o <- ph_case_order(d$time, d$status)
  status <- d$status[o] - 1
  times <- as_float(quantile(d$time[d$status == 2], seq(0, 1, length.out = 8), type = 1))
  for (kind in 1:2) {
    # kind 2 feeds time as the last input; its direct weight to the output is held at 0,
    # as qx_ph holds it (it cancels from the partial likelihood)
    net <- one_layer(3 + (kind == 2), 2)
    set_ph_net(net, 0.05)
    if (kind == 1) set_ph_train(x[o, ], status)
    else set_pht_train(cbind(x[o, ], 0), status, pht_time_index(d$time[o], times), times)
    mask <- rep(1L, net$n_weights)
    mask[c(net$conn_start[net$first_output + 1] + 1, if (kind == 2) net$n_weights)] <- 0L
    set.seed(kind)
    start <- runif(net$n_weights, -0.5, 0.5) * mask
    r <- lbfgs(start, mask)
    at <- ph_eval(r$params)
    free <- mask == 1L
    expect_identical(r$code, 0L, label = paste("kind", kind))
    expect_lt(r$value, ph_eval(start)$value)
    expect_identical(r$value, at$value)
    expect_equal(r$gradient[free], at$gradient[free], tolerance = 1e-12)
    expect_lt(max(abs(at$gradient[free]) * pmax(1, abs(r$params[free]))), 1e-2)
    # a stationary point: from there it stays put
    again <- lbfgs(r$params, mask)
    expect_lt(abs(again$value - r$value), 1e-8 * r$value)
    expect_lt(max(abs(again$params - r$params)), 1e-3)
    unload_ph()
  }
})

test_that("fixed parameters keep their values exactly, the free ones reach the constrained optimum", {
  d <- lung_distinct()
  x <- lung_x(d, c("age", "sex", "ph.ecog", "wt.loss"))
  o <- ph_case_order(d$time, d$status)
  set_ph_net(one_layer(4, 0))
  set_ph_train(x[o, ], d$status[o] - 1)
  start <- c(0.7, 0, 0.2 + 1e-9, 0, 0)   # the bias and the coefficient of sex held
  r <- lbfgs(start, c(0L, 1L, 0L, 1L, 1L))
  expect_identical(r$params[c(1, 3)], start[c(1, 3)])
  expect_identical(r$gradient[c(1, 3)], c(0, 0))
  ref <- coxph(Surv(time, status) ~ x[, -2] + offset(start[3] * x[, 2]), data = d)
  expect_equal(r$params[c(2, 4, 5)], unname(coef(ref)), tolerance = 1e-5)
  unload_ph()

  # theta held: survreg with the scale fixed
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex")])
  x <- lung_x(d, c("age", "sex"))
  set_param_net(one_layer(2, 0), dist = 4)
  set_param_train(x, d$status - 1, time = d$time)
  theta <- log(1 / 0.8)
  r <- lbfgs(c(-5, 0, 0, theta), c(1L, 1L, 1L, 0L))
  expect_identical(r$params[4], theta)
  ref <- survreg(Surv(time, status) ~ x, data = d, scale = 0.8)
  expect_equal(-r$params[1:3], unname(coef(ref)), tolerance = 1e-6)

  # no free parameter: the start and its value, one evaluation
  r <- lbfgs(c(-5, 0.1, 0.2, theta), integer(4))
  expect_identical(r$params, c(-5, 0.1, 0.2, theta))
  expect_identical(c(r$iterations, r$evaluations, r$code), c(0L, 1L, 0L))
  expect_identical(r$value, tolk_eval(c(-5, 0.1, 0.2, theta))$value)
  unload_param()
})

test_that("it prints the trace lines of the .C minimiser and stops at its limits", {
  set.seed(3)
  cfg <- param_case("squares_logistic", n = 30, hidden = 3)
  load_param_case(cfg)
  v0 <- tolk_eval(cfg$params)$value
  out <- capture.output(r <- lbfgs(cfg$params, maxit = 25L, trace = 1L))
  expect_identical(out, c(sprintf("initial  value %f ", v0),
                          sprintf("iter  10 value %f", lbfgs(cfg$params, maxit = 10L)$value),
                          sprintf("iter  20 value %f", lbfgs(cfg$params, maxit = 20L)$value),
                          sprintf("final  value %f ", r$value), "stopped after 25 iterations"))
  expect_identical(c(r$iterations, r$code), c(25L, 1L))
  expect_identical(r$value, tolk_eval(r$params)$value)
  r0 <- lbfgs(cfg$params, maxit = 0L)
  expect_identical(c(r0$iterations, r0$evaluations, r0$code), c(0L, 1L, 1L))
  expect_identical(r0$params, cfg$params)
  out <- capture.output(r <- lbfgs(cfg$params, trace = 1L))
  expect_identical(out[length(out)], "converged")
  expect_identical(r$code, 0L)
  expect_lt(r$iterations, 500L)
  unload_param()

  # a zero gradient at the start: no step at all
  set_param_net(one_layer(1, 0), dist = 0)
  set_param_train(cbind(c(-1, 0, 1, 2)), cbind(rep(0, 4)))
  r <- lbfgs(c(0, 0))
  expect_identical(c(r$iterations, r$evaluations, r$code), c(0L, 1L, 0L))
  unload_param()
})

test_that("a value that overflows at the start stops the minimiser; one that overflows along the search shortens the step", {
  set_param_net(one_layer(1, 0), dist = 1)
  set_param_train(cbind(1), 1, time = 2)
  out <- capture.output(r <- lbfgs(c(800, 0), trace = 1L))
  expect_identical(r$code, 3L)
  expect_identical(r$params, c(800, 0))
  expect_identical(out[length(out)], "stopped: the objective is not finite at the start")
  unload_param()

  # exponential model on inputs of size 1000: the first trial step (length 1 along -g)
  # overflows exp(eta), and the search must come back to reach survreg's fit
  set.seed(4)
  n <- 200
  x <- round(runif(n, -1000, 1000))
  time <- rexp(n, exp(-1 + x / 800))
  status <- rbinom(n, 1, 0.8)
  set_param_net(one_layer(1, 0), dist = 1)
  set_param_train(cbind(x), status, time = time)
  g <- tolk_eval(c(0, 0))$gradient
  expect_identical(tolk_eval(-g / sqrt(sum(g^2)))$value, Inf)
  out <- capture.output(r <- lbfgs(c(0, 0), trace = 1L))
  ref <- survreg(Surv(time, status) ~ x, dist = "exponential")
  expect_identical(out[length(out)], "converged")
  expect_equal(-r$params, unname(coef(ref)), tolerance = 1e-5)
  unload_param()
})

test_that("qx_surv and qx_fit minimise by lbfgs unless method = \"bfgs\", and both reach the classical fits", {
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  for (dist in c("weibull", "lognormal")) {
    ref <- survreg(Surv(time, status) ~ age + sex + ph.ecog, data = d, dist = dist)
    for (method in c("lbfgs", "bfgs")) {
      fit <- qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = d, dist = dist,
                     method = method, hessian = FALSE)
      expect_identical(fit$convergence$method, method)
      expect_equal(fit$loglik[2], ref$loglik[2], tolerance = 1e-7, label = paste(dist, method))
    }
  }
  expect_true(fit$convergence$converged)
  expect_identical(fit$convergence$evaluations, NA_integer_)
  fit <- qx_fit(mpg ~ wt + hp, data = mtcars)
  expect_identical(fit$convergence$method, "lbfgs")
  expect_gt(fit$convergence$evaluations, 0L)
  expect_identical(fit$convergence$outcome, "converged")
  expect_equal(unname(coef(fit)), unname(coef(lm(mpg ~ wt + hp, mtcars))), tolerance = 1e-6)
  expect_error(qx_fit(mpg ~ wt, data = mtcars, method = "newton"),
               "^'method' must be one of \"lbfgs\", \"bfgs\", not \"newton\"$")
  expect_error(qx_surv(Surv(time, status) ~ age, data = d, method = c("bfgs", "lbfgs")),
               "^'method' must be one of")
})

test_that("method = \"bfgs\" learns its iteration limit from the core, with nothing printed", {
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  fits <- list(
    ph = function(maxit) qx_ph(Surv(time, status) ~ age + sex, data = d, hidden = 2,
                               decay = 0.1, seed = 1, maxit = maxit, method = "bfgs"),
    surv = function(maxit) qx_surv(Surv(time, status) ~ age + sex, data = d, hidden = 2,
                                   decay = 0.1, seed = 1, maxit = maxit, method = "bfgs"),
    fit = function(maxit) qx_fit(mpg ~ wt + hp, data = mtcars, hidden = 2, decay = 0.1,
                                 seed = 1, maxit = maxit, method = "bfgs"))
  for (family in names(fits)) {
    out <- capture.output(short <- suppressWarnings(fits[[family]](2L)))
    expect_identical(out, character(0), label = family)
    expect_true(short$convergence$limit_reached, label = family)
    expect_match(short$convergence$message, "iteration limit \\(maxit = 2\\)", label = family)
    long <- fits[[family]](2000L)
    expect_false(long$convergence$limit_reached, label = family)
    # the penalty is the one the core adds, decay 0.1 on every connection
    expect_equal(long$penalty, sum(0.1 * long$weights^2), tolerance = 1e-7, label = family)
  }
})

test_that("fits on lung at default settings are not flagged, whatever the sign of the objective", {
  d <- survival::lung
  for (seed in 1:3) {
    expect_no_warning(fit <- qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = d,
                                     dist = "hazard", hidden = 2, seed = seed))
    expect_true(fit$convergence$converged, label = paste("hazard network, seed", seed))
    expect_no_warning(qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = d,
                              dist = "weibull", hidden = 2, decay = 0.1, seed = seed))
  }
  # without decay a network's weights can run off without end: the warning says so (of the
  # one start that does; the best of the default ten starts may not)
  expect_warning(qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = d,
                         dist = "loglogistic", hidden = 2, seed = 1, restarts = 1),
                 "the weights have grown large \\(largest \\|w\\| [0-9.e+]+\\).*set decay > 0")
  # times scaled by 1e-4: the objective is negative, the fit the same with a shifted intercept
  d$days <- d$time * 1e-4
  fit <- qx_surv(Surv(days, status) ~ age + sex, data = d, hessian = FALSE)
  ref <- survreg(Surv(days, status) ~ age + sex, data = d)
  expect_lt(fit$value, 0)
  expect_true(fit$convergence$converged)
  expect_lt(fit$convergence$iterations, 100L)
  expect_equal(coef(fit), coef(ref), tolerance = 1e-6)
})

test_that("a first trial that rises, however little, is not accepted", {
  # one free parameter, the output bias of a logistic output under the entropy loss (not a
  # quadratic): from b0 the first trial (steepest descent, unit length) lands on the far,
  # flatter side of the minimum, above f(b0) by less than c1 t |f'(0)|, where the slope
  # satisfies the curvature condition; the sufficient-decrease test must still refuse it
  set_param_net(one_layer(1, 0), entropy = 1L, logistic_output = TRUE)
  set_param_train(matrix(0, 4, 1), rep(0.9, 4), w = rep(100, 4))
  on.exit(unload_param())
  f <- function(b) tolk_eval(c(b, 0))$value
  g <- function(b) tolk_eval(c(b, 0))$gradient[1]
  trial <- function(b) b - min(1, 1 / abs(g(b))) * g(b)
  excess <- function(b) {
    t <- min(1, 1 / abs(g(b)))
    f(trial(b)) - f(b) - 0.5e-4 * t * g(b)^2
  }
  b0 <- uniroot(excess, c(1.5, 2), tol = 1e-12)$root
  t <- min(1, 1 / abs(g(b0)))
  rise <- f(trial(b0)) - f(b0)
  expect_gt(rise, 0)
  expect_lt(rise, 1e-4 * t * g(b0)^2)
  expect_lte(abs(g(trial(b0))), 0.9 * abs(g(b0)))
  r <- lbfgs(c(b0, 0), c(1L, 0L), maxit = 1L)
  expect_lt(r$value, f(b0))
})

test_that("line searches that end on their trial budget, and step pairs without curvature, leave the run going to the fit", {
  # Weibull fits from starts far out (log-scale parameters of 30 and -1568), where several line
  # searches end on their budget of 25 trials and step pairs with s'y <= 1e-10 y'y must drop
  # out of the history: with such a pair kept the first run stops at a higher value, with a
  # shorter budget the second finds no lower point; each must go on to survreg's fit and say
  # it converged
  runs <- list(
    list(x = c(-0.56, -1.45, -0.51, 0.43, 0.03, -1.15, 1.07, 0.49, 1.85, -0.49, 0.99),
         time = c(1.286, 0.395, 0.149, 0.558, 2.909, 1.133, 0.493, 0.749, 0.369, 0.67, 0.745),
         status = c(1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0), start = c(-8.4, -5.6, 30.4)),
    list(x = c(-0.33, 100.08, -35.11, -24.53, -43.57, -93.81),
         time = c(1.274, 1.654, 0.909, 1.186, 0.735, 1.22), status = c(1, 1, 1, 0, 1, 1),
         start = c(-884.4, 1223.4, -1567.6)))
  for (k in seq_along(runs)) {
    d <- runs[[k]]
    set_param_net(one_layer(1, 0), dist = 4)
    set_param_train(cbind(d$x), d$status, time = d$time)
    r <- lbfgs(d$start)
    ref <- survreg(Surv(d$time, d$status) ~ d$x, dist = "weibull")
    label <- paste("start", k)
    expect_identical(r$code, 0L, label = label)
    expect_lt(r$value, tolk_eval(d$start)$value, label = label)
    expect_equal(-r$params[1:2], unname(coef(ref)), tolerance = 1e-6, label = label)
    expect_equal(r$params[3], -log(ref$scale), tolerance = 1e-6, label = label)
    unload_param()
  }
})

test_that("a point whose gradient is not finite is never returned, nor taken for convergence", {
  # log-logistic from a start whose scale is exp(-13.8): the value is finite along the way,
  # but trials reach points where the gradient is not; such a trial counts as one that rose
  d <- data.frame(x = c(81.04, -15.08, -196.32, 26.42, 85.55, -53.15, -85.83, -42.68, 245.93,
                        -85.34),
                  time = c(0.355, 1.54, 2.55, 1.26, 0.487, 1.511, 0.087, 3.481, 0.288, 0.5),
                  status = c(1, 1, 1, 1, 1, 0, 0, 0, 0, 1))
  set_param_net(one_layer(1, 0), dist = 2)
  set_param_train(cbind(d$x), d$status, time = d$time)
  on.exit(unload_param())
  start <- c(-7.8, 0, 13.8)
  r <- lbfgs(start, maxit = 50L)
  ref <- survreg(Surv(time, status) ~ x, data = d, dist = "loglogistic")
  expect_true(all(is.finite(r$gradient)))
  expect_lt(r$value, tolk_eval(start)$value)
  at_fit <- isTRUE(all.equal(c(-r$params[1:2], r$params[3]),
                             unname(c(coef(ref), -log(ref$scale))), tolerance = 1e-5))
  expect_false(r$code == 0L && !at_fit)
})

test_that("a gradient whose squared length overflows still gives a descent step", {
  # exponential model of one event at time 2 from a bias of 700: the value and gradient are
  # near 1e304, their square beyond the double range; the steepest-descent step is taken on
  # the gradient scaled to length 1, not given up as no lower point
  set_param_net(one_layer(1, 0), dist = 1)
  set_param_train(cbind(0), 1, time = 2)
  on.exit(unload_param())
  start <- c(700, 0)
  f0 <- tolk_eval(start)$value
  expect_true(is.finite(f0) && !is.finite(sum(tolk_eval(start)$gradient^2)))
  r <- lbfgs(start, c(1L, 0L), maxit = 5L)
  expect_identical(r$code, 1L)
  expect_lt(r$value, f0)
  expect_true(all(is.finite(r$gradient)))
})

# tolknnHessian: the exact second derivative of the parametric objective, held against
# differences of tolkdfunc's gradient, against survreg's information matrix, and refused with
# a clear message for networks and error functions whose second derivative it does not know.

tolk_hessian <- function(weights, n) {
  matrix(core("tolknnHessian", as.double(weights), double(n * n))[[2]], n, n, byrow = TRUE)
}

# Loads cfg with the network store built directly, so that first_linear can put the linear
# outputs anywhere.
load_first_linear <- function(cfg, first_linear) {
  net <- cfg$net
  core("set_tolknet", net$sizes, net$conn_start, net$conn_source, as.double(cfg$decay),
       as.integer(first_linear), as.integer(cfg$entropy), as.integer(cfg$softmax),
       as.integer(cfg$censored), as.integer(cfg$dist), as.single(0), as.integer(cfg$grid),
       as.single(cfg$scale_divisor))
  set_param_train(cfg$x, cfg$y, cfg$w, cfg$time)
}

# cfg with one more connection from the first hidden unit into the last output unit, so that
# this pair of units is joined twice.
with_duplicate <- function(cfg) {
  net <- cfg$net
  net$conn_source <- c(net$conn_source, net$sizes[1] + 1L)
  net$conn_start[net$units + 1] <- net$conn_start[net$units + 1] + 1L
  net$n_weights <- net$n_weights + 1L
  theta <- if (cfg$dist %in% 2:4) cfg$params[cfg$n_params]
  cfg$params <- c(cfg$params[seq_len(net$n_weights - 1)], -0.4, theta)
  cfg$decay <- c(cfg$decay, 0.05)
  cfg$n_params <- cfg$n_params + 1L
  cfg$net <- net
  cfg
}

hessian_cases <- function() {
  cases <- lapply(param_configs, function(name)
    list(cfg = param_case(name), load = load_param_case))
  names(cases) <- param_configs
  mixed <- param_case("squares_linear")
  cases$squares_mixed <- list(cfg = mixed, load = function(cfg)
    load_first_linear(cfg, cfg$net$first_output + 1L))
  for (name in c("weibull", "softmax"))
    cases[[paste0(name, "_duplicate")]] <- list(cfg = with_duplicate(param_case(name)),
                                                load = load_param_case)
  # a softmax fit ignores theta even when a distribution type carries one: its row is zero
  sw <- param_case("softmax")
  sw$dist <- 4; sw$params <- c(sw$params, 0.2); sw$n_params <- sw$n_params + 1L
  cases$softmax_theta <- list(cfg = sw, load = load_param_case)
  cases
}

test_that("the Hessian is the derivative of tolkdfunc's gradient for every error function", {
  cases <- hessian_cases()
  for (name in names(cases)) {
    case <- cases[[name]]
    cfg <- case$cfg
    case$load(cfg)
    n <- cfg$n_params
    w <- cfg$params[seq_len(cfg$net$n_weights)]
    # evaluate elsewhere first: the Hessian must not lean on what an evaluation left behind,
    # except theta, which it takes from the store
    tolk_eval(c(w + 0.2, cfg$params[-seq_len(cfg$net$n_weights)]))
    h <- tolk_hessian(w, n)
    num <- central_jacobian(function(p) tolk_eval(p)$gradient, cfg$params)
    expect_lt(rel_err(h, num), 1e-6, label = name)
    expect_identical(h, t(h), label = name)
    expect_true(all(is.finite(h)), label = name)
    if (cfg$dist %in% 2:4 && !cfg$softmax) expect_gt(max(abs(h[n, ])), 1e-3, label = name)
    unload_param()
  }
})

test_that("theta comes from the stored dist_param, not from the weights argument", {
  cfg <- param_case("lognormal")
  load_param_case(cfg)
  w <- cfg$params[-cfg$n_params]
  tolk_eval(cfg$params)
  h1 <- tolk_hessian(w, cfg$n_params)
  h_extra <- matrix(core("tolknnHessian", c(w, 5), double(cfg$n_params^2))[[2]], cfg$n_params)
  expect_identical(h_extra, h1)
  moved <- c(w, cfg$params[cfg$n_params] + 0.3)
  tolk_eval(moved)
  h2 <- tolk_hessian(w, cfg$n_params)
  num <- central_jacobian(function(p) tolk_eval(p)$gradient, moved)
  expect_gt(rel_err(h2, h1), 1e-3)
  expect_lt(rel_err(h2, num), 1e-6)
  unload_param()
})

test_that("at survreg's fit of a network without hidden units the Hessian is solve(vcov)", {
  d <- survival::veteran
  x <- scale(cbind(karno = d$karno, age = d$age, trt = d$trt))
  x <- matrix(as.double(as.single(x)), nrow(x), dimnames = list(NULL, colnames(x)))
  time <- as.double(as.single(d$time))
  status <- d$status
  net <- one_layer(ncol(x), 0, 1)
  codes <- c(exponential = 1, loglogistic = 2, lognormal = 3, weibull = 4)
  for (name in names(codes)) {
    fit <- survival::survreg(survival::Surv(time, status) ~ x, dist = name,
                             control = survival::survreg.control(rel.tolerance = 1e-12))
    # survreg's log T = x'beta + sigma W is the network's eta = -x'beta, theta = -log(sigma);
    # both maps flip signs, so the information matrix is the same in either parametrisation
    p <- c(-unname(coef(fit)), if (codes[[name]] != 1) -log(fit$scale))
    set_param_net(net, dist = codes[[name]])
    set_param_train(x, cbind(status), rep(1, nrow(x)), time)
    g <- tolk_eval(p)$gradient
    expect_lt(max(abs(g)), 1e-4, label = name)
    h <- tolk_hessian(p[seq_len(net$n_weights)], length(p))
    info <- solve(vcov(fit))
    expect_equal(h, unname(info), tolerance = 1e-6, label = name)
    expect_equal(sqrt(diag(solve(h))), unname(sqrt(diag(vcov(fit)))), tolerance = 1e-6,
                 label = paste(name, "standard errors"))
    unload_param()
  }
})

test_that("two identical cases of weight 1 count as one case of weight 2", {
  for (name in c("squares_logistic", "censored_softmax", "loglogistic", "weibull", "hazard",
                 "lognormal_scale")) {
    cfg <- param_case(name, n = 5)
    w <- cfg$params[seq_len(cfg$net$n_weights)]
    twice <- c(1, 1, cfg$w[-1])
    load_param_case(cfg, w = twice, x = cfg$x[c(1, 1:5), ], y = cfg$y[c(1, 1:5), , drop = FALSE],
                    time = cfg$time[c(1, 1:5)])
    tolk_eval(cfg$params)
    h_pair <- tolk_hessian(w, cfg$n_params)
    load_param_case(cfg, w = c(2, cfg$w[-1]))
    tolk_eval(cfg$params)
    h_one <- tolk_hessian(w, cfg$n_params)
    expect_equal(h_pair, h_one, tolerance = 1e-13, label = name)
    expect_gt(max(abs(h_one)), 0.1, label = name)
    unload_param()
  }
})

test_that("no cases, or cases that carry no curvature, leave the decay diagonal", {
  for (name in c("squares_linear", "softmax", "weibull", "hazard")) {
    cfg <- param_case(name)
    set_param_net(cfg$net, dist = cfg$dist, decay = cfg$decay, softmax = cfg$softmax,
                  grid = cfg$grid, dist_param = 0.3)
    set_param_train(matrix(0, 0, 3), matrix(0, 0, ncol(cfg$y)), numeric(0), numeric(0))
    h <- tolk_hessian(cfg$params[seq_len(cfg$net$n_weights)], cfg$n_params)
    expect_identical(h, diag(c(2 * cfg$decay, if (cfg$dist %in% 2:4) 0)), label = name)
    unload_param()
  }
  # the hazard on an empty grid without hidden units: the observed-time pass has no curvature
  cfg <- param_case("hazard_no_grid", hidden = 0)
  load_param_case(cfg)
  h <- tolk_hessian(cfg$params, cfg$n_params)
  expect_identical(h, diag(2 * cfg$decay))
  unload_param()
})

# Connection lists for the refusals: inputs, hidden, outputs, conn_start, conn_source.
refused_net <- function(sizes, starts, sources) {
  list(sizes = as.integer(sizes), conn_start = as.integer(starts),
       conn_source = as.integer(sources), n_weights = length(sources),
       first_output = sizes[1] + sizes[2] + 1L, units = sum(sizes) + 1L)
}

test_that("networks and settings outside the exact second derivative are refused", {
  layer <- one_layer(2, 2, 1)
  two_out <- one_layer(2, 2, 2)
  three_out <- one_layer(2, 1, 3)
  one_output <- "Hessian of distribution types 1 to 5 needs exactly one output unit"
  refusals <- list(
    list(layer, list(dist = 7),
         "Hessian not available for distribution type 7 (types 0 to 6 only)"),
    list(layer, list(dist = -1),
         "Hessian not available for distribution type -1 (types 0 to 6 only)"),
    # hidden unit 4 fed by hidden unit 3
    list(refused_net(c(2, 2, 1), c(0, 0, 0, 0, 3, 7, 10), c(0, 1, 2, 0, 1, 2, 3, 0, 3, 4)),
         list(), "Hessian needs one hidden layer: hidden units fed by the bias and inputs only"),
    # output unit 6 fed by output unit 5
    list(refused_net(c(2, 2, 2), c(0, 0, 0, 0, 3, 6, 9, 13),
                     c(0, 1, 2, 0, 1, 2, 0, 3, 4, 0, 3, 4, 5)),
         list(), "Hessian needs one hidden layer: output units fed by no other output unit"),
    # a connection into input unit 1
    list(refused_net(c(2, 1, 1), c(0, 0, 1, 1, 4, 6), c(0, 0, 1, 2, 0, 3)),
         list(), "Hessian needs every connection to feed a hidden or output unit"),
    # connection 1 listed for hidden unit 2 and for the output unit 4
    list(refused_net(c(1, 2, 1), c(0, 0, 0, 2, 1, 3), c(0, 1, 0)),
         list(), "Hessian needs the connections grouped in the order of the units they feed"),
    list(layer, list(first_linear = layer$first_output - 1L),
         "Hessian needs logistic hidden units"),
    list(three_out, list(softmax = 1, first_linear = three_out$units),
         "Hessian of softmax and event-time fits needs linear output units"),
    list(layer, list(dist = 4, first_linear = layer$units),
         "Hessian of softmax and event-time fits needs linear output units"),
    list(two_out, list(entropy = 1, first_linear = two_out$first_output + 1L),
         "Hessian of the entropy error needs logistic output units"),
    list(layer, list(dist = 1, entropy = 1),
         "Hessian not available for the entropy error with an event-time distribution"),
    list(two_out, list(dist = 1), one_output),
    list(two_out, list(dist = 5, grid = 3), one_output),
    list(three_out, list(dist = 6),
         "Hessian of distribution type 6 needs exactly two output units"))
  for (r in refusals) {
    net <- r[[1]]; s <- modifyList(list(dist = 0, entropy = 0, softmax = 0, grid = 0,
                                        first_linear = net$first_output), r[[2]])
    core("set_tolknet", net$sizes, net$conn_start, net$conn_source, rep(0.01, net$n_weights),
         as.integer(s$first_linear), as.integer(s$entropy), as.integer(s$softmax), 0L,
         as.integer(s$dist), as.single(0.1), as.integer(s$grid), as.single(1))
    n_out <- net$sizes[3]
    set_param_train(matrix(rep_len(c(0.3, -0.2, 1.5, 0.8), 2 * net$sizes[1]), 2),
                    matrix(1, 2, n_out),
                    c(1, 1), c(1, 2))
    n <- net$n_weights + (s$dist %in% 2:4)
    expect_error(tolk_hessian(seq_len(net$n_weights) / 10, n), r[[3]], fixed = TRUE)
  }
  unload_param()
  # the refusals leave nothing behind: a supported problem gives its matrix as before
  cfg <- param_case("softmax")
  load_param_case(cfg)
  h <- tolk_hessian(cfg$params, cfg$n_params)
  expect_lt(rel_err(h, central_jacobian(function(p) tolk_eval(p)$gradient, cfg$params)), 1e-6)
  unload_param()
})

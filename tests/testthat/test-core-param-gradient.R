# The gradient of the parametric objective is the derivative of its value, for every error
# function and distribution type, on one-hidden-layer networks with skip connections.

test_that("tolkdfunc's gradient matches central differences of its value", {
  for (name in param_configs) {
    cfg <- param_case(name)
    load_param_case(cfg)
    e <- tolk_eval(cfg$params)
    num <- central_gradient(function(p) tolk_eval(p)$value, cfg$params)
    expect_lt(rel_err(e$gradient, num), 1e-7, label = name)
    expect_true(all(is.finite(e$gradient)), label = name)
    unload_param()
  }
})

test_that("phtfunc and tolkdfunc agree on a parametric model", {
  for (name in c("weibull", "hazard", "softmax")) {
    cfg <- param_case(name)
    load_param_case(cfg)
    a <- tolk_eval(cfg$params)
    b <- core("phtfunc", cfg$params, double(cfg$n_params), double(1))
    expect_equal(b[[3]], a$value, tolerance = 1e-14, label = name)
    expect_equal(b[[2]], a$gradient, tolerance = 1e-14, label = name)
    unload_param()
  }
})

test_that("the case terms of the parametric objective have their closed forms", {
  # no hidden units, bias only: eta is the bias weight itself
  net <- one_layer(1, 0, 1)
  case_value <- function(dist, eta, status, t, theta = 0, w = 1) {
    set_param_net(net, dist = dist, dist_param = theta)
    set_param_train(cbind(0), cbind(status), w, t)
    v <- tolk_eval(c(eta, 0, if (dist %in% 2:4) theta))$value
    unload_param()
    v
  }
  z <- function(theta, eta, t) exp(theta) * (log(t) + eta)
  t <- as_float(2.5)
  cases <- list(
    list(1, 0.3, 1, t, 0, exp(0.3) * t - 0.3),
    list(1, 0.3, 0, t, 0, exp(0.3) * t),
    list(4, -0.2, 1, t, 0.4, exp(z(0.4, -0.2, t)) - ((exp(0.4) - 1) * (-0.2 + log(t)) + 0.4 - 0.2)),
    list(2, -0.2, 0, t, 0.4, log(exp(z(0.4, -0.2, t)) + 1)),
    list(3, -0.2, 0, t, 0.4, -pnorm(z(0.4, -0.2, t), lower.tail = FALSE, log.p = TRUE)),
    list(3, -0.2, 1, t, 0.4, -((0.4 - log(t)) - 0.5 * z(0.4, -0.2, t)^2)),
    list(3, 5, 1, t, 0.4, 999999),     # z beyond 7: the capped constant
    list(4, 60, 1, t, 0.4, 999999))    # z beyond 80
  for (k in cases) {
    dp <- k[[5]]
    expect_equal(case_value(k[[1]], k[[2]], k[[3]], k[[4]], dp), k[[6]], tolerance = 1e-12,
                 label = paste("type", k[[1]], "eta", k[[2]], "status", k[[3]]))
  }
})

test_that("without cases or decay the objective is the penalty or the data term alone", {
  cfg <- param_case("weibull")
  set_param_net(cfg$net, dist = 4, decay = cfg$decay, dist_param = cfg$params[cfg$n_params])
  set_param_train(matrix(0, 0, 3), matrix(0, 0, 1), numeric(0), numeric(0))
  e <- tolk_eval(cfg$params)
  w <- cfg$params[-cfg$n_params]
  expect_equal(e$value, sum(cfg$decay * w^2))
  expect_equal(e$gradient, c(2 * cfg$decay * w, 0))
  unload_param()
})

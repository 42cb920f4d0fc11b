# Event-time models without hidden units (types 1-4) run four cases at a time; the same
# network with the output's connections listed bias last runs case by case through the unit
# rule, so the two paths can be held against each other.

linear_models <- c("exponential", "loglogistic", "lognormal", "weibull")

test_that("without hidden units the gradient matches central differences", {
  for (name in linear_models) {
    cfg <- param_case(name, n = 37, hidden = 0, seed = 9)
    load_param_case(cfg)
    e <- tolk_eval(cfg$params)
    num <- central_gradient(function(p) tolk_eval(p)$value, cfg$params)
    expect_lt(rel_err(e$gradient, num), 1e-8, label = name)
    # phtfunc forms the value first and the gradient reuses its cases: the same numbers
    b <- core("phtfunc", cfg$params, double(cfg$n_params), double(1))
    expect_identical(b[[3]], e$value, label = name)
    expect_identical(b[[2]], e$gradient, label = name)
    unload_param()
  }
})

test_that("without hidden units value and gradient are the per-case path's", {
  for (name in linear_models) {
    cfg <- param_case(name, n = 37, hidden = 0, seed = 10)
    # case 5 takes the capped term (z above 80 for types 2 and 4, at least 7 for type 3)
    cfg$x[5, ] <- c(30, 0, 0)
    cfg$params[2] <- switch(name, exponential = 0.5, lognormal = 0.25, 2.3)
    load_param_case(cfg)
    e <- tolk_eval(cfg$params)
    moved <- cfg
    moved$net$conn_source <- c(1L, 2L, 3L, 0L)
    order <- c(2:4, 1, if (cfg$n_params > 4) 5)
    moved$params <- cfg$params[order]
    moved$decay <- cfg$decay[order[1:4]]
    load_param_case(moved)
    m <- tolk_eval(moved$params)
    expect_equal(m$value, e$value, tolerance = 1e-12, label = name)
    expect_lt(rel_err(m$gradient, e$gradient[order]), 1e-12, label = name)
    expect_gt(e$value, 4e5, label = name)
    unload_param()
  }
})

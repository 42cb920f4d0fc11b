# Calls outside the documented order: unsets without a store or twice, sets over held stores,
# a training set that outlives the network it was built for, evaluations without a store.

test_that("unsets without a held store, or twice, do nothing", {
  expect_silent({
    core("unset_tolktrain"); core("unset_tolktrain")
    core("unset_tolknet"); core("unset_tolknet")
  })
})

test_that("a set over a held store replaces it", {
  cfg <- param_case("weibull")
  load_param_case(cfg)
  ref <- tolk_eval(cfg$params)
  load_param_case(cfg)                      # network and training set again, over the held ones
  expect_identical(tolk_eval(cfg$params), ref)
  set_param_train(cfg$x[1:3, ], cfg$y[1:3, , drop = FALSE], cfg$w[1:3], cfg$time[1:3])
  load_param_case(cfg, w = c(cfg$w[1:3], rep(0, nrow(cfg$x) - 3)))
  part <- tolk_eval(cfg$params)
  expect_false(identical(part$value, ref$value))
  unload_param()
})

test_that("evaluations without a matching training set stop with a clear message", {
  cfg <- param_case("hazard")
  load_param_case(cfg)
  core("unset_tolktrain")
  expect_error(tolk_eval(cfg$params), "No training set loaded")
  expect_error(core("tolkdovm", cfg$n_params, cfg$params, double(1), 10L, 0L,
                    rep(1L, cfg$n_params)), "No training set loaded")
  expect_error(core("phtfunc", cfg$params, double(cfg$n_params), double(1)),
               "No training set loaded")
  # a training set built for another network: its release uses its own sizes
  load_param_case(cfg)
  set_param_net(one_layer(5, 4, 2), dist = 5, grid = 7)
  expect_error(tolk_eval(rep(0, one_layer(5, 4, 2)$n_weights)),
               "Training set does not match the network")
  core("unset_tolknet")
  expect_error(tolk_eval(cfg$params), "No model set")
  expect_silent(core("unset_tolktrain"))
  # and after all that, the same problem gives the same numbers
  load_param_case(cfg)
  expect_identical(tolk_eval(cfg$params), { v <- tolk_eval(cfg$params); v })
  unload_param()
})

test_that("a network of the other family without its training set says what is missing", {
  cfg <- param_case("weibull")
  load_param_case(cfg)
  unload_param()
  net <- one_layer(2, 1, 1)
  core("set_phtnet", net$sizes, net$conn_start, net$conn_source, as.integer(net$first_output),
       as.single(rep(0, net$n_weights)))
  expect_error(core("phtfunc", rep(0, net$n_weights), double(net$n_weights), double(1)),
               "No training set loaded")
  core("unset_phtnet")
  expect_error(core("phtfunc", rep(0, net$n_weights), double(net$n_weights), double(1)),
               "No model set")
})

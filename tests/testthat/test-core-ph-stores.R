# The proportional-hazards stores outside the documented order: unsets without a store or
# twice, sets over held stores, one training store across the families, a store that
# outlives its network, evaluations and predictions without a store, and a prediction while
# a kind-2 store is loaded.

test_that("unsets without a held store, or twice, do nothing", {
  expect_silent({
    core("unset_phtrain"); core("unset_phtrain")
    core("unset_phttrain"); core("unset_phttrain")
    core("unset_phtnet"); core("unset_phtnet")
  })
  # an unset of the other kind leaves the held store loaded
  cfg <- ph_case(seed = 81)
  for (kind in 1:2) {
    load_ph(cfg, kind)
    ref <- ph_eval(cfg$params)
    core(if (kind == 1) "unset_phttrain" else "unset_phtrain")
    core("unset_tolktrain")
    expect_identical(ph_eval(cfg$params), ref)
  }
  unload_ph()
})

test_that("a set over a held store replaces it", {
  cfg <- ph_case(seed = 82)
  load_ph(cfg, 1)
  ref1 <- ph_eval(cfg$params)
  load_ph(cfg, 2)
  ref2 <- ph_eval(cfg$params)
  expect_false(identical(ref2$value, ref1$value))
  set_ph_train(cfg$x[1:5, ], cfg$status[1:5])
  load_ph(cfg, 1)
  expect_identical(ph_eval(cfg$params), ref1)
  set_pht_train(cfg$x[1:5, ], cfg$status[1:5], cfg$idx[1:5], cfg$time_points)
  load_ph(cfg, 2)
  expect_identical(ph_eval(cfg$params), ref2)
  unload_ph()
})

test_that("one training store is held across the families", {
  pcfg <- param_case("weibull")
  load_param_case(pcfg)
  pref <- tolk_eval(pcfg$params)
  cfg <- ph_case(seed = 83)
  load_ph(cfg, 2)
  ref <- ph_eval(cfg$params)
  unload_ph()

  # the proportional-hazards store releases the parametric one held before it
  load_param_case(pcfg)
  load_ph(cfg, 2)
  expect_identical(ph_eval(cfg$params), ref)
  set_param_net(pcfg$net, dist = pcfg$dist, decay = pcfg$decay)
  expect_error(tolk_eval(pcfg$params), "No training set loaded", fixed = TRUE)
  # and the parametric store releases it in turn
  load_param_case(pcfg)
  expect_identical(tolk_eval(pcfg$params), pref)
  unload_param()
  unload_ph()
})

test_that("evaluations and predictions without a store stop with a clear message", {
  cfg <- ph_case(seed = 84)
  for (kind in 1:2) {
    load_ph(cfg, kind)
    core(if (kind == 1) "unset_phtrain" else "unset_phttrain")
    expect_error(ph_eval(cfg$params), "No training set loaded", fixed = TRUE)
  }
  # a store built for another network is refused, and released with its own sizes
  load_ph(cfg, 2)
  bigger <- one_layer(6, 4)
  set_ph_net(bigger)
  expect_error(ph_eval(rnorm(bigger$n_weights)), "Training set does not match the network",
               fixed = TRUE)
  expect_silent(core("unset_phttrain"))
  core("unset_phtnet")
  calls <- list(
    function() set_ph_train(cfg$x, cfg$status),
    function() set_pht_train(cfg$x, cfg$status, cfg$idx, cfg$time_points),
    function() core("pred_phnnet", 2L, single(6), cfg$params, single(2)),
    function() core("pred_phtnnet", 2L, single(6), cfg$params, single(2), 1L, single(1)))
  for (call in calls) expect_error(call(), "No model set", fixed = TRUE)
  # after all that, the same problem gives the same numbers
  load_ph(cfg, 1)
  ref <- ph_eval(cfg$params)
  load_ph(cfg, 1)
  expect_identical(ph_eval(cfg$params), ref)
  unload_ph()
})

test_that("a prediction leaves a loaded kind-2 store as it was", {
  cfg <- ph_case(seed = 85, times = 4)
  load_ph(cfg, 2)
  ref <- ph_eval(cfg$params)
  hess <- ph_hessian(cfg$params)
  w <- rnorm(length(cfg$params))
  pred <- core("pred_phtnnet", 3L, as.single(cfg$x[1:3, ]), w, single(21), 7L,
               as.single(seq(0.1, 0.7, by = 0.1)))[[4]]
  expect_equal(matrix(pred, 3), slow_pht_output(cfg$net, w, as_float(cfg$x[1:3, ]),
                                                seq(0.1, 0.7, by = 0.1)), tolerance = 1e-6)
  core("pred_phnnet", 3L, as.single(cfg$x[1:3, ]), w, single(3))
  expect_identical(ph_eval(cfg$params), ref)
  expect_identical(ph_hessian(cfg$params), hess)
  expect_silent(core("unset_phttrain"))
  unload_ph()
})

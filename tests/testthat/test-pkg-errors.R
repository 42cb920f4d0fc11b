# Errors unwind cleanly: after every error the core can raise (its own messages, R's allocation
# error in every store and work array, provoked for real under an address-space limit) and
# after an R-level validation error, the next correct calls give the numbers of a fresh
# process, and what a failed call had obtained is given back.

test_that("after each error the core raises, the next calls give a fresh process's numbers", {
  fresh <- fresh_reference()
  net <- one_layer(2, 1)
  W <- net$n_weights
  unload_all <- function() { unload_param(); unload_ph() }
  errors <- list(
    list("prediction without a network", unload_all,
         function() core("tolknntest", 1L, single(2), single(1), double(W), 0L, 0L,
                         single(1), double(1)), "^No model set\n$"),
    list("proportional-hazards prediction without a network", unload_all,
         function() core("pred_phnnet", 1L, single(2), double(W), single(1)),
         "^No model set\n$"),
    list("evaluation without a network", unload_all,
         function() core("phtfunc", double(W), double(W), double(1)), "^No model set\n$"),
    list("evaluation without a training set", function() set_param_net(net, dist = 1),
         function() core("tolkdfunc", double(W), double(W), double(1)),
         "^No training set loaded\n$"),
    list("minimiser without a training set", function() set_param_net(net, dist = 1),
         function() core("tolkdovm", W, double(W), double(1), 10L, 0L, rep(1L, W)),
         "^No training set loaded\n$"),
    list("the R interface's minimiser without a training set",
         function() set_param_net(net, dist = 1), function() lbfgs(double(W)),
         "^No training set loaded\n$"),
    list("the R interface's minimiser with a start of the wrong length",
         function() { set_param_net(net, dist = 1); set_param_train(matrix(1, 3, 2), c(1, 0, 1)) },
         function() lbfgs(double(W + 1)),
         "^params must be a double vector of the model's parameter count\n$"),
    list("Hessian without a training set", function() set_param_net(net, dist = 1),
         function() core("tolknnHessian", double(W), double(W * W)),
         "^No training set loaded\n$"),
    list("partial-likelihood Hessian without a training store", function() set_ph_net(net),
         function() core("phtfunc2", double(W), double(W * W)), "^No training set loaded\n$"),
    list("a training set of other sizes than the network",
         function() {
           set_param_net(net, dist = 1)
           set_param_train(matrix(1, 3, 2), c(1, 0, 1))
           set_param_net(one_layer(3, 1), dist = 1)
         },
         function() core("tolkdfunc", double(9), double(9), double(1)),
         "^Training set does not match the network\n$"),
    list("a negative number of time points", function() set_ph_net(net),
         function() core("set_phttrain", 2L, single(4), c(1L, 0L), -2L, c(0L, 0L), single(1)),
         "^allocation failure 0 in d3matrix\\(\\)\n$"),
    list("a negative time grid in a training set", function() set_param_net(net, 5L, grid = -1L),
         function() set_param_train(matrix(1, 2, 2), c(1, 0)),
         "^allocation failure 0 in d3matrix\\(\\)\n$"),
    list("a negative time grid in a prediction", function() set_param_net(net, 5L, grid = -1L),
         function() core("tolknntest", 2L, single(4), single(2), double(W), 1L, 0L,
                         single(2), double(1)),
         "^allocation failure 0 in d3matrix\\(\\)\n$"),
    list("a negative number of cases", function() set_ph_net(net),
         function() core("set_phtrain", -3L, single(1), integer(1)),
         "^'R_Calloc' could not allocate memory"),
    list("a distribution type without a Hessian",
         function() { set_param_net(net, dist = 7); set_param_train(matrix(1, 2, 2), c(1, 0)) },
         function() core("tolknnHessian", double(W), double(W * W)),
         "^Hessian not available for distribution type 7 \\(types 0 to 6 only\\)\n$"),
    list("an argument qx_ph refuses", function() NULL,
         function() qx_ph(Surv(time, status) ~ age, data = survival::lung, decay = -1),
         "^'decay' must be a single non-negative number, not -1$"))
  for (e in errors) {
    e[[2]]()
    expect_error(e[[3]](), e[[4]], label = e[[1]])
    expect_identical(reference_numbers(), fresh, label = paste("after", e[[1]]))
  }
})

test_that("allocation failures in every store and work array unwind and give memory back", {
  skip_if(under_asan(), "AddressSanitizer's shadow memory does not fit under ulimit -v")
  # Each request below needs more than the child's 2 GB of address space, most of them part
  # way through building a matrix; the unsets that follow, or the next call, release it.
  oom <- run_child(limit_kb = 2e6, '
    big <- 1e6L
    huge_net <- as.integer(c(2.5e8, 0, 1))
    wide_param_net <- function(inputs) set_param_net(one_layer(inputs, 0), dist = 1L)
    wide_ph_net <- function(inputs) set_ph_net(one_layer(inputs, 0))
    wide <- function() { wide_param_net(500); set_param_train(matrix(1, 1, 500), 1) }
    unload_all <- function() { unload_param(); unload_ph() }
    failures <- list(
      parametric_network = function() core("set_tolknet", huge_net, 0L, 0L, 0, 0L, 0L, 0L, 0L,
                                           1L, single(1), 0L, single(1)),
      ph_network = function() core("set_phtnet", huge_net, 0L, 0L, 0L, single(1)),
      parametric_training = function() { wide_param_net(500)
        core("set_tolktrain", big, single(1), single(1), single(1)) },
      ph_training = function() { wide_ph_net(500)
        core("set_phtrain", big, single(1), integer(1)) },
      pht_training = function() { wide_ph_net(500)
        core("set_phttrain", big, single(1), integer(1), 2L, integer(1), single(2)) },
      pht_time_points = function() { wide_ph_net(3)
        core("set_phttrain", 2L, single(6), c(1L, 1L), 4e8L, c(0L, 0L), single(1)) },
      fit_driver = function() { wide_ph_net(500)
        core("phdoit", big, single(1), integer(1), 501L, double(501), double(1), 10L, 0L,
             integer(501), double(1), double(1), 0L, 0L) },
      prediction = function() { wide_param_net(500)
        core("tolknntest", big, single(1), single(1), double(501), 0L, 0L, single(1),
             double(1)) },
      ph_prediction = function() { wide_ph_net(500)
        core("pred_phnnet", big, single(1), double(501), single(1)) },
      pht_prediction = function() { wide_ph_net(500)
        core("pred_phtnnet", big, single(1), double(501), single(1), 1L, single(1)) },
      minimiser = function() { wide()
        core("tolkdovm", 25000L, double(25000), double(1), 10L, 0L, rep(1L, 25000)) },
      lbfgs_history = function() { wide()
        lbfgs(double(501), rep(1L, 501), memory = 1e6L) },
      parametric_hessian = function() { wide_param_net(25000)
        set_param_train(matrix(1, 1, 25000), 1)
        core("tolknnHessian", double(25001), double(1)) },
      ph_hessian = function() { wide_ph_net(16000)
        set_ph_train(matrix(1:2, 2, 16000), c(1L, 1L))
        core("phtfunc2", double(16001), double(1)) },
      pht_hessian = function() { set_ph_net(one_layer(3, 3))
        set_pht_train(matrix(1, 2, 3), c(1L, 1L), c(0L, 0L), seq_len(1e7))
        core("phtfunc2", double(17), double(1)) })
    out <- list()
    for (name in names(failures)) {
      # the unsets give back what a failed call left, before R needs memory again
      message <- tryCatch({ failures[[name]](); "no error" },
                          error = function(e) { unload_all(); conditionMessage(e) })
      out[[name]] <- list(message = message, numbers = reference_numbers())
    }
    # everything obtained by the failed calls is back: a store of about 1 GB still fits
    set_ph_net(one_layer(3, 0))
    set_pht_train(matrix(1, 2, 3), c(0L, 1L), c(0L, 0L), seq_len(5e6))
    out$big_store <- ph_eval(double(4))$value
    unload_ph()
    result(out)')
  fresh <- fresh_reference()
  for (name in setdiff(names(oom), "big_store")) {
    expect_match(oom[[name]]$message,
                 "^'R_Calloc' could not allocate memory \\([0-9]+ of [0-9]+ bytes\\)$",
                 label = name)
    expect_identical(oom[[name]]$numbers, fresh, label = paste("after", name))
  }
  expect_equal(oom$big_store, log(2))
})

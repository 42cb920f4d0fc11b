# The routines R can reach: the twenty .C entry points and the .Call routines, all registered
# with their argument counts and reachable only through the registration, so that a call with
# the wrong number of arguments is an R error instead of a crash.

entry_points <- c("set_tolknet", "unset_tolknet", "set_tolktrain", "unset_tolktrain", "tolkdfunc",
                  "tolkdovm", "tolknntest", "tolknnHessian", "set_phtnet", "unset_phtnet",
                  "set_phtrain", "unset_phtrain", "set_phttrain", "unset_phttrain", "phdoit",
                  "phtdoit", "pred_phnnet", "pred_phtnnet", "phtfunc2", "phtfunc")

test_that("the twenty entry points are registered, and lookup by symbol is off", {
  routines <- getDLLRegisteredRoutines("quillex")
  expect_setequal(names(routines$.C), entry_points)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(unclass(getLoadedDLLs()[["quillex"]])[["dynamicLookup"]])
})

test_that("a call with the wrong number of arguments is an error, for every routine", {
  routines <- getDLLRegisteredRoutines("quillex")
  for (r in routines$.C) {
    n <- r$numParameters
    expect_error(do.call(.C, c(list(r$name), as.list(integer(n + 1)), PACKAGE = "quillex")),
                 "Incorrect number of arguments", info = r$name)
    if (n > 0)
      expect_error(do.call(.C, c(list(r$name), as.list(integer(n - 1)), PACKAGE = "quillex")),
                   "Incorrect number of arguments", info = r$name)
  }
  for (r in routines$.Call)
    expect_error(do.call(.Call, c(list(r$name), as.list(integer(r$numParameters + 1)),
                                  PACKAGE = "quillex")),
                 "Incorrect number of arguments", info = r$name)
})

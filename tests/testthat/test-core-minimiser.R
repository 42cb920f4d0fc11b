# The BFGS minimiser: its five trace lines, its stopping rules, and its end on a search
# direction that is not finite.

trace_of <- function(expr) capture.output(expr)

linear_problem <- function(target = c(1, -2, 0.5, 3), decay = 0) {
  net <- one_layer(1, 0, 1)
  set_param_net(net, dist = 0, decay = decay)
  set_param_train(cbind(c(-1, 0, 1, 2)), cbind(target))
  net
}

test_that("the minimiser prints its five trace lines exactly", {
  linear_problem()
  start <- c(0, 0)
  v0 <- tolk_eval(start)$value
  out <- trace_of(r <- core("tolkdovm", 2L, start, double(1), 100L, 1L, c(1L, 1L)))
  expect_equal(out[1], sprintf("initial  value %f ", v0))
  expect_equal(out[length(out) - 1], sprintf("final  value %f ", r[[3]]))
  expect_equal(out[length(out)], "converged")
  # least squares reaches the regression line
  fit <- lm(c(1, -2, 0.5, 3) ~ c(-1, 0, 1, 2))
  expect_equal(r[[2]], unname(coef(fit)), tolerance = 1e-4)

  # an iteration limit that is reached, and the periodic line "iter%4d value %f"
  set.seed(3)
  cfg <- param_case("squares_logistic", n = 30, hidden = 3)
  load_param_case(cfg)
  out <- trace_of(r <- core("tolkdovm", cfg$n_params, cfg$params, double(1), 25L, 1L,
                            rep(1L, cfg$n_params)))
  expect_match(out[2], "^iter  10 value [0-9]+\\.[0-9]{6}$")
  expect_true(any(grepl("^iter  20 value ", out)))
  expect_equal(out[length(out)], "stopped after 25 iterations")
  expect_equal(out[length(out) - 1], sprintf("final  value %f ", r[[3]]))
  unload_param()
})

test_that("the minimiser stops at once without free parameters, at an iteration limit of 1, and at a zero gradient", {
  linear_problem()
  start <- c(0.3, -0.2)
  v0 <- tolk_eval(start)$value
  out <- trace_of(r <- core("tolkdovm", 2L, start, double(1), 100L, 1L, c(0L, 0L)))
  expect_equal(out, c(sprintf("initial  value %f ", v0), sprintf("final  value %f ", v0),
                      "converged"))
  expect_identical(r[[2]], start)
  expect_identical(r[[3]], v0)
  out <- trace_of(core("tolkdovm", 2L, start, double(1), 1L, 1L, c(0L, 0L)))
  expect_equal(out[3], "stopped after 1 iterations")

  out <- trace_of(r <- core("tolkdovm", 2L, start, double(1), 1L, 1L, c(1L, 1L)))
  expect_equal(out[length(out)], "stopped after 2 iterations")  # one pass, one accepted step
  expect_lt(r[[3]], v0)

  # a fixed parameter stays where it is
  r <- core("tolkdovm", 2L, start, double(1), 100L, 0L, c(1L, 0L))
  expect_identical(r[[2]][2], start[2])
  unload_param()

  # all targets 0 and weights 0: the gradient vanishes at the start
  linear_problem(target = rep(0, 4))
  out <- trace_of(r <- core("tolkdovm", 2L, c(0, 0), double(1), 100L, 1L, c(1L, 1L)))
  expect_equal(out, c("initial  value 0.000000 ", "final  value 0.000000 ", "converged"))
  expect_identical(r[[2]], c(0, 0))
  unload_param()
})

# The lines an R script (after library(quillex)) prints in a child process stopped after
# `timeout` seconds, so that a minimiser that loops forever fails its test instead of hanging
# the suite.
child_lines <- function(lines, timeout) {
  script <- tempfile(fileext = ".R")
  writeLines(c("library(quillex)", lines), script)
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                           stderr = TRUE, timeout = timeout,
                           env = paste0(names(child_env()), "=", child_env())))
}

test_that("the minimiser ends when its search direction is not finite", {
  # exp(800) overflows: value and gradient are infinite at the start, and every trial point
  # along an infinite direction is infinite too.
  out <- child_lines(c(
    ".C('set_tolknet', c(1L, 0L, 1L), c(0L, 0L, 0L, 2L), c(0L, 1L), c(0, 0), 2L, 0L, 0L, 0L, 1L,",
    "   as.single(0), 0L, as.single(1), PACKAGE = 'quillex')",
    ".C('set_tolktrain', 1L, as.single(c(1, 1)), as.single(1), as.single(2), PACKAGE = 'quillex')",
    "r <- .C('tolkdovm', 2L, c(800, 0), double(1), 100L, 0L, c(1L, 1L), PACKAGE = 'quillex')",
    "cat('returned', r[[2]], '\\n')"), timeout = 60)
  expect_true(any(grepl("^returned 800 0", out)), info = paste(out, collapse = "\n"))
})

test_that("the minimiser ends when the direction of its one free weight is not finite", {
  # A correctly sized exponential network (bias and one input into the output) at eta = 800:
  # value and gradient are infinite, and with one free weight the direction is -Inf, whose
  # every trial point is infinite too. Run under a time limit in a child process, each weight
  # in turn the free one.
  out <- child_lines(c(
    "invisible(.C('set_tolknet', c(1L, 0L, 1L), c(0L, 0L, 0L, 2L), c(0L, 1L), c(0, 0), 2L,",
    "   0L, 0L, 0L, 1L, as.single(0), 0L, as.single(1), PACKAGE = 'quillex'))",
    "invisible(.C('set_tolktrain', 1L, as.single(c(1, 1)), as.single(1), as.single(2),",
    "   PACKAGE = 'quillex'))",
    "for (mask in list(c(1L, 0L), c(0L, 1L))) {",
    "  r <- .C('tolkdovm', 2L, c(800, 0), double(1), 100L, 0L, mask, PACKAGE = 'quillex')",
    "  cat('returned', r[[2]], '\\n')",
    "}"), timeout = 30)
  expect_identical(sum(grepl("^returned 800 0", out)), 2L, info = paste(out, collapse = "\n"))
})

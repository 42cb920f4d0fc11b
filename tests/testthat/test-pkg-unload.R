# Unloading the package: no worker thread of the core's pool outlives the code it runs, the
# shared object goes, and the load hooks for the optional packages' generics do not pile up
# over load and unload cycles. Each cycle fits on four threads over several chunks of cases,
# which starts three workers. In a child process, on the process's task list (Linux).

test_that("unloading joins the workers and releases the hooks, cycle after cycle", {
  skip_if_not(dir.exists("/proc/self/task"), "needs the process's task list of /proc")
  out <- run_child('
    tasks <- function() length(list.files("/proc/self/task"))
    hooks <- function() sum(vapply(c("riskRegression", "pec", "generics"),
                                   function(p) length(getHook(packageEvent(p, "onLoad"))), 0))
    set.seed(1)
    d <- data.frame(time = rexp(5000), status = rbinom(5000, 1, 0.7), x = rnorm(5000))
    unloadNamespace("quillex")
    before <- c(tasks = tasks(), hooks = hooks())
    cycles <- t(vapply(1:4, function(k) {
      ns <- loadNamespace("quillex")
      fit <- ns$qx_ph(survival::Surv(time, status) ~ x, data = d, hidden = 2, seed = 1,
                      decay = 0.1, maxit = 5, threads = 4)
      loaded <- c(tasks = tasks(), hooks = hooks())
      unloadNamespace("quillex")
      c(loaded, after_tasks = tasks(), after_hooks = hooks(),
        dll = "quillex" %in% names(getLoadedDLLs()))
    }, double(5)))
    result(list(before = before, cycles = cycles))
  ')
  before <- out$before
  cycles <- out$cycles
  expect_equal(cycles[, "tasks"], rep(before[["tasks"]] + 3, 4))
  expect_equal(cycles[, "after_tasks"], rep(before[["tasks"]], 4))
  expect_equal(cycles[, "after_hooks"], rep(before[["hooks"]], 4))
  expect_equal(length(unique(cycles[, "hooks"])), 1L)
  expect_equal(cycles[, "dll"], rep(0, 4))
})

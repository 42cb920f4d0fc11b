# Fixtures of the reliability and property tests: the switch that scales heavy tests down,
# child R processes (for address-space limits and interrupts), this process's resident memory,
# and a fixed sequence of calls over every family whose numbers a fresh process reproduces.

# QX_HEAVY=0 in the environment (make valgrind sets it) asks the heavy tests to scale down:
# fewer cycles and configurations, smaller data. heavy(full, light) picks the size.
qx_heavy <- function() Sys.getenv("QX_HEAVY", "1") != "0"
heavy <- function(full, light) if (qx_heavy()) full else light

# AddressSanitizer (make sanitize) reserves its shadow memory up front, which no address-space
# limit leaves room for, and keeps freed blocks in quarantine instead of giving them back;
# children under such a limit, and measures of resident memory, are skipped then.
under_asan <- function() grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)

# One element of v drawn at random (also when v has one element).
pick <- function(v) v[sample.int(length(v), 1L)]

# Resident memory of this process in kB.
rss_kb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^VmRSS:\\s*([0-9]+).*$", "\\1", line))
}

# The environment of every child R process the tests start: this session's library path, and
# the BLAS on one thread (a threaded OpenBLAS reserves address space per thread as it loads,
# which a child under an address-space limit does not have), then `env`.
child_env <- function(env = character(0)) {
  c(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1", MKL_NUM_THREADS = "1",
    GOTO_NUM_THREADS = "1", env, R_LIBS = paste(.libPaths(), collapse = ":"))
}

# Starts a child R process (Rscript, this session's library path) that loads the package and
# every helper of this folder, then runs `code`. In the child, result(x) hands x back to the
# parent and child_dir is a folder of its own. limit_kb puts the child under `ulimit -v` (its
# address space in kB); env (a named character vector) sets environment variables for it
# beside those of child_env.
# Returns the child's files: its pid (written first), result, log and a marker written when
# it is done.
start_child <- function(code, limit_kb = NULL, env = character(0)) {
  dir <- tempfile("qx-child-")
  dir.create(dir)
  f <- function(name) file.path(dir, name)
  helpers <- normalizePath(list.files(".", "^helper-.*[.]R$", full.names = TRUE))
  script <- c(sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse1(f("pid"))),
              "suppressPackageStartupMessages(library(quillex))",
              sprintf("for (h in %s) source(h)", deparse1(helpers)),
              sprintf("child_dir <- %s", deparse1(dir)),
              sprintf("result <- function(x) saveRDS(x, %s)", deparse1(f("result.rds"))),
              code,
              sprintf("writeLines('done', %s)", deparse1(f("done"))))
  writeLines(script, f("child.R"))
  limit <- if (is.null(limit_kb)) "" else sprintf("ulimit -v %.0f && ", limit_kb)
  env <- child_env(env)
  cmd <- sprintf("%sexec env %s %s %s >%s 2>&1", limit,
                 paste0(names(env), "=", shQuote(env), collapse = " "),
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(f("child.R")),
                 shQuote(f("log")))
  system2("sh", c("-c", shQuote(cmd)), wait = FALSE)
  list(dir = dir, pid = f("pid"), result = f("result.rds"), log = f("log"), done = f("done"))
}

# The child's pid, once it has written it (within `timeout` seconds).
child_pid <- function(child, timeout = 60) {
  until <- Sys.time() + timeout
  while (!file.exists(child$pid) || length(readLines(child$pid, warn = FALSE)) == 0L) {
    if (Sys.time() > until) stop("the child R process did not start")
    Sys.sleep(0.02)
  }
  as.integer(readLines(child$pid))
}

# Waits until the child is done (or has died, or `timeout` seconds have passed) and returns
# what it handed back with result(); stops with the child's log otherwise.
finish_child <- function(child, timeout = 300) {
  pid <- child_pid(child)
  until <- Sys.time() + timeout
  while (!file.exists(child$done) && tools::pskill(pid, 0L) && Sys.time() < until)
    Sys.sleep(0.05)
  if (!file.exists(child$done)) {
    tools::pskill(pid, tools::SIGKILL)
    stop("the child R process did not finish; its log:\n",
         paste(readLines(child$log, warn = FALSE), collapse = "\n"))
  }
  if (file.exists(child$result)) readRDS(child$result)
}

run_child <- function(code, limit_kb = NULL, timeout = 300) {
  finish_child(start_child(code, limit_kb), timeout)
}

# A fixed sequence of calls over every family, each in its documented order from the sets to
# the unsets: a Weibull network fitted by tolkdovm with its Hessian and predictions, the
# hazards of a time-grid network, phdoit and phtdoit with baseline hazards and Hessians and
# predictions of both kinds, and a small qx_ph network. Returns every number they gave; any
# process, fresh or not, must give the same bit for bit.
reference_numbers <- function() {
  n <- 24L
  x <- matrix(sin(seq_len(n * 3) * 1.3), n, 3)
  time <- as_float(exp(cos(seq_len(n) * 0.7)))
  status <- as.integer(seq_len(n) %% 3 != 0)
  out <- list()

  net <- one_layer(3, 2, 1)
  W <- net$n_weights
  set_param_net(net, dist = 4, decay = 0.01, dist_param = 0.1)
  set_param_train(x, status, time = time)
  start <- c(sin(seq_len(W)) / 3, 0.1)
  fit <- core("tolkdovm", length(start), start, double(1), 50L, 0L, rep(1L, W + 1L))
  w <- fit[[2]][seq_len(W)]
  out$weibull <- list(params = fit[[2]], value = fit[[3]],
                      hessian = core("tolknnHessian", w, double((W + 1)^2))[[2]],
                      pred = core("tolknntest", n, as.single(x), single(n), w, 0L, 0L,
                                  single(1), double(1))[[3]])
  unload_param()

  xg <- cbind(x[, 1:2], time)
  set_param_net(net, dist = 5, grid = 3L, decay = 0.01)
  set_param_train(xg, status, time = time)
  out$grid <- c(tolk_eval(start[seq_len(W)]),
                core("tolknntest", n, as.single(xg), single(n), start[seq_len(W)], 1L, 1L,
                     single(n), double(3 * n))[c(3, 7, 8)])
  unload_param()

  ord <- order(-time, status)
  points <- as_float(c(0.5, 1, 1.5, 2))
  index <- pht_time_index(time[ord], points)
  set_ph_net(net, 0.02)
  mask <- as.integer(seq_len(W) != net$conn_start[net$first_output + 1] + 1)
  args <- list(n, as.single(x[ord, ]), status[ord], W, start[seq_len(W)], double(1), 100L,
               0L, mask, double(n), double(W * W), 1L, 1L)
  ph <- do.call(core, c("phdoit", args))
  core("unset_phtrain")
  out$ph <- c(ph[c(5, 6, 10, 11)],
              core("pred_phnnet", n, as.single(x), ph[[5]], single(n))[4])
  pht <- do.call(core, c("phtdoit", args, list(4L, index, points)))
  core("unset_phttrain")
  out$pht <- c(pht[c(5, 6, 10, 11)],
               core("pred_phtnnet", n, as.single(x), pht[[5]], single(4 * n), 4L, points)[4])
  core("unset_phtnet")

  lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  r <- suppressWarnings(qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung,
                              hidden = 2, maxit = 40, seed = 3))
  out$qx_ph <- list(weights = r$weights, loglik = r$loglik,
                    surv = predict(r, newdata = lung[1:5, ], type = "survival",
                                   times = c(100, 300)))
  out
}

# reference_numbers() of a fresh child process, computed once per test run.
fresh_reference <- local({
  cached <- NULL
  function() {
    if (is.null(cached)) cached <<- run_child("result(reference_numbers())")
    cached
  }
})

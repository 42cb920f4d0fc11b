# threads.R - the worker pool on an idle and on an oversubscribed machine: one Cox-network
# objective + gradient (N = 1e6, p = 10, H = 8, the scheduled sweeps) on 1, 2, 4 and 8
# threads, then the same with the process pinned to two cores (taskset -c 0,1), where 8
# threads share two processors. Targets: 2 threads <= 0.6 x one, 8 <= 0.2 x one, 8 threads on
# two cores no slower than one thread there; beside the times, the processor time the
# threads spent per evaluation (what waiting workers cost a busy machine). Each row runs in a
# child process.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages(library(quillex))

child <- Sys.getenv("BENCH_THREADS_CHILD")
if (nzchar(child)) {
  counts <- as.integer(strsplit(child, ",")[[1]])
  pr <- cox_problem(pick(1e6, 1e5), 8L)
  ph_net(pr$net, 0.01)
  ph_train(pr$cs)
  ph_stored_order_schedule(pr$cs$n)
  for (k in counts) {
    set_threads(k)
    t0 <- proc.time()
    wall <- median(time_calls(function() phtfunc(pr$w), pick(9L, 3L)))
    used <- proc.time() - t0
    cat(k, wall, (used[["user.self"]] + used[["sys.self"]]) / (pick(9L, 3L) + 1), "\n")
  }
  quit(save = "no")
}

run <- function(counts, pinned) {
  cmd <- if (pinned) "taskset" else file.path(R.home("bin"), "Rscript")
  args <- c(if (pinned) c("-c", "0,1", file.path(R.home("bin"), "Rscript")), script)
  out <- system2(cmd, args, stdout = TRUE,
                 env = sprintf("BENCH_THREADS_CHILD=%s", paste(counts, collapse = ",")))
  v <- do.call(rbind, lapply(strsplit(trimws(out), " +"), as.numeric))
  list(wall = stats::setNames(v[, 2], v[, 1]), cpu = stats::setNames(v[, 3], v[, 1]))
}
timed <- run(c(1L, 2L, 4L, 8L), FALSE)
free <- timed$wall
pinned <- if (nzchar(Sys.which("taskset"))) run(c(1L, 8L), TRUE)$wall
row <- data.frame(N = format(pick(1e6, 1e5), big.mark = ",", scientific = FALSE),
                  "1T ms" = fmt(1e3 * free[["1"]]), "2T ms" = fmt(1e3 * free[["2"]]),
                  "4T ms" = fmt(1e3 * free[["4"]]), "8T ms" = fmt(1e3 * free[["8"]]),
                  "2T / 1T" = ratio(free[["2"]], free[["1"]]),
                  "8T / 1T" = ratio(free[["8"]], free[["1"]]),
                  "8T CPU / 1T CPU" = ratio(timed$cpu[["8"]], timed$cpu[["1"]]),
                  "pinned 1T ms" = if (!is.null(pinned)) fmt(1e3 * pinned[["1"]]) else "-",
                  "pinned 8T / 1T" = if (!is.null(pinned)) ratio(pinned[["8"]], pinned[["1"]]) else "-",
                  check.names = FALSE)
print_table("Cox-network objective + gradient on the pool's threads, free and pinned to two cores",
            row, c(sprintf("p = 10, H = 8, decay 0.01; median of %d evaluations per count, each count after a warm call.",
                           pick(9L, 3L)),
                   "CPU: processor time of all threads per evaluation (warm call included), 8 threads against one.",
                   "pinned: the process on cores 0 and 1 (taskset -c 0,1); 8 threads there share two processors.",
                   "Targets: 2T / 1T <= 0.6, 8T / 1T <= 0.2, pinned 8T / 1T <= 1.",
                   sprintf("Load average at the end: %s.", readLines("/proc/loadavg"))))

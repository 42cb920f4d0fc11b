# weibull_eval.R - one value + gradient evaluation (tolkdfunc) of a Weibull network (H = 16,
# p = 10, direct connections, decay 0.01) on the store qx_surv loads, by the per-case path of
# the entry points and by the blocked path (qx_param_blocked) on 1 and 8 threads, beside the
# PyTorch peer's evaluation (weibull_torch.py --evals, one thread, tuned as in weibull_net.R).
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

sizes <- pick(c(1e5, 1e6), 1e4)
evals <- pick(15L, 3L)
H <- 16L
openblas <- "/usr/lib/x86_64-linux-gnu/openblas-pthread"
torch_env <- c(paste0("GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:",
                      "glibc.malloc.trim_threshold=4294967296"),
               if (file.exists(file.path(openblas, "libblas.so.3")))
                 paste0("LD_LIBRARY_PATH=", openblas))

rows <- list()
for (n in sizes) {
  data <- bench_data(n)
  d <- data$frame
  x <- as.matrix(d[, grep("^x", names(d))])
  say("weibull_eval: n = %d", as.integer(n))
  net <- quillex:::qx_network(ncol(x), H, 1L, TRUE, colnames(x))
  model <- quillex:::qx_param_model(net, 4L, 0.01)
  inputs <- scale(x)
  quillex:::qx_param_set_net(model)
  quillex:::qx_param_set_train(quillex:::qx_param_store(inputs, cbind(d$status), rep(1, n), d$time))
  set.seed(1)
  p <- c(rnorm(net$n_weights, 0, 0.3), 0.1)
  times <- param_path_times(p, evals)
  t_case <- times[["case"]]
  t_1 <- times[["blocked_1"]]
  t_8 <- times[["blocked_8"]]
  unset("unset_tolktrain", "unset_tolknet")
  csv <- data$csv
  if (is.na(csv)) {
    csv <- file.path(scratch, sprintf("weibull_n%d.csv", as.integer(n)))
    if (!file.exists(csv))
      utils::write.csv(d[, c("time", "status", colnames(x))], csv, row.names = FALSE, quote = FALSE)
  }
  out <- system2(Sys.getenv("PYTHON", "/usr/bin/python3"),
                 c(file.path(peers, "weibull_torch.py"), csv, "--hidden", H, "--decay", 0.01,
                   "--threads", 1, "--evals", evals), stdout = TRUE, stderr = FALSE,
                 env = torch_env)
  t_torch <- as.numeric(sub(".*sec_per_eval=", "", tail(out, 1)))
  rows[[length(rows) + 1]] <- data.frame(
    N = format(n, big.mark = ",", scientific = FALSE), W = length(p),
    `per-case ms` = fmt(1e3 * t_case), `blocked 1T ms` = fmt(1e3 * t_1),
    `blocked 8T ms` = fmt(1e3 * t_8), `torch 1T ms` = fmt(1e3 * t_torch),
    `1T/torch` = ratio(t_1, t_torch), `8T/1T` = ratio(t_8, t_1),
    `1T/per-case` = ratio(t_1, t_case), check.names = FALSE)
}
print_table("Weibull-network objective + gradient: tolkdfunc against PyTorch (--evals)",
            do.call(rbind, rows),
            c(sprintf("Medians of %d evaluations at random weights (torch: its own).", evals),
              "per-case: the entry points' path; blocked: qx_surv's (qx_param_blocked).",
              sprintf("load average at the end: %s", readLines("/proc/loadavg"))))

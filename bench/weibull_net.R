# weibull_net.R - a Weibull network (H = 16 logistic hidden units with direct connections,
# p = 10, decay 0.01) fitted by qx_surv from one start for 200 iterations at most, on 1 and
# on 8 threads,
# beside the same call on the baseline library (today's per-case path, BASELINE_LIB) and the
# PyTorch peer (weibull_torch.py, one thread, tuned as cox_torch_tuned.sh tunes cox_torch.py):
# its evaluation and its L-BFGS fit. Whole calls are timed; a quillex evaluation is the whole
# call over its evaluations (an upper bound).
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

sizes <- pick(c(1e5, 1e6), 1e4)
baseline <- Sys.getenv("BASELINE_LIB", "/work/baseline-lib")
H <- 16L
maxit <- 200L

# One qx_surv call in a fresh R process on `lib` with `threads`: seconds, evaluations,
# objective (minus the log-likelihood plus the penalty).
qx_call <- function(rds, lib, threads) {
  code <- sprintf(paste(
    "suppressMessages(library(quillex, lib.loc = '%s')); d <- readRDS('%s');",
    "f <- function() suppressWarnings(qx_surv(Surv(time, status) ~ ., data = d, hidden = %d,",
    "decay = 0.01, maxit = %d, hessian = FALSE, seed = 1, restarts = 1%s));",
    "s <- system.time(fit <- f())[['elapsed']];",
    "cat(s, fit$convergence$evaluations, -fit$loglik[2], '\\n')"), lib, rds, H, maxit,
    if (threads > 1) sprintf(", threads = %d", threads) else "")
  out <- system2("Rscript", c("-e", shQuote(code)), stdout = TRUE, stderr = FALSE)
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}

# The tuning of cox_torch_tuned.sh: serial OpenBLAS where installed, and glibc malloc settings
# that keep freed buffers rather than fault them in again at every evaluation.
openblas <- "/usr/lib/x86_64-linux-gnu/openblas-pthread"
torch_env <- c(paste0("GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:",
                      "glibc.malloc.trim_threshold=4294967296"),
               if (file.exists(file.path(openblas, "libblas.so.3")))
                 paste0("LD_LIBRARY_PATH=", openblas))

rows <- list()
for (n in sizes) {
  data <- bench_data(n)
  d <- data$frame[, c("time", "status", grep("^x", names(data$frame), value = TRUE))]
  rds <- file.path(scratch, sprintf("weibull_n%d.rds", as.integer(n)))
  saveRDS(d, rds)
  csv <- data$csv
  if (is.na(csv)) {
    csv <- sub("rds$", "csv", rds)
    utils::write.csv(d, csv, row.names = FALSE, quote = FALSE)
  }
  say("weibull_net: n = %d", as.integer(n))
  new1 <- qx_call(rds, .libPaths()[1], 1L)
  new8 <- qx_call(rds, .libPaths()[1], 8L)
  old1 <- qx_call(rds, baseline, 1L)
  run_torch <- function(...) {
    out <- system2(Sys.getenv("PYTHON", "/usr/bin/python3"),
                   c(file.path(peers, "weibull_torch.py"), csv, "--hidden", H, "--decay", 0.01,
                     "--threads", 1, ...), stdout = TRUE, stderr = FALSE, env = torch_env)
    kv <- strsplit(strsplit(tail(out, 1), " ")[[1]], "=")
    stats::setNames(lapply(kv, `[`, 2), vapply(kv, `[`, "", 1))
  }
  te <- run_torch("--evals", pick(10L, 3L))
  tf <- run_torch("--fit", maxit)
  t_eval <- as.numeric(te$sec_per_eval); t_fit <- as.numeric(tf$sec)
  rows[[length(rows) + 1]] <- data.frame(
    N = format(n, big.mark = ",", scientific = FALSE),
    `qx 1T s` = fmt(new1[1]), `evals` = new1[2], `qx 1T ms/eval` = fmt(1e3 * new1[1] / new1[2]),
    `qx 8T s` = fmt(new8[1]), `8T/1T` = ratio(new8[1], new1[1]),
    `today 1T s` = fmt(old1[1]), `today ms/eval` = fmt(1e3 * old1[1] / old1[2]),
    `torch ms/eval` = fmt(1e3 * t_eval), `torch fit s` = fmt(t_fit),
    `torch fevals` = tf$fevals,
    `qx eval/torch` = ratio(new1[1] / new1[2], t_eval),
    `qx call/torch fit` = ratio(new1[1], t_fit),
    `objective qx` = formatC(new1[3], digits = 10, format = "g"),
    `objective torch` = formatC(as.numeric(tf$objective), digits = 10, format = "g"),
    check.names = FALSE)
}
print_table("Weibull network, H = 16, p = 10: qx_surv (200 iterations) against PyTorch L-BFGS",
            do.call(rbind, rows),
            c("Whole qx_surv calls in fresh processes (model frame, design, store, starts, fit).",
              "today: the same call on the library before the blocked path (one thread).",
              "Starts differ: qx_surv places its own, torch takes its default initialisation.",
              sprintf("load average at the end: %s", readLines("/proc/loadavg"))))

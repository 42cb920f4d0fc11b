# run_all.R - runs every benchmark of this folder, each in its own R process, and writes their
# tables with a header describing the machine and the peers to a dated file in
# bench/results/ (a "-quick" file for BENCH_QUICK=1 runs). `make bench` calls it with R_LIBS
# naming the library that holds the quillex build under test and PEERS the peer scripts.
# Script names as arguments run those alone (`Rscript bench/run_all.R cox_eval.R`), the file
# named after them.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

scripts <- c("cox_linear.R", "linear_fits.R", "cox_eval.R", "cox_ties.R", "cox_fit.R", "minimiser.R", "aft_linear.R",
             "weibull_net.R", "weibull_eval.R", "baseline_hazard.R", "time_varying.R", "hessian.R",
             "fixed_cost.R", "threads.R", "kernel_peak.R", "front_end.R", "whole_call.R", "tune.R")
chosen <- commandArgs(TRUE)
if (length(chosen)) scripts <- chosen

results <- file.path(bench_dir, "results")
dir.create(results, showWarnings = FALSE)
stamp <- format(Sys.time(), "%Y-%m-%d-%H%M")
file <- file.path(results, paste0(stamp, if (length(chosen)) paste0("-", sub("\\.R$", "", chosen),
                                                                        collapse = ""),
                                  if (quick) "-quick", ".txt"))
out <- file(file, "w")
emit <- function(...) {
  s <- paste0(...)
  cat(s); cat(s, file = out); flush(out)
}

first <- function(cmd, args) {
  r <- suppressWarnings(tryCatch(system2(cmd, args, stdout = TRUE, stderr = FALSE),
                                 error = function(e) character(0)))
  if (length(r)) r[1] else "unknown"
}
cpu <- sub(".*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
mem_kb <- grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE)
mem <- sprintf("%.1f GiB", as.numeric(gsub("[^0-9]", "", mem_kb)) / 2^20)
load <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
git <- function(...) first("git", c("-C", dirname(bench_dir), ...))
dirty <- nzchar(paste(suppressWarnings(system2("git", c("-C", dirname(bench_dir), "status",
                                                        "--porcelain", "--", "src", "inst"),
                                               stdout = TRUE)), collapse = ""))
torch <- first("/usr/bin/python3", c("-c", shQuote("import torch; print(torch.__version__)")))
si <- sessionInfo()

emit("# quillex benchmarks, ", format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
     if (quick) " (BENCH_QUICK)", "\n\n")
emit("- machine: ", cpu, ", ", all_threads, " cores (nproc), ", mem, " memory; load average ",
     load(), " at the start\n")
emit("- quillex: commit ", git("rev-parse", "--short", "HEAD"),
     if (dirty) " with uncommitted changes in src/ or inst/", ", built in ",
     find.package("quillex"), "; the core runs single-threaded where a table names no threads\n")
emit("- R ", R.version$major, ".", R.version$minor, ", BLAS ", basename(si$BLAS),
     "; survival ", format(packageVersion("survival")),
     if (requireNamespace("glmnet", quietly = TRUE))
       paste0(", glmnet ", format(packageVersion("glmnet"))),
     " (one thread)\n")
emit("- PyTorch peer: cox_torch_tuned.sh from ", peers, ", torch ", torch, ", blas=", torch_blas(),
     ", run with 1 and with ", all_threads, " threads\n")

total0 <- now()
for (s in scripts) {
  t0 <- now()
  say("bench: %s", s)
  con <- pipe(paste(shQuote(file.path(R.home("bin"), "Rscript")), shQuote(file.path(bench_dir, s))),
              "r")
  while (length(line <- readLines(con, n = 1))) emit(line, "\n")
  status <- close(con)
  if (!is.null(status) && status != 0) emit("\n(", s, " failed with status ", status, ")\n")
  emit("\n(", s, ": ", sprintf("%.0f s", now() - t0), ")\n")
}
emit("\nTotal ", sprintf("%.0f s", now() - total0), "; load average ", load(), " at the end.\n")
close(out)
say("bench: results in %s", file)

# whole_call.R - a Cox network's whole qx_ph call against its minimiser at a million rows:
# N = 1e6 cases of the peers' data (bench_data: p = 10 and 50 covariates, a nonlinear true log
# hazard in six of them, ~35 % censored), H = 8, one start, maxit 200, on 1 and 8 threads. The
# minimiser's time is the wall time inside qx_minimise (wrapped for the run), the rest of the
# call is the front end and the evaluations at the fit. Target: whole call <= 1.2 x minimiser.
# Each row runs in a child process of its own, so that one fit's heap does not slow the next;
# with BASELINE_LIB naming a library that holds another build (an earlier commit), each row
# runs on that build too, in the same run.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

# One fit in this process (called in the child): prints whole, minimiser, evaluations.
whole_call <- function(n, p, threads) {
  suppressPackageStartupMessages({
    library(quillex)
    library(survival)
  })
  d <- bench_data(n, p)$frame
  fo <- reformulate(paste0("x", seq_len(p)), quote(Surv(time, status)))
  ns <- asNamespace("quillex")
  inner <- 0
  minimise <- get("qx_minimise", ns)
  timed <- function(...) {
    t0 <- now()
    on.exit(inner <<- inner + now() - t0)
    minimise(...)
  }
  unlockBinding("qx_minimise", ns)
  assign("qx_minimise", timed, ns)
  on.exit(assign("qx_minimise", minimise, ns))
  t0 <- now()
  f <- suppressWarnings(qx_ph(fo, data = d, hidden = 8, restarts = 1, maxit = 200, seed = 1,
                              threads = threads))
  whole <- now() - t0
  cat(sprintf("%.6f %.6f %d\n", whole, inner, f$convergence$evaluations))
}

if (nzchar(Sys.getenv("QX_WHOLE_CALL"))) {
  a <- as.numeric(strsplit(Sys.getenv("QX_WHOLE_CALL"), ",")[[1]])
  whole_call(a[1], a[2], as.integer(a[3]))
  quit(save = "no")
}

n <- pick(1e6, 1e5)
for (p in c(10, 50)) invisible(bench_data(n, p))  # the data made before any timing
baseline <- Sys.getenv("BASELINE_LIB")
# whole, minimiser and evaluations of one fit in a child process on the library `lib`
child <- function(p, threads, lib = Sys.getenv("R_LIBS")) {
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE,
                 env = c(sprintf("QX_WHOLE_CALL=%s,%d,%d", format(n, scientific = FALSE), p,
                                 threads), sprintf("R_LIBS=%s", lib)))
  as.numeric(strsplit(tail(out, 1), " ")[[1]])
}
rows <- list()
for (p in c(10L, 50L)) for (threads in c(1L, 8L)) {
  r <- child(p, threads)
  b <- if (nzchar(baseline)) child(p, threads, baseline)
  rows[[length(rows) + 1L]] <- data.frame(
    N = format(n, big.mark = ",", scientific = FALSE), p = p, threads = threads,
    evaluations = r[3], "whole call s" = fmt(r[1]), "minimiser s" = fmt(r[2]),
    "outside s" = fmt(r[1] - r[2]), "whole / minimiser" = ratio(r[1], r[2]), target = "1.2",
    "baseline outside s" = if (is.null(b)) "-" else fmt(b[1] - b[2]),
    "baseline whole / minimiser" = if (is.null(b)) "-" else ratio(b[1], b[2]),
    load = strsplit(readLines("/proc/loadavg"), " ")[[1]][1], check.names = FALSE)
}
print_table("qx_ph's whole call against its minimiser (Cox network, H = 8, one start, maxit 200)",
            do.call(rbind, rows),
            c("minimiser: wall time inside qx_minimise; outside: model frame, timefix, design and aliasing check, scaling, store and load, the evaluations at the fit, the hidden-unit share, the object.",
              "Data: bench_data (the peers' generator, signal in x1..x6), so that the fits run their iterations; one child process per row.",
              if (nzchar(baseline)) sprintf("baseline: the same fit on the build in %s, run right after.", baseline),
              sprintf("load: the one-minute load average after the row. Load average at the end: %s.",
                      readLines("/proc/loadavg"))))

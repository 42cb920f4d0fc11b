# memory.R - what a fit costs beyond its iterations: the peak resident memory per case above
# the session beside the memory estimate that quillex.max_memory is held against (qx_ph: p =
# 15 covariates, H = 32 hidden units, the ordinary kind at N = 1e5 and 1e6, the time-varying
# kind at T = 50 time points; qx_surv (Weibull) and qx_fit (least squares): N = 1e6, p = 15,
# H = 8, one start), and the fixed cost of a
# 2.8-million-case fit of 200 iterations on 8 threads (seconds from the call to the
# minimiser's start, and from its end to the fitted object). Every fit runs in a child R
# process of its own: the data are made and held in the session first, the peak of the
# resident set (VmHWM) is reset (/proc/self/clear_refs) after a gc(), and the fit's peak is
# read against the resident set just before it.
#
#   R_LIBS=<lib> Rscript bench/memory.R            # writes bench/results/<date>-memory.txt
#   R_LIBS=<lib> BENCH_QUICK=1 Rscript bench/memory.R
# Runs on Linux only (it reads /proc).

args <- commandArgs(trailingOnly = TRUE)

# ---- the child: one fit, its memory and times as key=value on one line ------------------
if (length(args) && args[1L] == "--child") {
  opt <- as.list(strsplit(args[-1L], "=")) |> (\(kv) stats::setNames(lapply(kv, `[`, 2L),
                                                               vapply(kv, `[`, "", 1L)))()
  num <- function(k) as.numeric(opt[[k]])
  suppressPackageStartupMessages({ library(survival); library(quillex) })
  status_kb <- function(key) {
    line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  n <- num("n"); p <- num("p")
  set.seed(1)
  x <- matrix(stats::rnorm(n * p), n, p, dimnames = list(NULL, sprintf("x%02d", seq_len(p))))
  eta <- drop(x %*% rep(c(0.5, -0.5, 0.25), length.out = p)) / sqrt(p)
  time <- stats::rexp(n, exp(eta))
  censor <- stats::rexp(n, 0.5)
  d <- data.frame(time = pmin(time, censor), status = as.integer(time <= censor), x)
  if (opt$family == "fit") d$y <- eta + stats::rnorm(n)
  rm(x, eta, time, censor)
  invisible(gc(full = TRUE))
  # the minimiser's start and end, stamped as the fit calls it
  stamps <- new.env()
  ns <- asNamespace("quillex")
  run <- get("qx_minimise", ns)
  unlockBinding("qx_minimise", ns)
  assign("qx_minimise", function(...) {
    if (is.null(stamps$enter)) stamps$enter <- proc.time()[["elapsed"]]
    r <- run(...)
    stamps$leave <- proc.time()[["elapsed"]]
    r
  }, ns)
  rss <- status_kb("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(
    if (opt$family == "surv") qx_surv(Surv(time, status) ~ ., data = d, hidden = num("H"),
                                      decay = 0.01, maxit = num("maxit"), seed = 1,
                                      restarts = 1)
    else if (opt$family == "fit") qx_fit(y ~ . - time - status, data = d, hidden = num("H"),
                                         decay = 0.01, maxit = num("maxit"), seed = 1,
                                         restarts = 1)
    else if (opt$kind == "2") qx_ph(Surv(time, status) ~ ., data = d, hidden = num("H"),
                               decay = 0.01, time_varying = TRUE, times = num("T"),
                               maxit = num("maxit"), seed = 1, threads = num("threads"))
    else qx_ph(Surv(time, status) ~ ., data = d, hidden = num("H"), decay = 0.01,
               maxit = num("maxit"), seed = 1, threads = num("threads")))
  t1 <- proc.time()[["elapsed"]]
  peak <- status_kb("VmHWM")
  times <- if (opt$kind == "2") length(fit$time_points) else 0
  parts <- get("qx_memory_parts", ns)(n, p + (times > 0), num("H"), 1L, TRUE, FALSE, 1,
                                      times = times, ph = opt$family == "ph",
                                      family = if (opt$family == "ph" && times > 0) "ph_time"
                                               else opt$family)
  estimate <- sum(vapply(parts, function(x) x$bytes, 0))
  cat(sprintf("result peak=%.0f rss=%.0f estimate=%.0f before=%.3f after=%.3f total=%.3f iterations=%d value=%.10g\n",
              peak, rss, estimate, stamps$enter - t0, t1 - stamps$leave, t1 - t0,
              if (is.null(fit$convergence$iterations)) NA else fit$convergence$iterations,
              fit$value))
  quit(save = "no")
}

# ---- the parent: the runs and the table --------------------------------------------------
bench_file <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
root <- dirname(dirname(bench_file))
quick <- !Sys.getenv("BENCH_QUICK") %in% c("", "0")
child <- function(...) {
  kv <- c(...)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(bench_file), "--child", paste0(names(kv), "=", kv)),
                 stdout = TRUE, stderr = FALSE)
  line <- grep("^result ", out, value = TRUE)
  if (length(line) != 1L) stop("the child fit failed: ", paste(out, collapse = "\n"))
  pairs <- strsplit(strsplit(sub("^result ", "", line), " ")[[1L]], "=")
  stats::setNames(as.numeric(vapply(pairs, `[`, "", 2L)), vapply(pairs, `[`, "", 1L))
}

big_family_n <- if (quick) 1e5 else 1e6
memory_runs <- if (quick) {
  list(c(family = "ph", kind = 1, n = 1e5, T = 0, H = 32), c(family = "ph", kind = 2, n = 2e4, T = 50, H = 32))
} else {
  list(c(family = "ph", kind = 1, n = 1e5, T = 0, H = 32), c(family = "ph", kind = 1, n = 1e6, T = 0, H = 32),
       c(family = "ph", kind = 2, n = 1e5, T = 50, H = 32))
}
memory_runs <- c(memory_runs, list(c(family = "surv", kind = 1, n = big_family_n, T = 0, H = 8),
                                   c(family = "fit", kind = 1, n = big_family_n, T = 0, H = 8)))
rows <- lapply(memory_runs, function(r) {
  n <- as.numeric(r[["n"]])
  m <- child(family = r[["family"]], kind = r[["kind"]], n = format(n, scientific = FALSE),
             p = 15, H = r[["H"]], T = r[["T"]], maxit = 10, threads = 1)
  above <- m[["peak"]] - m[["rss"]]
  data.frame(fit = paste0("qx_", r[["family"]]), H = r[["H"]],
             kind = if (r[["kind"]] == "1") "ordinary" else sprintf("time-varying, T = %s", r[["T"]]),
             N = format(n, big.mark = ",", scientific = FALSE),
             `peak above session, MB` = sprintf("%.1f", above / 1e6),
             `estimate, MB` = sprintf("%.1f", m[["estimate"]] / 1e6),
             `estimate / peak` = sprintf("%.2f", m[["estimate"]] / above),
             `bytes per case` = sprintf("%.0f", above / n),
             target = if (r[["family"]] != "ph") "-" else if (r[["kind"]] == "1") "600" else "2000",
             `fit s` = sprintf("%.2f", m[["total"]]), check.names = FALSE)
})
memory_table <- do.call(rbind, rows)

big_n <- if (quick) 3e5 else 2.8e6
big <- child(family = "ph", kind = 1, n = format(big_n, scientific = FALSE), p = 15, H = 32, T = 0,
             maxit = 200, threads = 8)
fixed_table <- data.frame(
  N = format(big_n, big.mark = ",", scientific = FALSE), threads = 8,
  iterations = big[["iterations"]],
  `call to minimiser s` = sprintf("%.2f", big[["before"]]),
  `minimiser to object s` = sprintf("%.2f", big[["after"]]),
  `fixed s` = sprintf("%.2f", big[["before"]] + big[["after"]]),
  `whole fit s` = sprintf("%.2f", big[["total"]]),
  `peak above session, GB` = sprintf("%.2f", (big[["peak"]] - big[["rss"]]) / 1e9),
  `bytes per case` = sprintf("%.0f", (big[["peak"]] - big[["rss"]]) / big_n),
  check.names = FALSE)

md_table <- function(df) {
  cells <- rbind(names(df), as.matrix(df))
  width <- apply(nchar(cells), 2L, max)
  line <- function(v) paste0("| ", paste(mapply(formatC, v, width = -width), collapse = " | "),
                             " |")
  c(line(cells[1L, ]), line(vapply(width, function(w) strrep("-", w), "")),
    apply(cells[-1L, , drop = FALSE], 1L, line))
}
commit <- system2("git", c("-C", shQuote(root), "rev-parse", "--short", "HEAD"), stdout = TRUE)
load <- readLines("/proc/loadavg")
mem <- grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE)
stamp <- format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")
out <- c(
  sprintf("# quillex memory of fits and fixed cost of qx_ph fits (commit %s), %s", commit, stamp), "",
  sprintf("- machine: %d cores, %s; load average %s at the end%s", parallel::detectCores(),
          gsub(" +", " ", sub("MemTotal: *", "", mem)),
          paste(strsplit(load, " ")[[1L]][1:3], collapse = " "),
          if (quick) "; BENCH_QUICK (smaller N)" else ""),
  "", "## Peak memory of a fit, p = 15, decay 0.01, 10 iterations, one start, 1 thread", "",
  md_table(memory_table), "",
  "Peak: VmHWM of a child R process, reset after the data are made and gc() has run,",
  "less its resident set before the fit; the fitted object is part of it. Estimate: the sum",
  "of qx_memory_parts, which counts the bytes the fit requests (freed ones too), against",
  "which quillex.max_memory is held; the peak counts only what is held at once. Targets in",
  "bytes per case.", "",
  "## Fixed cost of a large fit, p = 15, H = 32, 200 iterations", "",
  md_table(fixed_table), "",
  "call to minimiser: from the qx_ph call to the start of qx_minimise (model frame, design,",
  "standardising, sorting, the network and the store loaded); minimiser to object: from its",
  "end to the returned fit (evaluations at the fit and at zero, baseline hazard, linear",
  "predictors, the fitted object). Targets: under 30 s fixed, under 2 minutes whole.")
writeLines(out)
if (!quick || nzchar(Sys.getenv("BENCH_SAVE"))) {
  file <- file.path(root, "bench", "results",
                    paste0(format(Sys.time(), "%Y-%m-%d-%H%M", tz = "UTC"),
                           if (quick) "-memory-quick.txt" else "-memory.txt"))
  writeLines(out, file)
  cat("written to", file, "\n")
}

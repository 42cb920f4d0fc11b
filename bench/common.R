# common.R - shared pieces of the benchmarks: settings (BENCH_QUICK, PEERS), the cached data
# sets of the peers' generator, the connection lists of one-hidden-layer networks, calls into
# the core through .C, the PyTorch peer, timing and the table printer. Every bench script
# sources this file first; it needs the quillex package on R_LIBS. The peers' packages
# (survival, glmnet) are attached by the scripts that use them.

# the folder of this file, from the source() call that reads it
bench_dir <- local({
  f <- Filter(Negate(is.null), lapply(sys.frames(), function(e) e$ofile))
  normalizePath(dirname(if (length(f)) f[[length(f)]] else "bench/common.R"))
})
quick <- !Sys.getenv("BENCH_QUICK") %in% c("", "0")
peers <- normalizePath(Sys.getenv("PEERS", file.path(bench_dir, "peers")),
                       mustWork = TRUE)
scratch <- file.path(bench_dir, "scratch")
dir.create(scratch, showWarnings = FALSE, recursive = TRUE)
all_threads <- as.integer(system("nproc", intern = TRUE))

# Full runs use the sizes in `full`; BENCH_QUICK=1 uses those in `smoke`.
pick <- function(full, smoke) if (quick) smoke else full

# ---- data ---------------------------------------------------------------------------------

# The peers' data set of n cases and p covariates, generated once into the scratch folder
# (the CSV is what the PyTorch peer reads; the .rds is a fast copy for R). The generator
# refuses a seed that gives tied times, which every seed does at a million cases (R's
# uniforms have 32 bits): sizes above 1e5 are therefore stacked from blocks of 1e5 cases of
# the first seeds that the generator accepts, and have no CSV; `ties` counts their tied times.
bench_data <- function(n, p = 10, seed = 1) {
  block <- 1e5
  if (n > block) {
    rds <- file.path(scratch, sprintf("n%d_p%d_blocks.rds", as.integer(n), as.integer(p)))
    if (!file.exists(rds)) {
      blocks <- list(); seeds <- integer(0); s <- 0L
      while (length(blocks) < ceiling(n / block) && s < 100L) {
        s <- s + 1L
        d <- tryCatch(bench_data(block, p, s)$frame, error = function(e) NULL)
        if (!is.null(d)) { blocks[[length(blocks) + 1]] <- d; seeds <- c(seeds, s) }
      }
      saveRDS(list(frame = do.call(rbind, blocks)[seq_len(n), ], seeds = seeds), rds)
    }
    st <- readRDS(rds)
    return(list(csv = NA, n = nrow(st$frame), p = p, seeds = st$seeds,
                ties = sum(duplicated(st$frame$time)), frame = st$frame))
  }
  stem <- file.path(scratch, sprintf("n%d_p%d_s%d", as.integer(n), as.integer(p), as.integer(seed)))
  csv <- paste0(stem, ".csv"); rds <- paste0(stem, ".rds")
  if (!file.exists(csv))
    system2("Rscript", c(file.path(peers, "gen_data.R"), format(n, scientific = FALSE), p, seed,
                         csv), stdout = FALSE, stderr = FALSE)
  if (!file.exists(csv)) stop("gen_data.R failed for n = ", n, ", seed ", seed)
  if (!file.exists(rds)) saveRDS(utils::read.csv(csv), rds)
  d <- readRDS(rds)
  list(csv = csv, n = nrow(d), p = p, seeds = seed, ties = 0L, frame = d)
}

# A note on the data sets stacked from blocks, for the tables that use them.
blocks_note <- function(data) {
  if (is.na(data$csv))
    sprintf("N = %s: %d blocks of 1e5 cases (generator seeds %s), %d tied times.",
            format(data$n, big.mark = ","), length(data$seeds),
            paste(data$seeds, collapse = ", "), data$ties)
}

# x rounded to single precision, as the core stores case data: peers get the same numbers.
as_float <- function(x) {
  r <- readBin(writeBin(as.double(x), raw(), size = 4), "double", size = 4, n = length(x))
  dim(r) <- dim(x)
  r
}

# Cases latest time first, at tied times censored cases before events (so that they are in
# the events' risk sets); covariates rounded to single precision. x is a plain matrix, status
# 0/1, time the double times.
cox_cases <- function(data) {
  d <- data$frame
  o <- order(-d$time, d$status)
  x <- as_float(as.matrix(d[o, grep("^x", names(d))]))
  list(x = x, status = as.integer(d$status[o]), time = d$time[o], n = nrow(x), p = ncol(x))
}

# ---- networks -----------------------------------------------------------------------------

# Connection lists of n_in inputs, H logistic hidden units and one linear output: each hidden
# unit takes the bias then inputs 1..n_in; the output takes the bias, hidden 1..H, then (with
# skip, always when H = 0) inputs 1..n_in.
one_layer <- function(n_in, H, skip = TRUE) {
  sources <- integer(0)
  starts <- rep(0L, n_in + 1L)
  for (j in seq_len(H)) {
    starts <- c(starts, length(sources))
    sources <- c(sources, 0L, seq_len(n_in))
  }
  starts <- c(starts, length(sources))
  sources <- c(sources, 0L, n_in + seq_len(H), if (skip || H == 0) seq_len(n_in))
  starts <- c(starts, length(sources))
  list(sizes = as.integer(c(n_in, H, 1L)), conn_start = as.integer(starts),
       conn_source = as.integer(sources), W = length(sources), n_in = n_in, H = H,
       first_output = n_in + H + 1L, units = n_in + H + 2L,
       output_bias = starts[n_in + H + 2L] + 1L)   # 1-based index of the output bias
}

# Starting weights: uniform on +-1/sqrt(fan-in) per receiving unit (bias included in the
# fan-in), the usual scale of a fresh network.
start_weights <- function(net, seed = 1) {
  set.seed(seed)
  into <- diff(net$conn_start)
  fan <- rep(into, into)
  runif(net$W, -1, 1) / sqrt(fan)
}

# A Cox-network problem of n generated cases and H hidden units: the data (bench_data), the
# cases in store order, the network, and its starting weights with the output bias at 0 (it
# cancels from the partial likelihood).
cox_problem <- function(n, H) {
  data <- bench_data(n)
  cs <- cox_cases(data)
  net <- one_layer(cs$p, H)
  w <- start_weights(net)
  w[net$output_bias] <- 0
  list(data = data, cs = cs, net = net, w = w)
}

# .C into the core; results stripped of the single-precision marker.
core <- function(name, ...) {
  lapply(.C(name, ..., PACKAGE = "quillex"), function(v) {
    attr(v, "Csingle") <- NULL
    v
  })
}

# Releases stores: unset("unset_phtrain", "unset_phtnet").
unset <- function(...) {
  for (f in c(...)) .C(f, PACKAGE = "quillex")
  invisible()
}

ph_net <- function(net, decay = 0) {
  invisible(core("set_phtnet", net$sizes, net$conn_start, net$conn_source,
                 as.integer(net$first_output), as.single(rep_len(decay, net$W))))
}

ph_train <- function(cases) {
  invisible(core("set_phtrain", as.integer(cases$n), as.single(cases$x), cases$status))
}

# Attaches to the loaded kind-1 store a risk-set schedule of one case per tie group, unit
# weights and no offsets: the objective is the stored-order one of the entry points, computed
# by the scheduled sweeps of the R interface, which run on the threads.
ph_stored_order_schedule <- function(n) {
  n <- as.integer(n)
  invisible(.Call("qx_ph_schedule", c(0L, seq_len(n)), c(1L, integer(n - 1L)), rep(1, n),
                  double(n), 0L, integer(n + 1L), integer(0), PACKAGE = "quillex"))
}

# Threads of the core's per-case work; returns the previous number.
set_threads <- function(k) .Call("qx_set_threads", as.integer(k), PACKAGE = "quillex")

# Median seconds of tolkdfunc at p over `evals` calls of the loaded parametric model: on the
# per-case path, and on the blocked path with 1 and 8 threads; leaves the per-case path and one
# thread set.
param_path_times <- function(p, evals) {
  time_at <- function(on, threads) {
    .Call("qx_param_blocked", on, PACKAGE = "quillex")
    set_threads(threads)
    f <- function() .C("tolkdfunc", as.double(p), double(length(p)), double(1), PACKAGE = "quillex")
    median(time_calls(f, evals))
  }
  times <- c(case = time_at(FALSE, 1L), blocked_1 = time_at(TRUE, 1L), blocked_8 = time_at(TRUE, 8L))
  .Call("qx_param_blocked", FALSE, PACKAGE = "quillex")
  set_threads(1L)
  times
}

# Value and gradient of the loaded model at w.
phtfunc <- function(w) {
  r <- core("phtfunc", as.double(w), double(length(w)), double(1))
  list(value = r[[3]], gradient = r[[2]])
}

# Mask of a proportional-hazards fit: every weight free but the output bias, which the
# partial likelihood does not see.
ph_mask <- function(net) {
  m <- rep(1L, net$W); m[net$output_bias] <- 0L
  m
}

# One phdoit call on the loaded network: returns the fitted weights, the value and the
# hazard, and leaves the training store loaded.
phdoit <- function(cases, net, w, maxit, hazard = FALSE, trace = FALSE) {
  r <- core("phdoit", as.integer(cases$n), as.single(cases$x), cases$status,
            as.integer(net$W), as.double(w), double(1), as.integer(maxit), as.integer(trace),
            ph_mask(net), double(cases$n), double(1), as.integer(hazard), 0L)
  list(weights = r[[5]], value = r[[6]], hazard = r[[10]])
}

# Log partial likelihood (no ties) of the linear predictor eta of cases latest first.
log_pl <- function(eta, status) {
  m <- max(eta)
  sum((eta - m - log(cumsum(exp(eta - m))))[status == 1])
}

# Linear predictor of a one-hidden-layer network at weights w for the rows of x.
network_eta <- function(net, w, x) {
  n_in <- net$n_in; H <- net$H; cs <- net$conn_start
  out <- cs[net$first_output + 1L]
  eta <- rep(w[out + 1L], nrow(x))
  for (j in seq_len(H)) {
    k <- cs[n_in + 1L + j] + 1L
    h <- plogis(w[k] + x %*% w[k + seq_len(n_in)])
    eta <- eta + w[out + 1L + j] * h
  }
  if (length(w) > out + 1L + H) eta <- eta + x %*% w[out + 1L + H + seq_len(n_in)]
  drop(eta)
}

# ---- timing and peers ---------------------------------------------------------------------

now <- function() as.numeric(Sys.time())

# Seconds of each of reps calls of f (after one untimed warm-up call when warm is TRUE).
# Iterations the BFGS minimiser of the .C fits reached, from its trace lines: the limit it
# stopped at, or ">=k" and `converged` after its last periodic line ("iter  10 value ..." every
# tenth iteration).
trace_iters <- function(lines, converged = "") {
  stopped <- grep("^stopped after", lines, value = TRUE)
  if (length(stopped)) return(sub("^stopped after ([0-9]+) iterations.*", "\\1", stopped))
  last <- grep("^iter", lines, value = TRUE)
  at <- if (length(last)) as.integer(sub("^iter *([0-9]+).*", "\\1", last[length(last)])) else 1L
  sprintf(">=%d%s", at, converged)
}

time_calls <- function(f, reps, warm = TRUE) {
  if (warm) f()
  vapply(seq_len(reps), function(i) {
    t0 <- now(); f(); now() - t0
  }, numeric(1))
}

# Runs the PyTorch peer on a data file; returns its key=value output as a named list
# (numbers converted), or NULL when the peer failed.
torch_peer <- function(csv, ...) {
  args <- c(file.path(peers, "cox_torch_tuned.sh"), csv, ...)
  out <- suppressWarnings(system2("sh", args, stdout = TRUE, stderr = FALSE))
  line <- grep("^peer=torch", out, value = TRUE)
  if (length(line) != 1) return(NULL)
  kv <- strsplit(strsplit(line, " ")[[1]], "=")
  vals <- lapply(kv, function(p) {
    v <- paste(p[-1], collapse = "=")
    n <- suppressWarnings(as.numeric(v))
    if (is.na(n)) v else n
  })
  setNames(vals, vapply(kv, `[`, "", 1))
}

# The BLAS label of the PyTorch peer: "openblas" when its serial OpenBLAS is installed.
torch_blas <- function() {
  files <- suppressWarnings(system2("dpkg", c("-L", "libopenblas0-pthread"), stdout = TRUE,
                                    stderr = FALSE))
  if (any(grepl("/libblas\\.so\\.3$", files))) "openblas" else "system"
}

# ---- output -------------------------------------------------------------------------------

fmt <- function(x, digits = 3) {
  ifelse(is.na(x), "-", trimws(formatC(signif(x, digits), digits = digits, format = "fg")))
}
fmt_sec <- function(x) ifelse(is.na(x), "-", trimws(formatC(x, digits = 3, format = "g")))
fmt_rel <- function(x) ifelse(is.na(x), "-", formatC(x, digits = 2, format = "e"))
ratio <- function(a, b) fmt(a / b, 3)
# Signed difference of a from the reference b, relative to |b| (at least 1).
rel_diff <- function(a, b) (a - b) / pmax(1, abs(b))

# Prints a titled table (a data frame of strings) as a Markdown table, with notes below.
print_table <- function(title, df, notes = character(0)) {
  cat("\n## ", title, "\n\n", sep = "")
  df[] <- lapply(df, as.character)
  w <- pmax(nchar(names(df)), vapply(df, function(col) max(nchar(col), 0L), 0L))
  line <- function(v) cat("| ", paste(sprintf("%-*s", w, v), collapse = " | "),
                          " |\n", sep = "")
  line(names(df))
  cat("|", paste(strrep("-", w + 2), collapse = "|"), "|\n", sep = "")
  for (i in seq_len(nrow(df))) line(unlist(df[i, ]))
  if (length(notes)) cat("\n", paste0(notes, "\n"), sep = "")
  flush(stdout())
}

# Progress on stderr, so that the tables on stdout stay clean.
say <- function(...) {
  message(sprintf(...))
}

# The core alone, without the R interface: the installed package's shared object.
invisible(dyn.load(file.path(find.package("quillex"), "libs",
                             paste0("quillex", .Platform$dynlib.ext))))

# minimiser.R - the R interface's limited-memory BFGS (qx_minimise, .Call) against the BFGS
# minimiser of the .C fits (phdoit, tolkdovm) on the same problems from the same starting
# weights: time, iterations, objective evaluations and the objective reached; and against the
# PyTorch peer's full-batch L-BFGS (strong Wolfe, history 100) on the same data, reporting
# the evaluations quillex needs to reach the peer's final objective.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

iters <- pick(200L, 50L)
decay <- 0.01
memory <- 100L

# qx_minimise on the loaded model
lbfgs <- function(w, mask, maxit, m = memory) {
  .Call("qx_minimise", as.double(w), as.integer(mask), as.integer(maxit), 0L, as.integer(m),
        1e-10, 1e-6, PACKAGE = "quillex")
}

# Evaluations qx_minimise needs to bring the objective to `target` or below (NA if it does
# not within maxit iterations): the smallest iteration limit that reaches it, by bisection.
evals_to_reach <- function(w, mask, maxit, target) {
  full <- lbfgs(w, mask, maxit)
  if (full$value > target) return(NA_integer_)
  lo <- 0L; hi <- full$iterations; best <- full
  while (hi - lo > 1L) {
    mid <- (lo + hi) %/% 2L
    r <- lbfgs(w, mask, mid)
    if (r$value <= target) { hi <- mid; best <- r } else lo <- mid
  }
  best$evaluations
}

# PyTorch's L-BFGS from the weights w (torch_lbfgs_from.py, in the tuned peer's environment:
# serial OpenBLAS when installed, glibc malloc settings) on the cases as quillex stores them.
# Returns the key=value fields and the objective of every closure call, or NULL.
torch_from <- function(cs, net, w, decay, iters, threads = 1L) {
  csv <- file.path(scratch, sprintf("float_n%d_p%d.csv", cs$n, cs$p))
  if (!file.exists(csv))
    utils::write.csv(data.frame(stats::setNames(data.frame(cs$x), paste0("x", seq_len(cs$p))),
                                time = cs$time, status = cs$status), csv,
                     row.names = FALSE, quote = FALSE)
  wfile <- tempfile(fileext = ".txt")
  writeLines(format(w, digits = 17), wfile)
  ob <- suppressWarnings(system2("dpkg", c("-L", "libopenblas0-pthread"), stdout = TRUE,
                                 stderr = FALSE))
  ob <- dirname(grep("/libblas\\.so\\.3$", ob, value = TRUE))
  env <- c("GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=4294967296",
           if (length(ob)) paste0("LD_LIBRARY_PATH=", ob[1]))
  out <- suppressWarnings(system2("/usr/bin/python3",
                                  c(file.path(bench_dir, "torch_lbfgs_from.py"), csv, wfile,
                                    "--hidden", net$H, "--decay", decay, "--fit", iters,
                                    "--threads", threads),
                                  stdout = TRUE, stderr = FALSE, env = env))
  line <- grep("^peer=torch_from", out, value = TRUE)
  trace <- grep("^trace=", out, value = TRUE)
  if (length(line) != 1L || length(trace) != 1L) return(NULL)
  kv <- strsplit(strsplit(line, " ")[[1]], "=")
  fields <- setNames(lapply(kv, function(p) suppressWarnings(as.numeric(p[2]))),
                     vapply(kv, `[`, "", 1))
  fields$trace <- as.numeric(strsplit(sub("^trace=", "", trace), ",")[[1]])
  fields
}

# ---- Cox networks: lbfgs against phdoit from the same start --------------------------------
cells <- pick(list(c(1e4, 8), c(1e4, 32), c(1e5, 8), c(1e5, 32)), list(c(2e3, 8), c(2e3, 32)))
ph_rows <- list()
torch_rows <- list()
same_rows <- list()
for (cell in cells) {
  n <- cell[1]; H <- cell[2]
  say("minimiser: Cox network n = %d, H = %d", as.integer(n), H)
  pr <- cox_problem(n, H)
  data <- pr$data; cs <- pr$cs; net <- pr$net; w <- pr$w
  ph_net(net, decay)
  mask <- ph_mask(net)
  t0 <- now()
  lines <- capture.output(old <- phdoit(cs, net, w, iters, trace = TRUE))
  t_old <- now() - t0
  ph_train(cs)
  t0 <- now()
  new <- lbfgs(w, mask, iters)
  t_new <- now() - t0
  m10 <- lbfgs(w, mask, iters, 10L)
  ph_rows[[length(ph_rows) + 1L]] <- data.frame(
    N = format(n, big.mark = ",", scientific = FALSE), H = H, W = net$W,
    `bfgs s` = fmt_sec(t_old), `bfgs iters` = trace_iters(lines),
    `bfgs objective` = sprintf("%.4f", old$value),
    `lbfgs s` = fmt_sec(t_new), `lbfgs iters/evals` = sprintf("%d/%d", new$iterations,
                                                              new$evaluations),
    `lbfgs objective` = sprintf("%.4f", new$value), `lbfgs/bfgs s` = ratio(t_new, t_old),
    `m = 10 iters/evals` = sprintf("%d/%d", m10$iterations, m10$evaluations),
    `m = 10 objective` = sprintf("%.4f", m10$value),
    `evals to bfgs's objective` = fmt(evals_to_reach(w, mask, iters, old$value)),
    check.names = FALSE)
  if (!is.na(data$csv)) {
    peer <- torch_peer(data$csv, "--hidden", H, "--skip", "--decay", decay, "--dtype",
                       "float64", "--threads", 1L, "--fit", iters)
    if (!is.null(peer))
      torch_rows[[length(torch_rows) + 1L]] <- data.frame(
        N = format(n, big.mark = ",", scientific = FALSE), H = H,
        `torch s (1T)` = fmt_sec(peer$sec), `torch iters/evals` = sprintf("%d/%d", peer$iters,
                                                                          peer$fevals),
        `torch objective` = sprintf("%.4f", peer$objective),
        `lbfgs s` = fmt_sec(t_new), `lbfgs/torch s` = ratio(t_new, peer$sec),
        `lbfgs evals` = new$evaluations, `lbfgs objective` = sprintf("%.4f", new$value),
        `lbfgs evals to torch's objective` = fmt(evals_to_reach(w, mask, iters,
                                                                peer$objective)),
        check.names = FALSE)
  }
  same <- torch_from(cs, net, w, decay, iters)
  if (!is.null(same)) {
    reach <- which(same$trace <= new$value)
    same_rows[[length(same_rows) + 1L]] <- data.frame(
      N = format(n, big.mark = ",", scientific = FALSE), H = H,
      `start objective rel. diff` = fmt_rel(rel_diff(phtfunc(w)$value, same$trace[1])),
      `torch s (1T)` = fmt_sec(same$sec),
      `torch iters/evals` = sprintf("%d/%d", same$iters, same$fevals),
      `torch objective` = sprintf("%.4f", same$objective),
      `lbfgs s` = fmt_sec(t_new), `lbfgs/torch s` = ratio(t_new, same$sec),
      `lbfgs evals` = new$evaluations, `lbfgs objective` = sprintf("%.4f", new$value),
      `lbfgs evals to torch's objective` = fmt(evals_to_reach(w, mask, iters, same$objective)),
      `torch evals to lbfgs's objective` = if (length(reach)) reach[1] else "-",
      check.names = FALSE)
  }
  unset("unset_phtrain", "unset_phtnet")
}

print_table(sprintf("Cox-network fit, at most %d iterations: qx_minimise (L-BFGS, m = %d) against phdoit (BFGS), same start",
                    iters, memory),
            do.call(rbind, ph_rows),
            c("One run each from the same uniform +-1/sqrt(fan-in) weights, decay 0.01, p = 10.",
              "bfgs iters from the trace (>= k: converged after its last periodic line k); the .C",
              "minimiser reports no evaluation count (each pass costs 1 gradient and 1-6 values).",
              "lbfgs evals: calls of value and gradient together. m = 10: the same with a history",
              "of 10 pairs. evals to bfgs's objective: evaluations lbfgs needs to reach phdoit's",
              "final objective (- if it does not within the limit; the two may end in different",
              "local minima)."))

if (length(torch_rows))
  print_table(sprintf("Cox-network fit, at most %d iterations: qx_minimise against PyTorch L-BFGS (strong Wolfe, history 100)",
                      iters),
              do.call(rbind, torch_rows),
              c("torch starts from its own initialisation (the peer script takes no starting",
                "weights), quillex from the weights of the table above, so the objectives reached",
                "differ by where each started as well as by the minimiser. torch on one thread;",
                "its evals are closure calls (value and gradient). lbfgs evals to torch's",
                "objective: evaluations quillex needs to reach the peer's final objective (- if",
                "it does not)."))

if (length(same_rows))
  print_table(sprintf("Cox-network fit, at most %d iterations: qx_minimise against PyTorch L-BFGS from the same start",
                      iters),
              do.call(rbind, same_rows),
              c("torch_lbfgs_from.py: the peer's model, objective and optimiser settings",
                "(strong Wolfe, history 100) started from quillex's weights, on the covariates",
                "rounded to single precision as quillex stores them, one thread, the tuned peer's",
                "environment. start objective rel. diff: quillex's objective at the start against",
                "torch's first closure value. evals to the other's objective: evaluations (closure",
                "calls for torch, trial points included) until the objective first reaches the",
                "other's final one (- if never)."))

# ---- Cox networks on several threads: lbfgs against PyTorch from the same start ------------
# quillex runs with a schedule of one case per tie group (the stored-order objective that the
# peer minimises, on the scheduled sweeps the R interface uses, which run on the threads); its
# evaluations do not depend on the number of threads, so the evaluations it needs to reach the
# peer's objective are counted once, on the most threads.
fit_threads <- unique(c(1L, min(8L, all_threads)))
thread_cells <- pick(list(c(1e5, 32), c(1e6, 32)), list(c(2e3, 32)))
thread_rows <- list()
for (cell in thread_cells) {
  n <- cell[1]; H <- cell[2]
  pr <- cox_problem(n, H)
  data <- pr$data; cs <- pr$cs; net <- pr$net; w <- pr$w
  mask <- ph_mask(net)
  ph_net(net, decay)
  ph_train(cs)
  ph_stored_order_schedule(cs$n)
  runs <- lapply(fit_threads, function(k) {
    say("minimiser: Cox network n = %d, H = %d, %d threads", as.integer(n), H, k)
    set_threads(k)
    t0 <- now()
    fit <- lbfgs(w, mask, iters)
    list(fit = fit, sec = now() - t0,
         torch = torch_from(cs, net, w, decay, iters, k))
  })
  # up to 1.5 times the peer's evaluations, the target (at least one per iteration)
  reach <- runs[[length(runs)]]$torch
  reach <- if (!is.null(reach)) evals_to_reach(w, mask, ceiling(1.5 * reach$fevals),
                                               reach$objective)
  set_threads(1L)
  unset("unset_phtrain", "unset_phtnet")
  for (r in runs) {
    tr <- r$torch
    if (is.null(tr)) next
    first <- which(tr$trace <= r$fit$value)
    thread_rows[[length(thread_rows) + 1L]] <- data.frame(
      N = format(n, big.mark = ",", scientific = FALSE), H = H, threads = tr$threads,
      `torch s` = fmt_sec(tr$sec), `torch iters/evals` = sprintf("%d/%d", tr$iters, tr$fevals),
      `torch objective` = sprintf("%.4f", tr$objective),
      `lbfgs s` = fmt_sec(r$sec), `lbfgs/torch s` = ratio(r$sec, tr$sec),
      `lbfgs iters/evals` = sprintf("%d/%d", r$fit$iterations, r$fit$evaluations),
      `lbfgs objective` = sprintf("%.4f", r$fit$value),
      `objective rel. to torch` = fmt_rel(rel_diff(r$fit$value, tr$objective)),
      `lbfgs evals to torch's objective` = fmt(reach),
      `/ torch evals` = ratio(reach, tr$fevals),
      `torch evals to lbfgs's objective` = if (length(first)) first[1] else "-",
      check.names = FALSE)
  }
}
if (length(thread_rows))
  print_table(sprintf("Cox-network fit, %d iterations, on 1 and on %d threads: qx_minimise against PyTorch L-BFGS from the same start",
                      iters, max(fit_threads)),
              do.call(rbind, thread_rows),
              c("As the table above (same start, the peer's objective, decay 0.01, p = 10), with",
                "quillex on a schedule of one case per group and both on the same number of",
                "threads (quillex: qx_set_threads; torch: torch.set_num_threads). Targets: lbfgs/torch",
                "s <= 0.5 on each number of threads; objective rel. to torch <= 1e-3; lbfgs evals to",
                "torch's objective / torch evals <= 1.5 (counted on the most threads, the same on",
                "any number, with up to 1.5 times torch's evaluations as iterations; - if not",
                "reached within them).",
                blocks_note(bench_data(max(vapply(thread_cells, `[`, 0, 1))))))

# ---- parametric models: lbfgs against tolkdovm from the same start -------------------------
param_rows <- list()
param_cells <- pick(list(c(1e4, 0, 4), c(1e4, 8, 4), c(1e4, 8, 3), c(1e5, 8, 4)),
                    list(c(2e3, 0, 4), c(2e3, 8, 4)))
for (cell in param_cells) {
  n <- cell[1]; H <- cell[2]; dist <- cell[3]
  say("minimiser: parametric n = %d, H = %d, type %d", as.integer(n), H, dist)
  d <- bench_data(n)$frame
  x <- scale(as.matrix(d[, grep("^x", names(d))]))
  net <- one_layer(ncol(x), H)
  core("set_tolknet", net$sizes, net$conn_start, net$conn_source, rep(decay, net$W),
       as.integer(net$first_output), 0L, 0L, 0L, as.integer(dist), as.single(0), 0L,
       as.single(1))
  core("set_tolktrain", as.integer(n), as.single(c(x, d$status)), as.single(rep(1, n)),
       as.single(d$time))
  w <- c(start_weights(net), 0)
  P <- length(w)
  mask <- rep(1L, P)
  t0 <- now()
  lines <- capture.output(old <- core("tolkdovm", as.integer(P), w, double(1), iters, 1L, mask))
  t_old <- now() - t0
  t0 <- now()
  new <- lbfgs(w, mask, iters)
  t_new <- now() - t0
  param_rows[[length(param_rows) + 1L]] <- data.frame(
    N = format(n, big.mark = ",", scientific = FALSE), H = H,
    dist = c("", "", "lognormal", "weibull")[dist], W = P,
    `bfgs s` = fmt_sec(t_old), `bfgs iters` = trace_iters(lines),
    `bfgs objective` = sprintf("%.4f", old[[3]]),
    `lbfgs s` = fmt_sec(t_new), `lbfgs iters/evals` = sprintf("%d/%d", new$iterations,
                                                              new$evaluations),
    `lbfgs objective` = sprintf("%.4f", new$value), `lbfgs/bfgs s` = ratio(t_new, t_old),
    check.names = FALSE)
  unset("unset_tolktrain", "unset_tolknet")
}
print_table(sprintf("Parametric fit, at most %d iterations: qx_minimise against tolkdovm, same start",
                    iters),
            do.call(rbind, param_rows),
            c("Standardised covariates of the peers' data, decay 0.01 on the weights, theta from 0.",
              "Columns as in the first table."))

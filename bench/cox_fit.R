# cox_fit.R - a whole Cox-network fit to a fixed iteration count: phdoit (BFGS, at most ITERS
# iterations) beside the PyTorch peer's full-batch LBFGS (cox_torch_tuned.sh --fit ITERS), p = 10,
# H hidden units with direct connections, decay 0.01, one thread and all threads for torch.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

cells <- pick(list(c(1e4, 8), c(1e4, 32), c(1e5, 8)), list(c(2e3, 8), c(2e3, 32)))
iters <- pick(200L, 50L)
threads <- unique(c(1L, all_threads))
decay <- 0.01

rows <- lapply(cells, function(cell) {
  n <- cell[1]; H <- cell[2]
  say("cox_fit: n = %d, H = %d, %d iterations", as.integer(n), H, iters)
  pr <- cox_problem(n, H)
  data <- pr$data; cs <- pr$cs; net <- pr$net; w <- pr$w
  ph_net(net, decay)
  fit <- NULL
  t0 <- now()
  lines <- capture.output(fit <- phdoit(cs, net, w, iters, trace = TRUE))
  t_qx <- now() - t0
  unset("unset_phtrain", "unset_phtnet")
  peer <- lapply(threads, function(k)
    torch_peer(data$csv, "--hidden", H, "--skip", "--decay", decay, "--dtype", "float64",
               "--threads", k, "--fit", iters))
  row <- data.frame(N = format(n, big.mark = ",", scientific = FALSE), H = H, W = net$W,
                    `quillex s` = fmt_sec(t_qx), `qx iters` = trace_iters(lines, ", converged"),
                    `qx objective` = sprintf("%.3f", fit$value), check.names = FALSE)
  for (k in seq_along(threads)) {
    p <- peer[[k]]
    sec <- if (is.null(p)) NA else p$sec
    row[[sprintf("torch %dT s", threads[k])]] <- fmt_sec(sec)
    row[[sprintf("qx/%dT", threads[k])]] <- ratio(t_qx, sec)
  }
  p <- peer[[1]]
  row[["torch iters/evals"]] <- if (is.null(p)) "-" else sprintf("%d/%d", p$iters, p$fevals)
  row[["torch objective"]] <- if (is.null(p)) "-" else sprintf("%.3f", p$objective)
  row[["rel. diff"]] <- if (is.null(p)) "-" else fmt_rel(rel_diff(fit$value, p$objective))
  row
})

print_table(sprintf("Cox-network fit, %d iterations: phdoit (BFGS) against PyTorch LBFGS (--fit)",
                    iters),
            do.call(rbind, rows),
            c("One run each; quillex starts from uniform +-1/sqrt(fan-in) weights, torch from its",
              "own initialisation, so the objectives (penalised negative log partial likelihood)",
              "reached after the same iteration count differ by where each started. qx iters from",
              "the trace (for a converged fit, its last multiple of ten); torch iterations /",
              "objective evaluations of its 1-thread run. rel. diff = (quillex - torch objective) /",
              "torch objective."))

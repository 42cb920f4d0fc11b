# cox_eval.R - one evaluation of the Cox-network objective and its gradient (phtfunc) beside
# the PyTorch peer's evaluation (cox_torch_tuned.sh --evals), float64, one thread and all
# threads, for p = 10 inputs, H hidden units with direct connections, decay 0.01.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

sizes <- pick(c(1e4, 1e5), c(1e3, 1e4))
hidden <- c(8, 32)
evals <- pick(20L, 5L)
threads <- unique(c(1L, all_threads))
decay <- 0.01

rows <- list()
for (n in sizes) {
  data <- bench_data(n)
  cs <- cox_cases(data)
  for (H in hidden) {
    say("cox_eval: n = %d, H = %d", as.integer(n), H)
    net <- one_layer(cs$p, H)
    ph_net(net, decay)
    ph_train(cs)
    w <- start_weights(net)
    t_qx <- time_calls(function() phtfunc(w), evals)
    value <- phtfunc(w)$value
    unset("unset_phtrain", "unset_phtnet")
    # the same objective in plain R: minus the log partial likelihood plus the decay
    ref <- -log_pl(network_eta(net, w, cs$x), cs$status) + sum(as_float(decay) * w^2)
    peer <- lapply(threads, function(k)
      torch_peer(data$csv, "--hidden", H, "--skip", "--decay", decay, "--dtype", "float64",
                 "--threads", k, "--evals", evals))
    sec <- vapply(peer, function(p) if (is.null(p)) NA_real_ else p$sec_per_eval, 0)
    if (!is.null(peer[[1]]) && peer[[1]]$nparam != net$W)
      stop("the peer's network has ", peer[[1]]$nparam, " parameters, quillex's ", net$W)
    row <- data.frame(N = format(n, big.mark = ",", scientific = FALSE), H = H, W = net$W,
                      `quillex ms` = fmt(1e3 * median(t_qx)), check.names = FALSE)
    for (k in seq_along(threads)) {
      row[[sprintf("torch %dT ms", threads[k])]] <- fmt(1e3 * sec[k])
      row[[sprintf("qx/%dT", threads[k])]] <- ratio(median(t_qx), sec[k])
    }
    row[["value rel. err"]] <- fmt_rel(abs(rel_diff(value, ref)))
    rows[[length(rows) + 1]] <- row
  }
}

print_table("Cox-network objective + gradient: phtfunc against PyTorch (--evals)",
            do.call(rbind, rows),
            c(sprintf("Medians of %d evaluations each at the starting weights; torch in float64", evals),
              "with 1 thread and with all threads (kT). W = number of weights, the same in both.",
              "value rel. err: quillex's objective against the same objective computed in R."))

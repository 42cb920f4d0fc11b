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

# ---- the R interface's sweeps on several threads ------------------------------------------
# Value + gradient (phtfunc) on the scheduled sweeps that qx_ph runs (here a schedule of one
# case per tie group: the stored-order objective), on 1 thread and on 8; p = 50, H = 128 has
# gradient sums beyond the first-level cache, summed in tiles of cases.
eval_threads <- unique(c(1L, min(8L, all_threads)))
thread_cells <- pick(list(c(1e5, 10, 32), c(1e6, 10, 32), c(1e4, 50, 128)),
                     list(c(1e4, 10, 32), c(2e3, 10, 128)))
thread_evals <- pick(15L, 5L)

# The table row `cols` (a list of leading cells) with the medians of `reps` calls of
# phtfunc(w) on each count of eval_threads, the ratio of the last to the first, and whether
# value and gradient are the same to the last bit on every count; `what` names the cell in
# the progress lines.
thread_row <- function(w, reps, cols, what) {
  sec <- vapply(eval_threads, function(k) {
    say("cox_eval: %s, %d threads", what, k)
    set_threads(k)
    median(time_calls(function() phtfunc(w), reps))
  }, 0)
  same <- vapply(eval_threads, function(k) {
    set_threads(k)
    identical(phtfunc(w), { set_threads(1L); phtfunc(w) })
  }, TRUE)
  set_threads(1L)
  row <- data.frame(cols, check.names = FALSE)
  for (k in seq_along(eval_threads))
    row[[sprintf("%dT ms", eval_threads[k])]] <- fmt(1e3 * sec[k])
  row[[sprintf("%dT / 1T", max(eval_threads))]] <- ratio(sec[length(sec)], sec[1])
  row[["same on every count"]] <- all(same)
  row
}

rows <- list()
for (cell in thread_cells) {
  n <- cell[1]
  data <- bench_data(n, p = cell[2])
  cs <- cox_cases(data)
  net <- one_layer(cs$p, cell[3])
  ph_net(net, decay)
  ph_train(cs)
  ph_stored_order_schedule(cs$n)
  w <- start_weights(net)
  row <- thread_row(w, thread_evals,
                    list(N = format(n, big.mark = ",", scientific = FALSE), p = cs$p, H = net$H,
                         W = net$W), sprintf("scheduled, n = %d", as.integer(n)))
  unset("unset_phtrain", "unset_phtnet")
  rows[[length(rows) + 1]] <- row
}
print_table("Cox-network objective + gradient on several threads: the scheduled sweeps",
            do.call(rbind, rows),
            c(sprintf("Medians of %d phtfunc calls at the starting weights, with a schedule of one case per",
                      thread_evals),
              "tie group attached (as qx_ph attaches its schedule), settings.threads = k. Target:",
              sprintf("%dT / 1T <= 0.2 at N = 1e6. same on every count: value and gradient identical",
                      max(eval_threads)),
              "to the last bit to those on 1 thread.",
              blocks_note(bench_data(1e6))))

# ---- the time-varying kind on several threads ---------------------------------------------
# Value + gradient of the time-varying kind (the covariates and a time input, T = 50 points
# on a log-even grid over the observed times), with a schedule of one case per tie group, on 1
# thread and on 8.
tv_cells <- pick(list(c(1e5, 50)), list(c(1e4, 20)))
rows <- list()
for (cell in tv_cells) {
  n <- cell[1]; T <- as.integer(cell[2])
  cs <- cox_cases(bench_data(n))
  grid <- exp(seq(log(min(cs$time)), log(max(cs$time)), length.out = T))
  net <- one_layer(cs$p + 1L, 32L)
  ph_net(net, decay)
  core("set_phttrain", as.integer(cs$n), as.single(cbind(cs$x, 0)), cs$status, T,
       as.integer(findInterval(cs$time, grid) - 1L), as.single(seq(-2, 2, length.out = T)))
  ph_stored_order_schedule(cs$n)
  w <- start_weights(net)
  row <- thread_row(w, 5L, list(N = format(n, big.mark = ",", scientific = FALSE), T = T,
                                H = 32L, W = net$W),
                    sprintf("time-varying, n = %d, T = %d", as.integer(n), T))
  unset("unset_phttrain", "unset_phtnet")
  rows[[length(rows) + 1]] <- row
}
print_table("Time-varying network: objective + gradient on several threads",
            do.call(rbind, rows),
            c("Medians of 5 phtfunc calls at the starting weights, p = 10 and the time input,",
              "a schedule of one case per tie group; the network's pass, the slots' shifts and",
              "the gradient's sweep run on the threads, the risk-set sums on one."))

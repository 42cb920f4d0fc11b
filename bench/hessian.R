# hessian.R - the exact Hessians beside a Hessian from forward differences of the gradient
# (W + 1 gradient evaluations): phtfunc2 on the Cox network and tolknnHessian on a Weibull
# network, p = 10 inputs, H hidden units with direct connections, decay 0.01; the Cox
# network's also beside the time of W gradient evaluations (its target: no more than that).
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

n <- pick(1e4, 2e3)
hidden <- pick(c(8L, 32L), 8L)
reps <- pick(3L, 2L)
decay <- 0.01

# Forward differences of the gradient g at w: column k is (g(w + h e_k) - g(w)) / h, with h
# scaled by max(1, |w_k|); returned symmetrised.
difference_hessian <- function(g, w, h = 1e-6) {
  g0 <- g(w)
  D <- vapply(seq_along(w), function(k) {
    e <- h * max(1, abs(w[k]))
    wk <- w; wk[k] <- wk[k] + e
    (g(wk) - g0) / e
  }, numeric(length(w)))
  (D + t(D)) / 2
}

# largest entry difference relative to the largest entry of the exact matrix
agreement <- function(exact, approx) max(abs(exact - approx)) / max(abs(exact))

cox_n <- pick(c(1e4, 1e5), 2e3)
rows <- list()
for (n_cox in cox_n) for (H in hidden) {
  cases <- cox_cases(bench_data(n_cox))
  say("hessian: phtfunc2, n = %d, H = %d", as.integer(n_cox), H)
  net <- one_layer(cases$p, H)
  ph_net(net, decay)
  ph_train(cases)
  w <- start_weights(net)
  W <- net$W
  out <- NULL
  t_exact <- time_calls(function() out <<- core("phtfunc2", as.double(w), double(W * W))[[2]],
                        reps, warm = FALSE)
  L <- matrix(out, W, W)            # entries m >= k of row k: the lower triangle, column-major
  exact <- L + t(L) - diag(diag(L))
  t_gradient <- median(time_calls(function() phtfunc(w), 5))
  t0 <- now()
  approx <- difference_hessian(function(p) phtfunc(p)$gradient, w)
  t_diff <- now() - t0
  unset("unset_phtrain", "unset_phtnet")
  rows[[length(rows) + 1]] <- data.frame(
    entry = "phtfunc2 (Cox network)", N = format(as.integer(n_cox), big.mark = ","), H = H, params = W,
    `exact s` = fmt_sec(median(t_exact)), `differences s` = fmt_sec(t_diff),
    `exact/differences` = ratio(median(t_exact), t_diff),
    `W gradients s` = fmt_sec(W * t_gradient),
    `exact/W gradients` = ratio(median(t_exact), W * t_gradient),
    agreement = fmt_rel(agreement(exact, approx)), check.names = FALSE)
}

d <- bench_data(n)$frame
x <- as_float(as.matrix(d[grep("^x", names(d))]))
time <- as_float(d$time)
for (H in hidden) {
  say("hessian: tolknnHessian, n = %d, H = %d", as.integer(n), H)
  net <- one_layer(ncol(x), H)
  core("set_tolknet", net$sizes, net$conn_start, net$conn_source, rep(decay, net$W),
       as.integer(net$first_output), 0L, 0L, 0L, 4L, as.single(0), 0L, as.single(1))
  core("set_tolktrain", as.integer(n), as.single(c(x, d$status)), as.single(rep(1, n)),
       as.single(time))
  p <- c(start_weights(net), 0.2)
  P <- length(p)
  p[net$output_bias] <- -mean(log(time))
  gradient <- function(q) core("tolkdfunc", as.double(q), double(P), double(1))[[2]]
  invisible(gradient(p))            # the Hessian takes theta from the last evaluation
  out <- NULL
  t_exact <- time_calls(function()
    out <<- core("tolknnHessian", as.double(p[seq_len(net$W)]), double(P * P))[[2]],
    reps, warm = FALSE)
  exact <- matrix(out, P, P)
  t0 <- now()
  approx <- difference_hessian(gradient, p)
  t_diff <- now() - t0
  unset("unset_tolktrain", "unset_tolknet")
  rows[[length(rows) + 1]] <- data.frame(
    entry = "tolknnHessian (Weibull network)", N = format(n, big.mark = ","), H = H, params = P,
    `exact s` = fmt_sec(median(t_exact)), `differences s` = fmt_sec(t_diff),
    `exact/differences` = ratio(median(t_exact), t_diff),
    `W gradients s` = "-", `exact/W gradients` = "-",
    agreement = fmt_rel(agreement(exact, approx)), check.names = FALSE)
}

print_table("Exact Hessians against differences of the gradient",
            do.call(rbind, rows),
            c(sprintf("exact s: median of %d calls; differences s: one Hessian from W + 1", reps),
              "gradient evaluations (phtfunc, which also forms the value, or tolkdfunc), forward",
              "steps of 1e-6 * max(1, |w|). agreement = largest entry difference / largest exact",
              "entry. W gradients s: W times the median of 5 gradient evaluations (phtfunc),",
              "one thread."))

# baseline_hazard.R - what the cumulative baseline hazard adds to a fit: phdoit on the linear
# Cox model with and without it (p = 10), and the hazard checked against the Breslow sums
# computed in R from the fitted weights.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

sizes <- pick(c(1e5, 1e6), c(1e4, 1e5))
reps_of <- function(n) if (n >= 1e6) 2L else pick(3L, 2L)

notes <- character(0)
rows <- lapply(sizes, function(n) {
  say("baseline_hazard: n = %d", as.integer(n))
  data <- bench_data(n)
  notes <<- c(notes, blocks_note(data))
  cs <- cox_cases(data)
  net <- one_layer(cs$p, 0)
  ph_net(net, 0)
  reps <- reps_of(n)
  w0 <- rep(0, net$W)
  fit <- NULL
  # alternate the two variants so that drifts of the machine hit both alike
  t_without <- t_with <- numeric(reps)
  for (r in seq_len(reps)) {
    t0 <- now(); phdoit(cs, net, w0, 1000L, hazard = FALSE); t_without[r] <- now() - t0
    t0 <- now(); fit <- phdoit(cs, net, w0, 1000L, hazard = TRUE); t_with[r] <- now() - t0
  }
  unset("unset_phtrain", "unset_phtnet")
  # Breslow: hazard at case j = sum over events i >= j (latest first) of 1 / sum_{k <= i} exp(eta_k)
  eta <- network_eta(net, fit$weights, cs$x)
  ref <- rev(cumsum(rev(cs$status / cumsum(exp(eta)))))
  data.frame(N = format(n, big.mark = ",", scientific = FALSE), reps = reps,
             `fit s` = fmt_sec(median(t_without)), `fit + hazard s` = fmt_sec(median(t_with)),
             `added` = sprintf("%+.1f %%", 100 * (median(t_with) / median(t_without) - 1)),
             `hazard rel. err` = fmt_rel(max(ifelse(ref > 0, abs(fit$hazard - ref) / ref,
                                                    abs(fit$hazard)))),
             check.names = FALSE)
})

print_table("Baseline hazard: phdoit (hidden = 0) with and without it",
            do.call(rbind, rows),
            c("Medians over reps fits of each variant, run alternately; added = relative cost of the",
              "hazard. hazard rel. err: largest relative difference from the Breslow sums formed in R.",
              notes))

# kernel_ab.R - the kernels of cox_eval.R and minimiser.R timed under two or more builds of
# quillex back to back: each round runs every build once in a child process, in turn, so that
# the machine's load falls on all of them alike (each round starting at the next build); the
# table gives each build's median over the rounds and its ratio to the first build's.
# Kernels: phtfunc (value + gradient) in stored order and over a schedule, kinds 1 and 2, and
# the two minimisers (phdoit's BFGS, qx_minimise).
# Usage: Rscript bench/kernel_ab.R LIB_A LIB_B [...]   (ROUNDS, default 7)
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
libs <- commandArgs(TRUE)
rounds <- as.integer(Sys.getenv("ROUNDS", "7"))

# In a child: the median seconds of each kernel, written as name=seconds lines.
child <- function() {
  source(file.path(dirname(script), "common.R"))
  decay <- 0.01
  lbfgs <- function(w, mask, maxit) {
    .Call("qx_minimise", as.double(w), as.integer(mask), as.integer(maxit), 0L, 100L,
          1e-10, 1e-6, PACKAGE = "quillex")
  }
  out <- c()
  for (cell in list(c(1e4, 8), c(1e4, 32), c(1e5, 32))) {
    pr <- cox_problem(cell[1], cell[2])
    ph_net(pr$net, decay)
    ph_train(pr$cs)
    key <- sprintf("n=%d H=%d", as.integer(cell[1]), cell[2])
    out[paste("phtfunc stored", key)] <- median(time_calls(function() phtfunc(pr$w), 9L))
    ph_stored_order_schedule(pr$cs$n)
    out[paste("phtfunc scheduled", key)] <- median(time_calls(function() phtfunc(pr$w), 9L))
    unset("unset_phtrain")
    if (cell[1] == 1e4) {
      t0 <- now(); phdoit(pr$cs, pr$net, pr$w, 30L); out[paste("phdoit 30 it", key)] <- now() - t0
      mask <- ph_mask(pr$net)
      t0 <- now(); lbfgs(pr$w, mask, 30L); out[paste("qx_minimise 30 it", key)] <- now() - t0
      unset("unset_phtrain")
    }
    unset("unset_phtnet")
  }
  cs <- cox_cases(bench_data(1e4))
  T <- 20L
  grid <- exp(seq(log(min(cs$time)), log(max(cs$time)), length.out = T))
  net <- one_layer(cs$p + 1L, 32L)
  ph_net(net, decay)
  core("set_phttrain", as.integer(cs$n), as.single(cbind(cs$x, 0)), cs$status, T,
       as.integer(findInterval(cs$time, grid) - 1L), as.single(seq(-2, 2, length.out = T)))
  w <- start_weights(net)
  out["phtfunc time-varying stored n=10000 T=20"] <- median(time_calls(function() phtfunc(w), 7L))
  ph_stored_order_schedule(cs$n)
  out["phtfunc time-varying scheduled n=10000 T=20"] <-
    median(time_calls(function() phtfunc(w), 7L))
  unset("unset_phttrain", "unset_phtnet")
  cat(sprintf("%s=%.6f\n", names(out), out), sep = "")
}

if (nzchar(Sys.getenv("KERNEL_AB_CHILD"))) {
  child()
} else {
  if (length(libs) < 2L) stop("give two or more library folders, each holding a quillex build")
  times <- list()
  # each round starts at the next build, so that no build always runs first
  for (r in seq_len(rounds)) for (lib in libs[(seq_along(libs) + r - 2L) %% length(libs) + 1L]) {
    lines <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                     env = c(paste0("R_LIBS=", lib), "KERNEL_AB_CHILD=1"))
    kv <- strsplit(grep("=[0-9.]+$", lines, value = TRUE), "=(?=[0-9.]+$)", perl = TRUE)
    sec <- setNames(as.numeric(vapply(kv, `[`, "", 2)), vapply(kv, `[`, "", 1))
    times[[lib]] <- rbind(times[[lib]], sec)
  }
  med <- sapply(times, function(m) apply(m, 2, median))
  tab <- data.frame(kernel = rownames(med), check.names = FALSE)
  for (k in seq_along(libs)) {
    tab[[sprintf("%s ms", basename(libs[k]))]] <- sprintf("%.2f", 1e3 * med[, k])
    if (k > 1L) tab[[sprintf("%s / %s", basename(libs[k]), basename(libs[1]))]] <-
      sprintf("%.3f", med[, k] / med[, 1])
  }
  cat(sprintf("Medians of %d rounds, builds in turn; load average at the end: %s\n\n", rounds,
              readLines("/proc/loadavg")))
  print(tab, row.names = FALSE, right = FALSE)
}

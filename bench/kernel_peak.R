# kernel_peak.R - the Cox network's value + gradient (phtfunc) as a share of one core's peak:
# the peak from bench/peak_fma.cpp (a loop of independent fused multiply-adds at 256 and 512
# bits, compiled here), then one evaluation at N = 1e6, p = 10 and 50, H = 32 with direct
# connections, on one thread, in stored order and over a schedule, in each kernel build this
# processor runs (where the installed package lets the build be chosen).
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))

# ---- the peak ----------------------------------------------------------------------------
exe <- file.path(scratch, "peak_fma")
cxx <- trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"), stdout = TRUE))
cxx <- strsplit(cxx[length(cxx)], " +")[[1]]
status <- system2(cxx[1], c(cxx[-1], "-O2", file.path(bench_dir, "peak_fma.cpp"), "-o", exe))
if (status != 0) stop("peak_fma.cpp did not compile")
peak_lines <- system2(exe, stdout = TRUE)
peak <- vapply(grep("^width=", peak_lines, value = TRUE), function(l)
  as.numeric(sub(".*gfma=", "", l)), 0)
names(peak) <- sub("width=([0-9]+).*", "\\1", names(peak))
top <- max(peak)
print_table("One core's peak: independent fused multiply-adds on doubles (bench/peak_fma.cpp)",
            data.frame(`vector bits` = names(peak), `G FMA/s` = fmt(peak), check.names = FALSE),
            c("Best of 5 runs of 12 (256 bits) or 16 (512 bits) chains of a = a b + c, 1.2e9-1.6e9",
              "vector multiply-adds each; the share of peak below is against the widest."))

# ---- the kernel --------------------------------------------------------------------------
# Multiply-adds counted per case per evaluation (value + gradient) of n inputs, H hidden
# units and direct connections: forward, the hidden units' sums n H and the output's H + n;
# backward, the hidden weights' sums n H (the bias row adds, it does not multiply) and the
# direct weights' n. So 2 n H + H + 2 n; the logistic, the exponential, the per-unit terms
# c h and c h v (1 - h) and the risk-set sums are work besides, not counted.
fma_per_case <- function(n, H) 2 * n * H + H + 2 * n

builds <- if (is.loaded("qx_kernel_build")) .Call("qx_kernel_builds", PACKAGE = "quillex") else "default"
use_build <- function(b) if (b != "default") .Call("qx_kernel_build", b, PACKAGE = "quillex")

N <- pick(1e6, 1e5)
H <- 32L
evals <- pick(7L, 3L)
rows <- list()
for (p in c(10L, 50L)) {
  set.seed(p)
  x <- matrix(as_float(rnorm(N * p)), N, p)
  status <- rbinom(N, 1, 0.65)
  cs <- list(x = x, status = as.integer(status), n = N, p = p)
  net <- one_layer(p, H)
  w <- start_weights(net)
  ph_net(net, 0.01)
  ph_train(cs)
  set_threads(1L)
  fmas <- fma_per_case(p, H) * N
  for (sched in c(FALSE, TRUE)) {
    if (sched) ph_stored_order_schedule(N)
    for (b in builds) {
      say("kernel_peak: p = %d, %s, build %s", p, if (sched) "scheduled" else "stored", b)
      use_build(b)
      sec <- median(time_calls(function() phtfunc(w), evals))
      rows[[length(rows) + 1]] <- data.frame(
        p = p, H = H, sweep = if (sched) "scheduled" else "stored", build = b,
        `FMA / case` = fma_per_case(p, H), ms = fmt(1e3 * sec),
        `G FMA/s` = fmt(fmas / sec * 1e-9), `share of peak` = sprintf("%.1f %%", 100 * fmas / sec * 1e-9 / top),
        check.names = FALSE)
    }
  }
  if ("default" != builds[1]) use_build(builds[length(builds)])
  unset("unset_phtrain", "unset_phtnet")
}
print_table(sprintf("Cox-network value + gradient against the peak, N = %s, one thread",
                    format(N, big.mark = ",", scientific = FALSE)),
            do.call(rbind, rows),
            c(sprintf("Medians of %d phtfunc calls at the starting weights, decay 0.01, standard-normal", evals),
              "inputs; FMA / case = 2 n H + H + 2 n (forward and backward multiply-adds of the weights).",
              sprintf("Share of peak against %s G FMA/s (%s bits). Target at p = 50: >= 20 %%.",
                      fmt(top), names(peak)[which.max(peak)]),
              "build: the widest kernel build allowed (default: the package chooses)."))

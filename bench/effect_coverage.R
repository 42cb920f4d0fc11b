# effect_coverage.R - how often the 95 % limits of qx_effect and qx_contrast cover the truth,
# by simulation: n = 1000 cases with log hazard f(x) = 0.8 sin(2 x1) + 0.5 x2^2 (x1 uniform
# on (-2, 2), x2 standard normal, about 30 % censored), a network of 4 hidden units fitted
# with its Hessian, and at 5 points each the partial-dependence difference f(a) - f(ref) of
# one input (averaged over the data; additive here, so the truth is the difference of the
# term) and the per-patient log hazard ratio f(x_a) - f(x_b). Reports each point's coverage,
# the mean over points and the worst, with the mean width. Not part of make bench; run from
# the checkout root:
#   R_LIBS=.lib Rscript bench/effect_coverage.R      (COVERAGE_REPS=100 for a shorter run)
suppressMessages({
  library(survival)
  library(quillex)
  library(parallel)
})
reps <- as.integer(Sys.getenv("COVERAGE_REPS", "500"))
decays <- as.numeric(strsplit(Sys.getenv("COVERAGE_DECAY", "0.05,0.2,0.5,2"), ",")[[1]])
cores <- 6L
n <- 1000
f_true <- function(x1, x2) 0.8 * sin(2 * x1) + 0.5 * x2^2

# partial-dependence points: term, value, reference
pd <- data.frame(term = c("x1", "x1", "x1", "x1", "x2"), at = c(-1.5, -0.5, 0.5, 1.5, 1.5),
                 ref = 0)
pd$truth <- ifelse(pd$term == "x1", f_true(pd$at, 0) - f_true(pd$ref, 0),
                   f_true(0, pd$at) - f_true(0, pd$ref))
# patient pairs: x_a against x_b
pairs_a <- data.frame(x1 = c(-1, 0.8, 1.5, -0.4, 0.2), x2 = c(0, 1, -1.2, 0.5, 2))
pairs_b <- data.frame(x1 = c(0, 0, -1.5, 0.4, 0.2), x2 = c(0, -1, 0, 0.5, 0))
pair_truth <- f_true(pairs_a$x1, pairs_a$x2) - f_true(pairs_b$x1, pairs_b$x2)

simulate <- function(seed) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n, -2, 2), x2 = rnorm(n))
  te <- rexp(n, 0.1 * exp(f_true(d$x1, d$x2)))
  tc <- runif(n, 0, 30)
  d$time <- pmin(te, tc)
  d$status <- as.integer(te <= tc)
  d
}

one <- function(seed, decay) {
  d <- simulate(seed)
  fit <- suppressWarnings(qx_ph(Surv(time, status) ~ x1 + x2, data = d, hidden = 4,
                                decay = decay, restarts = 3, seed = seed, hessian = TRUE))
  if (!fit$convergence$converged) return(NULL)
  e <- do.call(rbind, lapply(seq_len(nrow(pd)), function(k)
    qx_effect(fit, pd$term[k], at = pd$at[k], data = d,
              reference = setNames(list(pd$ref[k]), pd$term[k]))[c("fit", "lower", "upper")]))
  k <- qx_contrast(fit, pairs_a, pairs_b)[c("fit", "lower", "upper")]
  out <- rbind(e, k)
  out$truth <- c(pd$truth, pair_truth)
  out$point <- c(sprintf("PD %s = %+.1f vs 0", pd$term, pd$at),
                 sprintf("HR (%+.1f, %+.1f) vs (%+.1f, %+.1f)", pairs_a$x1, pairs_a$x2,
                         pairs_b$x1, pairs_b$x2))
  out$seed <- seed
  out$inert <- fit$hidden_share$inert
  out
}

started <- proc.time()[["elapsed"]]
cat(sprintf("effect coverage bench, %s, load average %s; %d replicates, n = %d, %d cores\n",
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
            paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " "),
            reps, n, cores))
cat("log hazard 0.8 sin(2 x1) + 0.5 x2^2; qx_ph hidden = 4, restarts = 3, hessian = TRUE\n")
for (decay in decays) {
  runs <- mclapply(seq_len(reps), one, decay = decay, mc.cores = cores)
  ok <- Filter(function(r) is.data.frame(r), runs)
  all <- do.call(rbind, ok)
  all$covered <- all$lower <= all$truth & all$truth <= all$upper
  by_point <- aggregate(cbind(coverage = covered, width = upper - lower,
                              bias = fit - truth) ~ point, data = all, FUN = mean)
  by_point <- by_point[match(unique(all$point), by_point$point), ]
  cat(sprintf("\ndecay %g: %d of %d replicates converged, %d of them the linear model (hidden_share)\n",
              decay, length(ok), reps, sum(vapply(ok, function(r) r$inert[1L], logical(1)))))
  print(format(by_point, digits = 3), row.names = FALSE)
  for (kind in c("PD", "HR")) {
    rows <- startsWith(by_point$point, kind)
    cat(sprintf("%s: mean coverage %.3f, worst point %.3f (nominal 0.95)\n",
                if (kind == "PD") "partial-dependence differences" else "per-patient log hazard ratios",
                mean(by_point$coverage[rows]), min(by_point$coverage[rows])))
  }
}
cat(sprintf("\n%.0f s\n", proc.time()[["elapsed"]] - started))

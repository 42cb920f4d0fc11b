# multistate_coverage.R - coverage of the delta-method 95% limits of a competing-risks
# network's cumulative incidences: two causes with constant baseline hazards, cause 1's log
# hazard non-linear in x1 (sin), cause 2's linear; each replicate fits a network (exact
# Hessian) to n = 1000 subjects and checks whether the limits of both causes' incidences at
# 3 times, for 3 covariate profiles, hold the true values, with the limits on the log scale
# (survfit's), plain, and log-log (of 1 - F). MS_REPS replicates (default 300) on MS_CORES
# processes (default 4); MS_HIDDEN and MS_DECAY set the network (default 2 hidden units,
# decay 0.01); MS_LINEAR=1 makes cause 1 linear in x1 too (the limits where the model holds);
# MS_RESTARTS the starts of each fit (default the fit's own); MS_ROBUST=0 the model-based
# variance (by default the fit is robust, as with id = ). Beside the coverage, each point's
# bias and mean standard error over the estimates' spread across the replicates, and the
# number of distinct minima whose mixture the fits' predictions are.
suppressPackageStartupMessages({ library(survival); library(quillex) })
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "multistate_sample.R"))
reps <- as.integer(Sys.getenv("MS_REPS", "300"))
cores <- as.integer(Sys.getenv("MS_CORES", "4"))
n <- 1000
times <- c(1, 3, 5)
profiles <- data.frame(x1 = c(-1.2, 0, 1), x2 = c(0, 1, 0))
hidden <- as.integer(Sys.getenv("MS_HIDDEN", "2"))
decay <- as.numeric(Sys.getenv("MS_DECAY", "0.01"))
linear <- Sys.getenv("MS_LINEAR") == "1"
restarts <- if (nzchar(Sys.getenv("MS_RESTARTS"))) as.integer(Sys.getenv("MS_RESTARTS"))
robust <- Sys.getenv("MS_ROBUST") != "0"
h1 <- function(x1, x2) 0.15 * exp(if (linear) 0.6 * x1 else sin(1.5 * x1))
h2 <- function(x1, x2) 0.10 * exp(0.3 * x1 + 0.5 * x2)
truth <- function(p, t, cause) {
  a <- h1(p$x1, p$x2); b <- h2(p$x1, p$x2)
  (if (cause == 1) a else b) / (a + b) * (1 - exp(-(a + b) * t))
}
one <- function(r) {
  d <- competing_sample(r, n, h1, h2)
  fit <- suppressWarnings(qx_ph(Surv(time, event) ~ x1 + x2, data = d, id = id, hidden = hidden,
                                decay = decay, seed = r, hessian = TRUE, maxit = 3000,
                                restarts = restarts, robust = robust))
  if (!isTRUE(fit$hessian_pd)) return(NULL)
  p <- predict(fit, profiles, type = "cif", times = times, se.fit = TRUE)
  z <- qnorm(0.975)
  out <- NULL
  parts <- NULL
  for (cause in 1:2) {
    est <- p$fit[, , cause]; se <- p$se.fit[, , cause]
    tv <- outer(seq_len(nrow(profiles)), seq_along(times),
                Vectorize(function(i, j) truth(profiles[i, ], times[j], cause)))
    inside <- function(lower, upper) as.vector(lower <= tv & tv <= upper)
    g <- log(-log(1 - est)); sg <- se / ((1 - est) * -log(1 - est))
    out <- rbind(out, cbind(log = inside(est * exp(-z * se / est), est * exp(z * se / est)),
                            plain = inside(est - z * se, est + z * se),
                            loglog = inside(1 - exp(-exp(g - z * sg)), 1 - exp(-exp(g + z * sg)))))
    parts <- rbind(parts, cbind(error = as.vector(est - tv), se = as.vector(se)))
  }
  list(inside = out, parts = parts, minima = max(1L, length(fit$minima$share)))
}
started <- Sys.time()
res <- parallel::mclapply(seq_len(reps), one, mc.cores = cores)
kept <- Filter(Negate(is.null), res)
cover <- Reduce(`+`, lapply(kept, `[[`, "inside")) / length(kept)
# where a shortfall comes from: the estimates' bias and spread over the replicates against
# the standard errors' mean
error <- sapply(kept, function(k) k$parts[, "error"])
se <- sapply(kept, function(k) k$parts[, "se"])
grid <- expand.grid(profile = seq_len(nrow(profiles)), time = times, cause = 1:2)
grid <- cbind(grid, round(cover, 3), bias_over_sd = round(rowMeans(error) / apply(error, 1L, sd), 2),
              se_over_sd = round(rowMeans(se) / apply(error, 1L, sd), 2))
cat(sprintf("competing-risks network (hidden %d, decay %g%s%s%s) coverage of 95%% limits: %d replicates kept of %d (Hessian positive definite), n = %d, %.0f s, load average %s\n",
            hidden, decay, if (linear) ", linear truth" else "",
            if (is.null(restarts)) "" else sprintf(", %d starts", restarts),
            if (robust) ", robust variance" else ", model-based variance", length(kept), reps, n, as.numeric(difftime(Sys.time(), started, units = "secs")),
            paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")))
print(grid, row.names = FALSE)
minima <- vapply(kept, `[[`, integer(1), "minima")
cat(sprintf("distinct minima per fit: mean %.2f, range %d-%d\n", mean(minima), min(minima), max(minima)))
for (scale in colnames(cover))
  cat(sprintf("limits on the %s scale: mean coverage %.3f, worst point %.3f\n", scale,
              mean(cover[, scale]), min(cover[, scale])))

# multistate_minima_rules.R - rules for the limits of a competing-risks network whose starts
# reach several minima, on the data of multistate_coverage.R: each replicate fits MS_STARTS
# (default 10) one-start networks (exact Hessian, robust variance) and keeps each start's
# objective, cumulative incidences and delta-method standard errors; the rules then combine
# the starts: the best start alone, the first alone, the equal-weight ensemble of all starts
# or of those within D of the best (averaged incidences; variance the mean of the starts'
# variances plus their spread), the best start with the spread of the starts within D added,
# and the mixture with shares exp(-(F_s - F_best)) ("shares", the rule qx_ph's fits use).
# Coverage of 95 % log-scale limits, mean and worst point, the mean standard error over the
# estimates' spread across replicates, and that spread. MS_REPS, MS_CORES, MS_HIDDEN,
# MS_DECAY as in multistate_coverage.R.
suppressPackageStartupMessages({ library(survival); library(quillex) })
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "multistate_sample.R"))
reps <- as.integer(Sys.getenv("MS_REPS", "300"))
cores <- as.integer(Sys.getenv("MS_CORES", "4"))
hidden <- as.integer(Sys.getenv("MS_HIDDEN", "2"))
decay <- as.numeric(Sys.getenv("MS_DECAY", "0.01"))
starts <- as.integer(Sys.getenv("MS_STARTS", "10"))
n <- 1000
times <- c(1, 3, 5)
profiles <- data.frame(x1 = c(-1.2, 0, 1), x2 = c(0, 1, 0))
h1 <- function(x1, x2) 0.15 * exp(sin(1.5 * x1))
h2 <- function(x1, x2) 0.10 * exp(0.3 * x1 + 0.5 * x2)
incidence <- function(cause) {
  a <- h1(profiles$x1, profiles$x2); b <- h2(profiles$x1, profiles$x2)
  own <- if (cause == 1) a else b
  outer(seq_along(a), times, function(i, t) own[i] / (a[i] + b[i]) * (1 - exp(-(a[i] + b[i]) * t)))
}
truth <- c(incidence(1), incidence(2))
one <- function(r) {
  d <- competing_sample(r, n, h1, h2)
  each <- lapply(seq_len(starts), function(s) {
    fit <- suppressWarnings(qx_ph(Surv(time, event) ~ x1 + x2, data = d, id = id,
                                  hidden = hidden, decay = decay, seed = r * 1000 + s,
                                  hessian = TRUE, maxit = 3000, restarts = 1))
    if (!isTRUE(fit$hessian_pd)) return(NULL)
    p <- predict(fit, profiles, type = "cif", times = times, se.fit = TRUE)
    list(value = fit$value, est = as.vector(p$fit), se = as.vector(p$se.fit))
  })
  each <- Filter(Negate(is.null), each)
  list(value = vapply(each, `[[`, numeric(1), "value"), est = sapply(each, `[[`, "est"),
       se = sapply(each, `[[`, "se"))
}
started <- Sys.time()
runs <- Filter(function(o) length(o$value) > 0L,
               parallel::mclapply(seq_len(reps), one, mc.cores = cores))
z <- qnorm(0.975)
mixture <- function(o, keep, share) {
  share <- share[keep] / sum(share[keep])
  est <- o$est[, keep, drop = FALSE]
  m <- drop(est %*% share)
  list(est = m, se = sqrt(drop((o$se[, keep, drop = FALSE]^2 + (est - m)^2) %*% share)))
}
best_plus <- function(o, keep) {
  b <- which.min(o$value)
  list(est = o$est[, b], se = sqrt(o$se[, b]^2 + rowMeans((o$est[, keep, drop = FALSE] - o$est[, b])^2)))
}
near <- function(o, D) o$value <= min(o$value) + D
rules <- list(
  best = function(o) { b <- which.min(o$value); list(est = o$est[, b], se = o$se[, b]) },
  first = function(o) list(est = o$est[, 1L], se = o$se[, 1L]),
  ensemble_all = function(o) mixture(o, rep(TRUE, length(o$value)), rep(1, length(o$value))),
  ensemble_within_1 = function(o) mixture(o, near(o, 1), rep(1, length(o$value))),
  ensemble_within_2 = function(o) mixture(o, near(o, 2), rep(1, length(o$value))),
  best_plus_spread_within_2 = function(o) best_plus(o, near(o, 2)),
  best_plus_spread_within_4 = function(o) best_plus(o, near(o, 4)),
  shares = function(o) mixture(o, near(o, 7), exp(-(o$value - min(o$value)))))
table <- t(sapply(rules, function(rule) {
  r <- lapply(runs, rule)
  inside <- sapply(r, function(a) a$est * exp(-z * a$se / a$est) <= truth &
                                  truth <= a$est * exp(z * a$se / a$est))
  error <- sapply(r, function(a) a$est - truth)
  se <- sapply(r, function(a) a$se)
  c(mean = mean(rowMeans(inside)), worst = min(rowMeans(inside)),
    se_over_sd = mean(rowMeans(se) / apply(error, 1L, sd)), sd = mean(apply(error, 1L, sd)))
}))
cat(sprintf("competing-risks network (hidden %d, decay %g), %d one-start fits per replicate, %d replicates, n = %d, %.0f s, load average %s\n",
            hidden, decay, starts, length(runs), n,
            as.numeric(difftime(Sys.time(), started, units = "secs")),
            paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")))
print(round(table, 3))

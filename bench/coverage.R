# coverage.R - how often the 95 % confidence limits of survfit curves cover the true S(t | x),
# by simulation: data drawn from a known model, fitted again and again, the limits (conf.type
# "log") read at a few (t, x). The linear Cox model (qx_ph, Efron's rule) and the Weibull
# (qx_surv) on data from a Weibull proportional-hazards model, which is both; a small network
# (qx_ph, 3 hidden units, decay 0.05) on data from a nonlinear log-risk. Then the cost of the
# standard errors of 1,000 new cases at 20 times beside the fit's Hessian. Not part of
# make bench (it measures calibration, not speed); run from the checkout root:
#   R_LIBS=.lib Rscript bench/coverage.R        (COVERAGE_REPS=200 for a shorter run)
suppressMessages({
  library(survival)
  library(quillex)
  library(parallel)
})
reps <- as.integer(Sys.getenv("COVERAGE_REPS", "1000"))
conf_type <- Sys.getenv("COVERAGE_TYPE", "log")
cores <- max(1L, min(12L, detectCores() - 2L))
n <- 200
shape <- 1.5        # Weibull baseline H0(t) = t^shape
points_x <- data.frame(x1 = c(-1, 0, 1), x2 = c(0, 1, 0))
points_t <- c(0.5, 1.2)

# The true log relative risk of each design: linear, or the nonlinear one of the network.
risk <- list(linear = function(d) 0.7 * d$x1 - 0.5 * d$x2,
             nonlinear = function(d) 1.2 * sin(1.5 * d$x1) + 0.6 * d$x1 * d$x2 - 0.3 * d$x2)

# n cases with H(t | x) = t^shape exp(f(x)), uniform censoring (about 30 %).
simulate <- function(f, seed) {
  set.seed(seed)
  d <- data.frame(x1 = rnorm(n), x2 = rbinom(n, 1, 0.5))
  event_time <- (-log(runif(n)) / exp(f(d)))^(1 / shape)
  censor <- runif(n, 0, 3)
  d$time <- pmin(event_time, censor)
  d$status <- as.integer(event_time <= censor)
  d
}

truth <- function(f) outer(exp(f(points_x)), points_t^shape, function(r, h) exp(-r * h))

# Whether the limits of each (x, t) cover the truth (a matrix of x by t), NA when the fit
# has none.
covered <- function(curves, true) {
  s <- summary(curves, times = points_t, extend = TRUE)
  lower <- matrix(s$lower, length(points_t))
  upper <- matrix(s$upper, length(points_t))
  t(lower <= t(true) & t(true) <= upper)
}

one <- function(seed, model) {
  f <- risk[[if (model == "network") "nonlinear" else "linear"]]
  d <- simulate(f, seed)
  fit <- suppressWarnings(switch(model,
    cox = qx_ph(Surv(time, status) ~ x1 + x2, data = d),
    weibull = qx_surv(Surv(time, status) ~ x1 + x2, data = d, dist = "weibull"),
    network = qx_ph(Surv(time, status) ~ x1 + x2, data = d, hidden = 3, decay = 0.05,
                    seed = seed, restarts = 2, hessian = TRUE)))
  if (!isTRUE(fit$convergence$converged)) return(NULL)
  c(covered(suppressWarnings(survfit(fit, newdata = points_x, conf.type = conf_type)),
            truth(f)))
}

labels <- outer(sprintf("x=(%g,%g)", points_x$x1, points_x$x2), sprintf("t=%g", points_t),
                paste)
report <- list()
for (model in c("cox", "weibull", "network")) {
  t0 <- proc.time()[["elapsed"]]
  runs <- mclapply(seq_len(reps), one, model = model, mc.cores = cores)
  runs <- do.call(rbind, Filter(Negate(is.null), runs))
  rate <- colMeans(runs, na.rm = TRUE)
  m <- nrow(runs)
  report[[model]] <- data.frame(model = model, point = c(labels), coverage = rate,
                                within_3se = abs(rate - 0.95) <= 3 * sqrt(0.95 * 0.05 / m),
                                replicates = m)
  cat(sprintf("%-8s %d converged replicates of %d, mean coverage %.3f, %.0f s\n", model, m,
              reps, mean(rate), proc.time()[["elapsed"]] - t0))
}
table <- do.call(rbind, report)
rownames(table) <- NULL
print(table, digits = 3)

# Cost: standard errors of 1,000 new cases at 20 times beside the Hessian of the fit, for a
# network of 6 inputs and 4 hidden units on 5,000 cases (the Hessian's time is that of the fit
# with hessian = TRUE less that without).
set.seed(2)
cost_data <- function(m) {
  x <- matrix(rnorm(m * 6), m, 6, dimnames = list(NULL, paste0("x", 1:6)))
  d <- as.data.frame(x)
  event_time <- (-log(runif(m)) / exp(sin(x[, 1]) + 0.5 * x[, 2] * x[, 3]))^(1 / shape)
  censor <- runif(m, 0, 3)
  d$time <- pmin(event_time, censor)
  d$status <- as.integer(event_time <= censor)
  d
}
big <- cost_data(5000)
new <- cost_data(1000)
times <- seq(0.1, 2, length.out = 20)
cost_formula <- Surv(time, status) ~ x1 + x2 + x3 + x4 + x5 + x6
hess <- system.time(net <- qx_ph(cost_formula, data = big, hidden = 4, decay = 0.05, seed = 1,
                                 hessian = TRUE))[["elapsed"]]
nohess <- system.time(qx_ph(cost_formula, data = big, hidden = 4, decay = 0.05,
                            seed = 1))[["elapsed"]]
se <- system.time(predict(net, new, type = "survival", times = times,
                          se.fit = TRUE))[["elapsed"]]
cat(sprintf("network (6 inputs, 4 hidden units) on %d cases: fit with Hessian %.2f s, without %.2f s (Hessian about %.2f s); standard errors of 1000 cases at 20 times %.2f s\n",
            nrow(big), hess, nohess, hess - nohess, se))

# The main job: event-time networks fitted to survival::lung through the core, beside survreg.
library(quillex)
core <- function(name, ...) .C(name, ..., PACKAGE = "quillex")

d <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
x <- scale(as.matrix(d[, c("age", "sex", "ph.ecog")]))
status <- d$status - 1

# connection lists: hidden units take bias + inputs; the output bias, hidden units, inputs
layout <- function(p, h) {
  starts <- rep(0L, p + 1); sources <- integer(0)
  for (j in seq_len(h)) { starts <- c(starts, length(sources)); sources <- c(sources, 0L, seq_len(p)) }
  starts <- c(starts, length(sources)); sources <- c(sources, 0L, p + seq_len(h), seq_len(p))
  list(starts = as.integer(c(starts, length(sources))), sources = as.integer(sources))
}

fit <- function(dist, h, seed = 1) {
  net <- layout(ncol(x), h)
  w <- length(net$sources)
  core("set_tolknet", as.integer(c(ncol(x), h, 1L)), net$starts, net$sources, rep(if (h) 0.01 else 0, w),
       as.integer(ncol(x) + h + 1), 0L, 0L, 0L, as.integer(dist), as.single(0), 0L, as.single(1))
  core("set_tolktrain", nrow(x), as.single(c(x, status)), as.single(rep(1, nrow(x))),
       as.single(d$time))
  set.seed(seed)
  start <- c(runif(w, -0.1, 0.1), 0)
  start[h + 1 + h * (ncol(x) + 1)] <- -mean(log(d$time))     # output bias: the marginal scale
  r <- core("tolkdovm", length(start), start, double(1), 500L, 0L, rep(1L, length(start)))
  core("unset_tolktrain"); core("unset_tolknet")
  -r[[3]] - if (dist == 3) sum(status) * log(sqrt(2 * pi)) else 0
}

cat("Event-time networks on survival::lung (n =", nrow(x), ", covariates age, sex, ph.ecog)\n\n")
cat(sprintf("%-10s %14s %16s %16s\n", "", "survreg", "network, H = 0", "network, H = 3"))
for (dist in c(weibull = 4, lognormal = 3)) {
  name <- names(which(c(weibull = 4, lognormal = 3) == dist))
  ref <- survival::survreg(survival::Surv(d$time, status) ~ x, dist = name)
  cat(sprintf("%-10s %14.4f %16.4f %16.4f\n", name, ref$loglik[2], fit(dist, 0), fit(dist, 3)))
}
cat("\nlog-likelihoods; the H = 3 network adds decay 0.01 and is penalised towards zero.\n")

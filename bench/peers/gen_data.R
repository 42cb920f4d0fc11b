# gen_data.R - the benches' synthetic right-censored data: P standard-normal covariates, a
# non-linear true log hazard in x1..x6, exponential event times and exponential censoring
# with an expected censored share of 0.35. Columns x1..xP, time, status; no tied times (a seed
# that gives one is refused). The same N, P and SEED give the same file.
# Usage: Rscript gen_data.R N P SEED OUT.csv
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 4L) stop("usage: Rscript gen_data.R N P SEED OUT.csv")
n <- as.integer(args[1]); p <- as.integer(args[2]); seed <- as.integer(args[3])
set.seed(seed)
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
covariate <- function(k) x[, (k - 1L) %% p + 1L]   # recycled when P < 6

# log hazard: saturating terms, an interaction and a linear term
eta <- 1.5 * tanh(2 * covariate(1)) + 0.8 * covariate(2) * covariate(3) -
  tanh(covariate(4) + covariate(5)) + 0.4 * covariate(6)
event_time <- rexp(n, 0.1 * exp(eta))
# censoring rate r with mean(r / (r + exp(eta))) = 0.35, the expected censored share
rate <- uniroot(function(r) mean(r / (r + exp(eta))) - 0.35, c(1e-6, 1e6))$root
censor_time <- rexp(n, 0.1 * rate)
time <- signif(pmin(event_time, censor_time), 15)   # the digits write.csv keeps
status <- as.integer(event_time <= censor_time)
if (anyDuplicated(time)) stop("tied times; try another SEED")
write.csv(data.frame(x, time = time, status = status), args[4], row.names = FALSE, quote = FALSE)
cat(sprintf("wrote n=%d p=%d seed=%d censored=%.3f\n", n, p, seed, 1 - mean(status)))

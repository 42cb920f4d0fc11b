# multistate_sample.R - the simulated competing-risks data of multistate_coverage.R and
# multistate_minima_rules.R: n subjects from seed r, x1 uniform on [-2, 2], x2 Bernoulli(0.5),
# the two causes' exponential times at hazards h1(x1, x2) and h2(x1, x2), censoring uniform on
# [2, 10]; the event a factor (censor, c1, c2).
competing_sample <- function(r, n, h1, h2) {
  set.seed(r)
  x1 <- runif(n, -2, 2); x2 <- rbinom(n, 1, 0.5)
  t1 <- rexp(n, h1(x1, x2)); t2 <- rexp(n, h2(x1, x2)); cens <- runif(n, 2, 10)
  time <- pmin(t1, t2, cens)
  ev <- ifelse(time == cens, 0, ifelse(time == t1, 1, 2))
  data.frame(id = seq_len(n), time, x1, x2, event = factor(ev, 0:2, c("censor", "c1", "c2")))
}

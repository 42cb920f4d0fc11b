# Generated proportional-hazards cases through the core's risk-set schedule, both model kinds
# (helper-generated.R): each case, drawn from its seed (named in every label), mixes ties,
# strata, weights with zeros, offsets, late entry and, one time in three, one case whose
# output lies some 1,000 above the rest (which under late entry may leave risk sets). Each case holds its value against the sum
# written out event time by event time, its gradient against central differences and its
# Hessian against differences of the gradient, and the invariances: the same value and
# gradient on 1 and 3 threads, and the same value with the rows reversed, every time scaled,
# or every output shifted by an offset. bench/generated_cases.R runs a larger set.

test_that("generated cases hold their sums, derivatives and invariances", {
  for (seed in seq_len(heavy(60, 20))) {
    g <- generated_case(seed, far_kinds = 1:2, far_late = TRUE)
    checks <- generated_checks(g)
    for (k in names(checks))
      expect_true(checks[[k]], label = sprintf("seed %d (kind %d, %s%s): %s", seed, g$kind,
                                               g$ties, if (g$far) ", far output" else "", k))
  }
})

test_that("a case far above the rest leaves the sums exact, in the risk sets or once it has left", {
  # case 1's output lies some 1,000 above the rest (a direct weight of 100 on x1 = 10): as the
  # first event, it is in no later risk set, which a common shift took under the 1e-30 guard;
  # as the last event with entry at time 6, it has left every risk set before then, and its
  # leaving took their small members with it
  set.seed(11)
  n <- 16
  cs <- list(x = cbind(c(10, rnorm(n - 1, 0, 0.3)), rnorm(n, 0, 0.3)),
             time = c(0.5, seq_len(n - 1)), status = rep(c(1L, 1L, 0L), length.out = n),
             stratum = rep(1L, n), w = rep(1, n), offset = double(n), entry = double(n))
  left <- within(cs, {
    time[1] <- n
    entry[1] <- 6
  })
  for (kind in 1:2) for (late in c(FALSE, TRUE)) {
    net <- one_layer(2L + (kind == 2), 2L)
    params <- replace(seq(-0.4, 0.5, length.out = net$n_weights),
                      2 * (2 + (kind == 2) + 1) + 2 + 2, 100)
    g <- list(kind = kind, ties = "efron", net = net, params = params,
              cs = if (late) left else cs)
    checks <- generated_checks(g)
    for (k in names(checks))
      expect_true(checks[[k]], label = sprintf("kind %d, %s: %s", kind,
                                               if (late) "left" else "first event", k))
  }
})

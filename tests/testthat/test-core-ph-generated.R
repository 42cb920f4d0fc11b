# Generated proportional-hazards cases through the core's risk-set schedule, both model kinds
# (helper-generated.R): each case, drawn from its seed (named in every label), mixes ties,
# strata, weights with zeros, offsets, late entry and, for kind 2 one time in three, one case
# whose output lies some 1,000 above the rest. Each case holds its value against the sum
# written out event time by event time, its gradient against central differences and its
# Hessian against differences of the gradient, and the invariances: the same value and
# gradient on 1 and 3 threads, and the same value with the rows reversed, every time scaled,
# or every output shifted by an offset. bench/generated_cases.R runs a larger set.

test_that("generated cases hold their sums, derivatives and invariances", {
  for (seed in seq_len(heavy(60, 20))) {
    g <- generated_case(seed)
    checks <- generated_checks(g)
    for (k in names(checks))
      expect_true(checks[[k]], label = sprintf("seed %d (kind %d, %s%s): %s", seed, g$kind,
                                               g$ties, if (g$far) ", far output" else "", k))
  }
})

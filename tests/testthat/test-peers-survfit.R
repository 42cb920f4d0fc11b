# survfit objects of both families in survival's structure: the slots and shapes of
# survfit.coxph's, curves coxph's on data without ties, and the tools that read them
# (`[`, summary, quantile, plot, survminer's ggsurvplot and surv_median, broom's tidy).

sf_data <- lung_distinct()
sf_formula <- Surv(time, status) ~ age + sex
sf_new <- data.frame(age = c(50, 70), sex = c(1, 2), row.names = c("young", "old"))

test_that("survfit of qx_ph has survfit.coxph's slots, shapes and curves", {
  fit <- qx_ph(sf_formula, data = sf_data)
  ref <- survfit(coxph(sf_formula, data = sf_data), newdata = sf_new)
  ours <- survfit(fit, newdata = sf_new)
  expect_true(all(setdiff(names(ref), c("std.err", "std.chaz", "lower", "upper")) %in%
                  names(ours)))
  expect_true(all(c("std.err", "lower", "upper") %in% names(ours)))
  expect_identical(dim(ours), dim(ref))
  expect_identical(dimnames(ours$surv), dimnames(ref$surv))
  expect_identical(dim(ours$std.err), dim(ref$surv))
  expect_equal(ours$n.risk, ref$n.risk)
  expect_lt(max(abs(ours$surv - ref$surv)), 1e-4)
  # subsetting picks the curve, with every slot
  old <- ours["old"]
  expect_equal(old$surv, unname(ours$surv[, "old"]))
  expect_length(old$lower, length(old$time))
  expect_equal(ours[2]$surv, ref[2]$surv, tolerance = 1e-4)
  # summary, quantile and median read it as coxph's curves
  expect_equal(summary(ours, times = c(100, 300))$surv,
               summary(ref, times = c(100, 300))$surv, tolerance = 1e-4)
  # summary reads std.err as the cumulative hazard's (the logse flag) and gives survival's
  expect_equal(summary(ours, times = c(100, 300))$std.err,
               summary(ref, times = c(100, 300))$std.err, tolerance = 1e-4)
  expect_equal(quantile(ours, 0.5)$quantile, quantile(ref, 0.5)$quantile)
  expect_equal(summary(ours)$table[, "0.95LCL"], summary(ref)$table[, "0.95LCL"])
  # one curve (no newdata) is a vector, as survfit gives it
  expect_null(dim(survfit(fit)$surv))
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(ours, col = 1:2))
  expect_error(survfit(fit, newdata = sf_new, se.fit = TRUE),
               "does not support the argument 'se.fit'")
})

test_that("survminer and broom read the curves of both families", {
  skip_if_not_installed("survminer")
  skip_if_not_installed("broom")
  fits <- list(ph = qx_ph(sf_formula, data = sf_data),
               surv = qx_surv(sf_formula, data = sf_data, dist = "weibull"),
               net = qx_ph(sf_formula, data = sf_data, hidden = 2, decay = 0.1, seed = 1))
  for (name in names(fits)) {
    curves <- survfit(fits[[name]], newdata = sf_new)
    plot <- suppressWarnings(survminer::ggsurvplot(curves, data = sf_new))
    expect_s3_class(plot, "ggsurvplot")
    med <- suppressWarnings(survminer::surv_median(curves))
    expect_equal(med$median, unname(quantile(curves, 0.5)$quantile[, 1]), label = name)
    tidy <- broom::tidy(curves)
    expect_equal(tidy$time, curves$time, label = name)
    expect_equal(tidy$estimate.old, unname(curves$surv[, "old"]), label = name)
  }
})

test_that("per-stratum curves stack as survfit.coxph stacks strata", {
  d <- sf_data
  ref <- survfit(coxph(Surv(time, status) ~ age + strata(sex), data = d),
                 newdata = data.frame(age = c(50, 70)))
  pieces <- lapply(split(seq_along(ref$time), rep(seq_along(ref$strata), ref$strata)),
                   function(i) quillex:::qx_survfit_object(
                     time = ref$time[i], surv = ref$surv[i, ], cumhaz = ref$cumhaz[i, ],
                     n.risk = ref$n.risk[i], n.event = ref$n.event[i],
                     n.censor = ref$n.censor[i], n = length(i)))
  names(pieces) <- names(ref$strata)
  stacked <- quillex:::qx_survfit_stack(pieces)
  expect_identical(dim(stacked), dim(ref))
  expect_equal(stacked$strata, ref$strata)
  expect_equal(summary(stacked, times = c(100, 300))$surv,
               summary(ref, times = c(100, 300))$surv)
  expect_equal(stacked["sex=2", 1]$surv, ref["sex=2", 1]$surv)
})

test_that("a newdata row with a missing stratum gives no curve, as in survfit.coxph", {
  form <- Surv(time, status) ~ age + strata(sex)
  fit <- qx_ph(form, data = sf_data)
  nd <- data.frame(age = c(60, 65, 70), sex = c(2, NA, 1))
  ref <- survfit(coxph(form, data = sf_data), newdata = nd)
  ours <- survfit(fit, newdata = nd)
  expect_equal(unname(ours$strata), unname(ref$strata))
  expect_equal(unname(ours$n), ref$n)
  expect_equal(ours$surv, ref$surv, tolerance = 1e-6)
  expect_equal(ours$lower, ref$lower, tolerance = 1e-5)
  expect_output(print(ours), "events")
  expect_error(survfit(fit, newdata = nd[2, ]), "missing stratum")
})

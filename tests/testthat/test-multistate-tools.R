# Residuals and concordance of multi-state fits against the survival package: martingale
# residuals as residuals.coxphms gives them (competing risks and illness-death, both tie rules),
# each transition's concordance as that of its cause-specific coxph fit.

test_that("martingale residuals are residuals.coxphms's", {
  cases <- list(list(f = Surv(etime, event) ~ age + sex + hgb, data = mgus_competing()),
                list(f = Surv(tstart, tstop, event) ~ age + sex, data = mgus_multistate()))
  for (cs in cases) for (ties in c("efron", "breslow")) {
    ref <- if (ties == "efron") coxph(cs$f, data = cs$data, id = id)
           else coxph(cs$f, data = cs$data, id = id, ties = "breslow")
    fit <- qx_ph(cs$f, data = cs$data, id = id, ties = ties)
    r <- residuals(fit)
    expect_equal(names(r), names(residuals(ref)))
    expect_lt(max(abs(r - residuals(ref))), 1e-6, label = paste(deparse(cs$f), ties))
  }
  expect_error(residuals(fit, type = "schoenfeld"), "not available for multi-state fits")
})

test_that("each transition's concordance is that of its cause-specific fit", {
  mg <- mgus_competing()
  fit <- qx_ph(Surv(etime, event) ~ age + sex + hgb, data = mg, id = id)
  cc <- concordance(fit)
  expect_named(cc, c("1:2", "1:3"))
  for (k in 1:2) {
    cause <- coxph(Surv(etime, as.integer(event) == k + 1L) ~ age + sex + hgb, data = mg)
    expect_equal(cc[[k]]$concordance, concordance(cause)$concordance, tolerance = 1e-10)
  }
})

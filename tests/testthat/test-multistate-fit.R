# Multi-state and competing-risks fits of qx_ph: without hidden units coxph's multi-state model
# (log-likelihood, coefficients, robust and model-based standard errors) on mgus2 as the survival
# package's competing-risks vignette builds it and on its (start, stop] illness-death build,
# both tie rules; one transition as the single-event fit, bit for bit; the errors.

test_that("linear multi-state fits are coxph's, both tie rules, robust and model-based standard errors", {
  cases <- list(
    list(f = Surv(etime, event) ~ age + sex + hgb, data = mgus_competing()),
    list(f = Surv(tstart, tstop, event) ~ age + sex, data = mgus_multistate()))
  for (cs in cases) for (ties in c("efron", "breslow")) {
    # coxph takes a multi-state fit's tie rule as Efron's only by default
    ref <- if (ties == "efron") coxph(cs$f, data = cs$data, id = id)
           else coxph(cs$f, data = cs$data, id = id, ties = "breslow")
    fit <- qx_ph(cs$f, data = cs$data, id = id, ties = ties)
    label <- paste(deparse(cs$f), ties)
    expect_s3_class(fit, "qx_phms")
    expect_equal(fit$loglik, ref$loglik, tolerance = 1e-8, label = label)
    se <- sqrt(diag(ref$naive.var))
    expect_equal(names(coef(fit)), names(coef(ref)))
    expect_lt(max(abs(coef(fit) - coef(ref)) / se), 1e-4, label = label)
    expect_lt(max(abs(sqrt(diag(fit$naive.var)) / se - 1)), 1e-4, label = label)
    expect_lt(max(abs(sqrt(diag(vcov(fit)) / diag(vcov(ref))) - 1)), 1e-4, label = label)
  }
  expect_equal(logLik(fit)[1L], ref$loglik[2L], tolerance = 1e-8)
  expect_equal(attr(logLik(fit), "df"), length(coef(ref)))
  out <- capture.output(print(summary(fit)))
  expect_true(all(c("1:2 ", "2:3 ", " States:  1= (s0), 2= pcm, 3= death ") %in% out))
})

test_that("one transition is the single-event fit, bit for bit", {
  lung2 <- transform(survival::lung, id = seq_len(nrow(survival::lung)),
                     event = factor(status - 1, 0:1, c("censor", "death")))
  single <- qx_ph(Surv(time, status) ~ age + sex, data = lung2, hidden = 2, decay = 0.1,
                  seed = 4, maxit = 50)
  factored <- qx_ph(Surv(time, event) ~ age + sex, data = lung2, id = id, hidden = 2,
                    decay = 0.1, seed = 4, maxit = 50)
  expect_identical(factored$weights, single$weights)
  expect_identical(factored$loglik, single$loglik)
  expect_identical(factored$baseline, single$baseline)
})

test_that("multi-state responses the fit cannot read stop with a message naming the problem", {
  d <- ms_data(design = "illness")
  cm <- mgus_competing()
  cm$event2 <- factor(cm$event, c(levels(cm$event), "relapse"))
  d2 <- d
  second <- which(duplicated(d2$id))[1L]
  d2$start[second] <- d2$start[second] - 0.05
  d3 <- d
  d3$state0 <- "healthy"  # a second row starts in the state its first row ended in, not here
  expect_error(qx_ph(Surv(start, stop, event) ~ x1, data = d),
               "needs id = to tie each subject's rows")
  expect_error(qx_ph(Surv(etime, event2) ~ age, data = cm, id = id), "'relapse' has no events")
  expect_error(qx_ph(Surv(start, stop, event) ~ x1, data = d, id = id, hidden = 2,
                     time_varying = TRUE), "not supported with several transitions")
  expect_error(qx_ph(Surv(start, stop, event) ~ x1, data = d2, id = id),
               sprintf("subject %d has overlapping", d2$id[second]))
  expect_error(qx_ph(Surv(start, stop, event) ~ x1, data = d3, id = id, istate = state0),
               sprintf("istate of subject %d", d3$id[second]))
  expect_error(qx_ph(Surv(time, status) ~ age, data = survival::lung, istate = sex),
               "'istate' applies to multi-state responses")
})

# Counting-process data, Surv(start, stop, event), through qx_ph: late entry and
# time-dependent covariates against coxph on survival's heart data and a survSplit of lung;
# splitting rows into (start, stop] pieces leaves the objective and a fit unchanged; curves
# for fixed covariates and for covariate paths (id) equal survfit.coxph's.

lung_split <- survival::survSplit(Surv(time, status) ~ .,
                                  data = transform(survival::lung, status = status - 1),
                                  cut = c(100, 300, 500), episode = "episode")
counting_cases <- list(
  list(data = survival::heart, formula = Surv(start, stop, event) ~ age + year + surgery + transplant),
  list(data = lung_split, formula = Surv(tstart, time, status) ~ age + sex + ph.ecog),
  list(data = lung_split, formula = Surv(tstart, time, status) ~ age + ph.ecog + strata(sex)))

for (case in counting_cases) for (ties in c("efron", "breslow")) {
  test_that(paste("qx_ph equals coxph on", deparse1(case$formula), ties), {
    ours <- qx_ph(case$formula, data = case$data, ties = ties)
    theirs <- survival::coxph(case$formula, data = case$data, ties = ties)
    expect_lt(abs(ours$loglik[2] / theirs$loglik[2] - 1), 1e-8)
    expect_lt(max(abs(coef(ours) - coef(theirs)) / sqrt(diag(vcov(theirs)))), 1e-4)
    expect_lt(max(abs(sqrt(diag(vcov(ours))) / sqrt(diag(vcov(theirs))) - 1)), 1e-4)
    expect_equal(concordance(ours)$concordance, concordance(theirs)$concordance,
                 tolerance = 1e-8)
  })
}

test_that("curves for fixed covariates and for a covariate path equal survfit.coxph's", {
  model <- Surv(start, stop, event) ~ age + year + surgery + transplant
  ours <- qx_ph(model, data = survival::heart)
  theirs <- survival::coxph(model, data = survival::heart)
  fixed <- survival::heart[c(1, 10, 50), ]
  a <- survfit(ours, newdata = fixed)
  b <- survfit(theirs, newdata = fixed)
  expect_equal(a$time, b$time)
  expect_equal(a$n.risk, b$n.risk)
  expect_lt(max(abs(a$surv - b$surv)), 1e-6)
  # two patients, the second transplanted at day 30
  path <- data.frame(start = c(0, 0, 30), stop = c(500, 30, 400), event = 0, age = -10,
                     year = 3, surgery = 0, transplant = c(0, 0, 1), who = c(1, 2, 2))
  a <- survfit(ours, newdata = path, id = who)
  b <- suppressWarnings(survfit(theirs, newdata = path, id = who))
  expect_equal(a$time, b$time)
  expect_equal(unname(a$strata), unname(b$strata))
  expect_lt(max(abs(a$surv - b$surv)), 1e-6)
})

test_that("splitting rows into (start, stop] pieces changes neither objective nor fit", {
  d <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  d$status <- d$status - 1
  pieces <- survival::survSplit(Surv(time, status) ~ ., data = d, cut = c(90, 250, 400, 600))
  x <- as.matrix(d[c("age", "sex", "ph.ecog")])
  scaling <- quillex:::qx_scaling(x)
  settings <- quillex:::qx_settings(hidden = 3, decay = 0.05, seed = 7, maxit = 300)
  whole <- quillex:::qx_ph_fit(x, d$time, d$status, settings, scaling = scaling)
  split <- quillex:::qx_ph_fit(as.matrix(pieces[c("age", "sex", "ph.ecog")]), pieces$time,
                               pieces$status, settings,
                               risk = list(ties = "efron", entry = pieces$tstart),
                               scaling = scaling)
  expect_lt(abs(split$loglik[2] / whole$loglik[2] - 1), 1e-6)
  expect_lt(abs(split$loglik[1] / whole$loglik[1] - 1), 1e-10)
  # at the same weights in the core, to rounding
  w <- whole$weights
  objective <- function(z, time, status, risk) {
    net <- whole$network
    core("set_phtnet", net$sizes, net$conn_start, net$conn_source, net$first_linear,
         as.single(rep(0.05, net$n_weights)))
    store <- quillex:::qx_ph_store(quillex:::qx_standardise(z, scaling), time, status, FALSE,
                                   NULL, risk)
    quillex:::qx_ph_load(store)
    on.exit(unload_ph())
    ph_eval(w)$value
  }
  a <- objective(x, d$time, d$status, list(ties = "efron"))
  b <- objective(as.matrix(pieces[c("age", "sex", "ph.ecog")]), pieces$time, pieces$status,
                 list(ties = "efron", entry = pieces$tstart))
  expect_lt(abs(b / a - 1), 1e-10)
})

test_that("a time-varying network fits (start, stop] data: its likelihood is the written-out one", {
  fit <- qx_ph(Surv(start, stop, event) ~ age + year + surgery + transplant, data = survival::heart,
               hidden = 2, decay = 0.1, time_varying = TRUE, times = 5, seed = 2)
  h <- survival::heart
  eta <- predict(fit, type = "lp", times = fit$time_points)
  slot <- findInterval(h$stop, fit$time_points)
  slow <- slow_tied_loglik(eta, h$stop, h$event, slot, entry = h$start)
  expect_lt(abs(fit$loglik[2] / slow$loglik - 1), 1e-6)
  expect_error(concordance(fit), "not available for Surv(start, stop, event) data", fixed = TRUE)
})

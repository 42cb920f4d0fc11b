# The vectorised log partial likelihood (qx_partial_loglik) against coxph's log likelihood at
# fixed coefficients (no iterations), for Breslow and Efron ties, with strata, case weights,
# offsets and (start, stop] entry times, on data sets of the survival package.

pl <- quillex:::qx_partial_loglik

lung_cc <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss", "inst")])
lung_cc$w <- 0.5 + (seq_len(nrow(lung_cc)) %% 4) / 3
lung_cc$off <- 0.3 * scale(lung_cc$wt.loss)[, 1]
mgus_cc <- na.omit(mgus2[, c("futime", "death", "age", "sex", "hgb", "creat")])
mgus_cc$futime <- ceiling(mgus_cc$futime / 6)     # coarser times: many large tie groups
vet <- veteran
vet$w <- 1 + (vet$karno %% 3)
heart_cc <- heart
heart_cc$w <- 1 + (heart_cc$id %% 3) / 2

# Each case: the data, the formula, the columns of the linear predictor, and which of
# weights / strata / offset / entry it uses. Coefficients are fixed away from the maximum.
pl_cases <- list(
  lung = list(data = lung_cc, formula = Surv(time, status) ~ age + sex + ph.ecog,
              vars = c("age", "sex", "ph.ecog")),
  lung_weights_offset = list(data = lung_cc, vars = c("age", "sex", "ph.ecog"),
                             formula = Surv(time, status) ~ age + sex + ph.ecog + offset(off),
                             weights = "w", offset = "off"),
  lung_strata = list(data = lung_cc, vars = c("age", "ph.ecog"),
                     formula = Surv(time, status) ~ age + ph.ecog + strata(sex),
                     strata = "sex"),
  veteran_weights_strata = list(data = vet, vars = c("karno", "age"),
                                formula = Surv(time, status) ~ karno + age + strata(celltype),
                                weights = "w", strata = "celltype"),
  mgus2_ties = list(data = mgus_cc, formula = Surv(futime, death) ~ age + sex + hgb + creat,
                    vars = c("age", "sex", "hgb", "creat")),
  heart_entry = list(data = heart_cc, vars = c("age", "transplant"),
                     formula = Surv(start, stop, event) ~ age + transplant, weights = "w",
                     entry = "start"))

test_that("qx_partial_loglik equals coxph's log likelihood at fixed coefficients", {
  for (name in names(pl_cases)) {
    case <- pl_cases[[name]]
    d <- case$data
    x <- sapply(case$vars, function(v) as.numeric(d[[v]]))
    for (ties in c("breslow", "efron")) {
      ref <- eval(bquote(coxph(.(case$formula), data = d, ties = .(ties),
                               weights = .(if (!is.null(case$weights)) as.name(case$weights)))))
      b <- 0.7 * coef(ref) + 0.01
      at_b <- eval(bquote(coxph(.(case$formula), data = d, ties = .(ties), init = .(b),
                                control = coxph.control(iter.max = 0),
                                weights = .(if (!is.null(case$weights)) as.name(case$weights)))))
      eta <- drop(x %*% b) + if (!is.null(case$offset)) d[[case$offset]] else 0
      time <- if (!is.null(case$entry)) d$stop else d[[all.vars(case$formula)[1L]]]
      status <- d[[all.vars(case$formula)[if (!is.null(case$entry)) 3L else 2L]]]
      status <- as.integer(status == max(status))
      got <- pl(eta, time, status, weights = if (!is.null(case$weights)) d[[case$weights]],
                strata = if (!is.null(case$strata)) d[[case$strata]], ties = ties,
                entry = if (!is.null(case$entry)) d[[case$entry]])
      expect_equal(got, at_b$loglik[1L], tolerance = 1e-10, info = paste(name, ties))
    }
  }
})

test_that("qx_partial_loglik is shift-invariant within strata and stable for large eta", {
  d <- lung_cc
  eta <- 0.02 * d$age - 0.5 * d$sex
  base <- pl(eta, d$time, d$status - 1L, strata = d$sex)
  shifted <- eta + ifelse(d$sex == 1, 800, -750)
  expect_equal(pl(shifted, d$time, d$status - 1L, strata = d$sex), base, tolerance = 1e-10)
  # a stratum with no events adds nothing; all rows censored gives 0
  expect_equal(pl(eta, d$time, ifelse(d$sex == 2, 0L, d$status - 1L), strata = d$sex),
               pl(eta[d$sex == 1], d$time[d$sex == 1], d$status[d$sex == 1] - 1L))
  expect_identical(pl(eta, d$time, integer(nrow(d))), 0)
})

test_that("qx_partial_loglik sums each risk set at its own largest eta where the outputs lie far apart", {
  # the first death's row lies 1,000 above the rest: in the later risk sets alone (right
  # censoring), and with late entry at day 200 in every risk set before it left, which hold
  # only rows far below it; each against the risk sets summed one by one (slow_tied_loglik)
  d <- lung_cc
  eta <- 0.02 * d$age - 0.5 * d$sex
  far <- which.min(ifelse(d$status == 2, d$time, Inf))
  eta[far] <- eta[far] + 1000
  late <- replace(double(nrow(d)), far, 0)
  late_time <- replace(d$time, far, max(d$time))
  late_entry <- replace(late, far, 200)
  for (case in list(list(time = d$time, entry = NULL),
                    list(time = late_time, entry = late_entry))) {
    slow <- slow_tied_loglik(eta, case$time, d$status - 1L,
                             entry = if (is.null(case$entry)) rep(-Inf, nrow(d)) else case$entry)
    expect_equal(pl(eta, case$time, d$status - 1L, entry = case$entry), slow$loglik,
                 tolerance = 1e-10)
  }
})

test_that("qx_partial_loglik matches a three-case likelihood written by hand", {
  # times 1, 1, 2 with events at both 1s and at 2; eta = a, b, c
  eta <- c(0.3, -0.2, 0.5)
  r <- exp(eta)
  s <- sum(r)
  breslow <- eta[1] + eta[2] - 2 * log(s) + eta[3] - log(r[3])
  efron <- eta[1] + eta[2] - log(s) - log(s - 0.5 * (r[1] + r[2])) + 0
  expect_equal(pl(eta, c(1, 1, 2), c(1, 1, 1), ties = "breslow"), breslow)
  expect_equal(pl(eta, c(1, 1, 2), c(1, 1, 1), ties = "efron"), efron)
})

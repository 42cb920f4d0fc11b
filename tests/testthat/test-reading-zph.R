# Proportional-hazards checks: qx_zph of a linear fit is cox.zph of coxph (ties, weights,
# strata, (start, stop] rows; both transforms, per term and per column), a network adds its
# risk score and plots through survival and survminer; a network's dfbeta residuals are the
# infinitesimal jackknife of its weights (the derivative of the refitted weights in the
# case's weight, by Newton steps with the exact Hessian).

test_that("qx_zph of a linear fit is cox.zph of the coxph model", {
  d <- na.omit(lung[c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
  d$w <- as.numeric(rep(1:3, length.out = nrow(d)))
  cases <- list(
    list(Surv(time, status) ~ age + sex + factor(ph.ecog), d, "efron", FALSE),
    list(Surv(time, status) ~ age + sex + wt.loss, d, "breslow", TRUE),
    list(Surv(time, status) ~ karno + age + strata(celltype), veteran, "efron", FALSE),
    list(Surv(start, stop, event) ~ age + year + surgery + transplant, heart, "efron", FALSE))
  for (case in cases) {
    data <- case[[2]]
    f <- if (case[[4]]) qx_ph(case[[1]], data = data, ties = case[[3]], weights = w)
         else qx_ph(case[[1]], data = data, ties = case[[3]])
    cx <- if (case[[4]]) coxph(case[[1]], data = data, ties = case[[3]], weights = w, x = TRUE)
          else coxph(case[[1]], data = data, ties = case[[3]], x = TRUE)
    for (tr in c("km", "rank")) for (tm in c(TRUE, FALSE)) {
      a <- qx_zph(f, transform = tr, terms = tm)
      b <- cox.zph(cx, transform = tr, terms = tm)
      expect_equal(a$table, b$table, tolerance = 1e-6)
      expect_equal(a$y, b$y, tolerance = 1e-6)
      expect_equal(a$var, b$var, tolerance = 1e-6)
      expect_equal(a$x, b$x)
    }
  }
})

test_that("a network's check adds its risk score and plots as a cox.zph object", {
  d <- na.omit(lung[c("time", "status", "age", "sex", "ph.ecog")])
  net <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = d, hidden = 3, decay = 0.05,
               seed = 12)
  z <- qx_zph(net)
  expect_s3_class(z, "cox.zph")
  expect_identical(rownames(z$table), c("age", "sex", "ph.ecog", "risk score", "GLOBAL"))
  expect_identical(dim(z$y), c(sum(d$status == 2), 4L))
  # the risk-score row is cox.zph of the network's output as one covariate of slope 1
  d$eta <- predict(net, type = "lp", reference = "zero")
  one <- cox.zph(coxph(Surv(time, status) ~ eta, data = d, init = 1, x = TRUE,
                       control = coxph.control(iter.max = 0)))
  expect_equal(z$table["risk score", ], one$table["eta", ], tolerance = 1e-5)
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(z[4]))
  skip_if_not_installed("survminer")
  expect_s3_class(survminer::ggcoxzph(z)[[1]], "ggplot")
  tv <- suppressWarnings(qx_ph(Surv(time, status) ~ age, data = d, hidden = 2, seed = 1,
                               time_varying = TRUE, times = 5, decay = 1))
  expect_error(qx_zph(tv), "by design")
})

test_that("a network's dfbeta residuals are the derivative of its weights in the case weight", {
  set.seed(2)
  n <- 300
  d <- data.frame(x1 = runif(n, -2, 2), x2 = rnorm(n))
  te <- rexp(n, exp(sin(2 * d$x1) + 0.5 * d$x2))
  tc <- rexp(n, 0.3)
  d$time <- pmin(te, tc)
  d$status <- as.integer(te <= tc)
  net <- qx_ph(Surv(time, status) ~ x1 + x2, data = d, hidden = 2, decay = 0.2, seed = 1,
               restarts = 3, hessian = TRUE)
  db <- residuals(net, type = "dfbeta")
  expect_equal(residuals(net, type = "dfbetas"),
               sweep(db, 2L, sqrt(diag(vcov(net))), "/"))
  refit <- function(case_weights) {
    g <- net
    g$case_weights <- case_weights
    store <- quillex:::qx_ph_load_fit(g)
    on.exit({
      quillex:::qx_ph_unset_training(store)
      quillex:::qx_core("unset_phtnet")
    })
    at <- quillex:::qx_ph_evaluate(net$weights, TRUE)
    quillex:::qx_newton(at, net$free, function(w) quillex:::qx_ph_evaluate(w, TRUE),
                        steps = 20L)$params[net$free]
  }
  for (i in c(3, 50, 120)) {
    h <- 1e-4
    up <- down <- rep(1, n)
    up[i] <- 1 + h
    down[i] <- 1 - h
    expect_equal(unname(db[i, ]), (refit(up) - refit(down)) / (2 * h), tolerance = 1e-5)
  }
  expect_error(residuals(qx_ph(Surv(time, status) ~ x1, data = d, hidden = 1, seed = 1,
                               decay = 1), type = "dfbeta"), "refit with hessian = TRUE")
})

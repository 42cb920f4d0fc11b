# summary of a network shows each covariate's average effect (quartile to quartile, level to
# level) as the averaged difference of predict's linear predictors, with limits when the fit
# has its Hessian; the plot methods of qx_effect draw every shape of result.

test_that("a network's summary shows the partial-dependence differences of its inputs", {
  d <- na.omit(lung[c("time", "status", "age", "sex", "ph.ecog")])
  net <- qx_ph(Surv(time, status) ~ age + factor(sex) + ph.ecog, data = d, hidden = 3,
               decay = 0.05, seed = 12, hessian = TRUE)
  eff <- summary(net)$effects
  expect_identical(eff$term, c("age", "sex", "ph.ecog"))
  q <- quantile(d$age, c(0.25, 0.75), names = FALSE)
  lp <- function(v, value) {
    nd <- d
    nd[[v]] <- value
    mean(predict(net, newdata = nd, type = "lp", reference = "zero"))
  }
  expect_equal(eff$effect[1], lp("age", q[2]) - lp("age", q[1]), tolerance = 1e-5)
  expect_equal(eff$effect[2], lp("sex", 2) - lp("sex", 1), tolerance = 1e-5)
  expect_true(all(eff$lower < eff$effect & eff$effect < eff$upper))
  expect_output(print(summary(net)), "Average effects on the log hazard")
  expect_identical(summary(net)$effects, eff)
  plain <- qx_ph(Surv(time, status) ~ age + factor(sex) + ph.ecog, data = d, hidden = 3,
                 decay = 0.05, seed = 12)
  expect_equal(summary(plain)$effects$effect, eff$effect)
  expect_true(all(is.na(summary(plain)$effects$se)))
  expect_output(print(summary(plain)), "no limits without the Hessian")
  srv <- qx_surv(Surv(time, status) ~ age + sex, data = d, hidden = 2, decay = 0.5,
                 seed = 1, restarts = 2)
  expect_output(print(summary(srv)), "Average effects on the linear predictor of log T")
})

test_that("effects plot as curves, bands, bars, surfaces and ggplot2 layers", {
  d <- na.omit(lung[c("time", "status", "age", "sex", "ph.ecog")])
  f <- qx_ph(Surv(time, status) ~ age + sex + factor(ph.ecog), data = d)
  pdf(NULL)
  on.exit(dev.off())
  for (e in list(qx_effect(f, "age"), qx_effect(f, "ph.ecog"),
                 qx_effect(f, "age", type = "survival", times = c(200, 400)),
                 qx_effect(f, c("age", "ph.ecog")),
                 qx_effect(f, c("age", "sex"), at = list(age = 50:70, sex = c(1, 1.5, 2))),
                 qx_effect(f, "age", individual = TRUE, data = d[1:4, ], at = 60:70)))
    expect_silent(plot(e))
  df <- as.data.frame(qx_effect(f, "ph.ecog"))
  expect_identical(class(df), "data.frame")
  expect_named(df, c("ph.ecog", "fit", "se.fit", "lower", "upper"))
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(qx_effect(f, "age", type = "cumhaz", times = 300)),
                  "ggplot")
})

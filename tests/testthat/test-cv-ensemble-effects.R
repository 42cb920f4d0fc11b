# Effects and contrasts of an ensemble: the averaged predictions of predict.qx_ensemble, the
# mean of the members' standard errors, and an ensemble of copies of one fit that must give
# that fit's own effects and limits (where the bound on the standard error is attained).

lung_cc <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")])
lung_model <- Surv(time, status) ~ age + sex + ph.ecog
ens_fit <- function(...) qx_ph(lung_model, data = lung_cc, seed = 1, hessian = TRUE, ...)
ensemble_of <- function(members)
  quillex:::qx_ensemble(members, data.frame(hidden = seq_along(members), decay = 1,
                                            lambda = 1, deviance = 1), "deviance")
linear <- ens_fit(decay = 1)
net <- ens_fit(hidden = 2, decay = 0.5)
ens <- ensemble_of(list(linear, net))
patients <- data.frame(age = c(75, 55), sex = c(1, 2), ph.ecog = c(2, 0))
baseline <- data.frame(age = 62, sex = 1, ph.ecog = 1)

test_that("an ensemble's effects and contrasts are those of its averaged predictions", {
  at70 <- transform(lung_cc, age = 70)
  s <- qx_effect(ens, "age", at = 70, type = "survival", times = c(200, 400), data = lung_cc)
  expect_equal(s$fit, unname(colMeans(predict(ens, newdata = at70, type = "survival",
                                              times = c(200, 400)))))
  h <- qx_effect(ens, "age", at = 70, type = "cumhaz", times = c(200, 400), data = lung_cc)
  expect_equal(h$fit, unname(colMeans(predict(ens, newdata = at70, type = "cumhaz",
                                              times = c(200, 400)))))
  # the standard error is the mean of the members' (not of their variances, nor over k)
  each <- lapply(ens$members, qx_effect, term = "age", at = c(50, 70), data = lung_cc)
  lp <- qx_effect(ens, "age", at = c(50, 70), data = lung_cc)
  expect_equal(lp$fit, (each[[1]]$fit + each[[2]]$fit) / 2)
  expect_equal(lp$se.fit, (each[[1]]$se.fit + each[[2]]$se.fit) / 2)
  expect_equal(lp$upper - lp$fit, qnorm(0.975) * lp$se.fit)
  for (type in c("lp", "survival", "cumhaz")) {
    times <- if (type != "lp") c(200, 400)
    con <- qx_contrast(ens, patients, baseline, type = type, times = times)
    p1 <- as.matrix(predict(ens, newdata = patients, type = type, times = times))
    p0 <- as.matrix(predict(ens, newdata = baseline, type = type, times = times))
    expect_equal(con$fit, as.vector(t(p1 - p0[rep(1, 2), , drop = FALSE])),
                 tolerance = 1e-6)
    expect_true(all(con$se.fit > 0))
  }
  # a cross-validation result with an ensemble passes it on
  cv <- list(fit = ens)
  class(cv) <- "qx_cv"
  expect_equal(qx_contrast(cv, patients, baseline), qx_contrast(ens, patients, baseline))
})

test_that("an ensemble of copies of one fit has that fit's effects and limits", {
  copies <- ensemble_of(list(net, net, net))
  cases <- list(list(type = "lp", times = NULL), list(type = "survival", times = c(200, 400)),
                list(type = "cumhaz", times = c(200, 400)), list(type = "median", times = NULL))
  for (case in cases) {
    for (individual in c(FALSE, TRUE)) {
      e <- qx_effect(copies, "sex", type = case$type, times = case$times, data = lung_cc[1:20, ],
                     individual = individual)
      expect_equal(e, qx_effect(net, "sex", type = case$type, times = case$times,
                                data = lung_cc[1:20, ], individual = individual),
                   info = paste(case$type, individual))
    }
    if (case$type != "median")
      expect_equal(qx_contrast(copies, patients, baseline, type = case$type,
                               times = case$times),
                   qx_contrast(net, patients, baseline, type = case$type, times = case$times),
                   info = case$type)
  }
  none <- qx_contrast(copies, patients, baseline, conf.int = FALSE)
  expect_true(all(is.na(none$se.fit)) && all(is.na(none$lower)))
})

# Predictions of fitted event-time networks hold together, for every distribution: the
# cumulative hazard is the integral of the hazard, survival is exp(-cumhaz), quantiles
# invert survival, survfit's curves are predict's, new rows predict what the same rows did
# in the fit, and incomplete rows give NA.

pr_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
pr_model <- Surv(time, status) ~ age + sex + ph.ecog + wt.loss
pr_new <- pr_data[c(3, 11, 40), ]
pr_fits <- lapply(c(exponential = "exponential", weibull = "weibull", lognormal = "lognormal",
                    loglogistic = "loglogistic", hazard = "hazard",
                    lognormal_scale = "lognormal_scale"),
                  function(dist) {
                    if (dist == "hazard")
                      return(qx_surv(pr_model, data = pr_data, dist = dist, hidden = 2,
                                     decay = 0.1, grid = 10, seed = 3))
                    qx_surv(pr_model, data = pr_data, dist = dist, hidden = 2, decay = 0.1,
                            seed = 3)
                  })

for (dist in names(pr_fits)) {
  test_that(paste("predictions of a", dist, "network are consistent"), {
    fit <- pr_fits[[dist]]
    at <- sort(unique(pr_data$time))[c(10, 60, 150)]
    cumhaz <- predict(fit, newdata = pr_new, type = "cumhaz", times = at)
    surv <- predict(fit, newdata = pr_new, type = "survival", times = at)
    hazard <- predict(fit, newdata = pr_new, type = "hazard", times = at)
    expect_identical(dim(cumhaz), c(3L, 3L))
    expect_identical(dimnames(surv), list(rownames(pr_new), format(at)))
    expect_equal(surv, exp(-cumhaz))
    expect_true(all(hazard > 0))
    for (i in seq_len(nrow(pr_new))) {
      h <- function(u) predict(fit, newdata = pr_new[i, ], type = "hazard", times = u)[1, ]
      area <- integrate(h, 0, at[2], rel.tol = 1e-8)$value
      expect_equal(area, cumhaz[i, 2], tolerance = 1e-5)
    }
    expect_true(all(t(apply(surv, 1, diff)) < 0))
    if (dist == "hazard") {
      expect_error(predict(fit, newdata = pr_new, type = "median"), "not available")
    } else {
      p <- c(0.2, 0.5, 0.8)
      q <- predict(fit, newdata = pr_new, type = "quantile", p = p)
      expect_identical(dim(q), c(3L, 3L))
      for (i in seq_len(nrow(pr_new)))
        expect_equal(predict(fit, newdata = pr_new[i, ], type = "survival", times = q[i, ])[1, ],
                     1 - p, tolerance = 1e-6, check.attributes = FALSE)
      expect_equal(predict(fit, newdata = pr_new, type = "median"), q[, 2])
      expect_equal(predict(fit, type = "lp")[c(3, 11, 40)],
                   predict(fit, newdata = pr_new, type = "lp"))
    }
    curves <- survfit(fit, newdata = pr_new)
    expect_s3_class(curves, "survfit")
    expect_identical(curves$time, sort(unique(pr_data$time)))
    expect_equal(t(curves$surv),
                 predict(fit, newdata = pr_new, type = "survival", times = curves$time),
                 check.attributes = FALSE)
    expect_equal(as.vector(t(summary(curves, times = at)$surv)), as.vector(surv))
    incomplete <- pr_new
    incomplete$wt.loss[2] <- NA
    with_na <- predict(fit, newdata = incomplete, type = "cumhaz", times = at)
    expect_true(all(is.na(with_na[2, ])))
    expect_equal(with_na[-2, ], cumhaz[-2, ])
  })
}

test_that("predictions of the fit's own cases keep the rows na.action dropped", {
  fit <- qx_surv(Surv(time, status) ~ age + ph.ecog, data = survival::lung,
                 na.action = na.exclude)
  lp <- predict(fit, type = "lp")
  expect_length(lp, nrow(survival::lung))
  expect_identical(unname(which(is.na(lp))), which(is.na(survival::lung$ph.ecog)))
  ref <- survreg(Surv(time, status) ~ age + ph.ecog, data = survival::lung,
                 na.action = na.exclude)
  expect_equal(unname(lp), predict(ref, type = "lp"), tolerance = 1e-5)
})

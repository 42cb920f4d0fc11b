# predict types of coxph and survreg users, against the peers on data without ties: qx_ph's
# lp, risk, terms (with each reference), expected and survival at each case's own time, the
# median of the predicted curve; qx_surv's lp/link, response, quantile, uquantile. Arguments
# the methods do not support stop, named.

pt_data <- lung_distinct()
pt_formula <- Surv(time, status) ~ age + sex + ecog + wt.loss
pt_new <- pt_data[c(1, 5, 9, 40), ]

test_that("qx_ph predictions of every type equal coxph's at the same coefficients", {
  fit <- qx_ph(pt_formula, data = pt_data)
  ref <- suppressWarnings(coxph(pt_formula, data = pt_data, init = coef(fit),
                                control = coxph.control(iter.max = 0)))
  for (type in c("lp", "risk", "terms", "expected", "survival")) {
    for (reference in c("strata", "sample", "zero")) {
      label <- paste(type, reference)
      expect_equal(predict(fit, type = type, reference = reference),
                   predict(ref, type = type, reference = reference), tolerance = 1e-6,
                   check.attributes = FALSE, label = label)
      ours <- predict(fit, newdata = pt_new, type = type, reference = reference)
      expect_equal(ours, predict(ref, newdata = pt_new, type = type, reference = reference),
                   tolerance = 1e-6, check.attributes = FALSE, label = label)
      expect_identical(if (is.matrix(ours)) rownames(ours) else names(ours), rownames(pt_new))
    }
  }
  expect_equal(attr(predict(fit, type = "terms"), "constant"),
               attr(predict(ref, type = "terms"), "constant"))
  expect_equal(predict(fit, newdata = pt_new, type = "median"),
               quantile(survfit(ref, newdata = pt_new), 0.5)$quantile[, 1], tolerance = 1e-6,
               check.attributes = FALSE)
  q <- predict(fit, newdata = pt_new, type = "quantile", p = c(0.25, 0.5))
  expect_identical(dim(q), c(4L, 2L))
  expect_equal(q[, 2], predict(fit, newdata = pt_new, type = "median"))
  # survival at a case's own time is that of its curve there
  own <- predict(fit, newdata = pt_new, type = "survival")
  at <- predict(fit, newdata = pt_new, type = "survival", times = pt_new$time)
  expect_equal(unname(own), unname(diag(at)))
  expect_error(predict(fit, newdata = pt_new[, -1], type = "expected"), "needs the response")
})

test_that("a network's lp is centred on its mean over the fit, survival needs no centring", {
  net <- qx_ph(pt_formula, data = pt_data, hidden = 2, decay = 0.1, seed = 1)
  expect_equal(mean(predict(net)), 0, tolerance = 1e-9)
  raw <- predict(net, newdata = pt_new, reference = "zero")
  expect_equal(predict(net, newdata = pt_new), raw - mean(predict(net, reference = "zero")))
  expect_equal(sum(predict(net, type = "expected")), sum(pt_data$status == 2),
               tolerance = 1e-5)
  expect_error(predict(net, type = "terms"), "needs a model without hidden units")
})

test_that("qx_surv predictions of every survreg type equal survreg's", {
  for (dist in c("weibull", "exponential", "lognormal", "loglogistic")) {
    fit <- qx_surv(pt_formula, data = pt_data, dist = dist)
    ref <- survreg(pt_formula, data = pt_data, dist = dist)
    for (type in c("lp", "link", "response", "quantile", "uquantile")) {
      expect_equal(predict(fit, newdata = pt_new, type = type, p = c(0.2, 0.5)),
                   predict(ref, newdata = pt_new, type = type, p = c(0.2, 0.5)),
                   tolerance = 1e-6, check.attributes = FALSE, label = paste(dist, type))
    }
    expect_equal(predict(fit, type = "response"), predict(ref, type = "response"),
                 tolerance = 1e-6, check.attributes = FALSE)
  }
})

test_that("arguments the methods do not support stop with their names", {
  fit <- qx_ph(Surv(time, status) ~ age + sex, data = pt_data)
  sfit <- qx_surv(Surv(time, status) ~ age + sex, data = pt_data)
  lfit <- qx_fit(mpg ~ wt, data = mtcars)
  refused <- list(
    list(quote(predict(fit, interval = "confidence")), "'interval'"),
    list(quote(predict(sfit, interval = "confidence")), "'interval'"),
    list(quote(predict(lfit, interval = "confidence")), "'interval'"),
    list(quote(survfit(fit, se.fit = TRUE)), "'se.fit'"),
    list(quote(survfit(sfit, se.fit = FALSE)), "'se.fit'"),
    list(quote(concordance(fit, sfit)), "a second model"),
    list(quote(concordance(sfit, timewt = "n/G2")), "'timewt'"),
    list(quote(summary(sfit, correlation = TRUE)), "'correlation'"),
    list(quote(summary(fit, scale = 2)), "'scale'"),
    list(quote(vcov(fit, complete = TRUE)), "'complete'"),
    list(quote(coef(lfit, complete = TRUE)), "'complete'"))
  for (case in refused)
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

# Nested fits by their likelihoods against the peers: anova of two fits and of one linear fit
# (terms added in sequence), drop1 and step choosing coxph's terms, extractAIC; model.frame,
# model.matrix, formula and qx_basehaz (coxph's basehaz on data without ties).

an_data <- lung_distinct()
an_full <- Surv(time, status) ~ age + sex + ecog + wt.loss

test_that("anova, drop1, extractAIC and step agree with coxph's", {
  small <- qx_ph(Surv(time, status) ~ age, data = an_data)
  big <- qx_ph(an_full, data = an_data)
  ref_small <- coxph(Surv(time, status) ~ age, data = an_data)
  ref_big <- coxph(an_full, data = an_data)
  cols <- c("loglik", "Chisq", "Df", "Pr(>|Chi|)")
  expect_equal(as.matrix(anova(small, big)[, cols]), as.matrix(anova(ref_small, ref_big)[, cols]),
               tolerance = 1e-4)
  expect_equal(as.matrix(anova(big)[, cols]), as.matrix(anova(ref_big)[, cols]),
               tolerance = 1e-4)
  expect_identical(rownames(anova(big)), rownames(anova(ref_big)))
  ours <- drop1(big, test = "Chisq")
  theirs <- drop1(ref_big, test = "Chisq")
  expect_identical(rownames(ours), rownames(theirs))
  expect_equal(ours$AIC, theirs$AIC, tolerance = 1e-6)
  expect_equal(ours$LRT, theirs$LRT, tolerance = 1e-3)
  expect_equal(extractAIC(big), extractAIC(ref_big), tolerance = 1e-6)
  expect_identical(attr(terms(step(big, trace = 0)), "term.labels"),
                   attr(terms(step(ref_big, trace = 0)), "term.labels"))
  # survreg's log-likelihoods of the nested models
  sv <- qx_surv(an_full, data = an_data)
  nested <- list(Surv(time, status) ~ 1, Surv(time, status) ~ age,
                 Surv(time, status) ~ age + sex, Surv(time, status) ~ age + sex + ecog, an_full)
  expect_equal(anova(sv)$loglik,
               vapply(nested, function(f) survreg(f, data = an_data)$loglik[2], numeric(1)),
               tolerance = 1e-6)
  # refits share the rows of the fit, fits of other rows are refused
  other <- qx_ph(Surv(time, status) ~ age, data = an_data[-1, ])
  expect_error(anova(other, big), "same number of observations")
  expect_error(anova(big, test = "F"), "likelihood-ratio tests only")
  expect_error(anova(big, scale = 2), "'scale'")
  net <- qx_ph(an_full, data = an_data, hidden = 2, decay = 0.1, seed = 1)
  expect_error(anova(net), "give a second fit")
  expect_identical(dim(anova(big, net)), c(2L, 4L))
})

test_that("model.frame, model.matrix, formula and qx_basehaz give what coxph's give", {
  fit <- qx_ph(an_full, data = an_data)
  ref <- coxph(an_full, data = an_data)
  expect_equal(model.frame(fit), model.frame(ref), check.attributes = FALSE)
  expect_equal(model.matrix(fit), model.matrix(ref))
  expect_identical(formula(fit), formula(ref), ignore.environment = TRUE)
  sfit <- qx_surv(an_full, data = an_data)
  expect_equal(model.matrix(sfit), model.matrix(survreg(an_full, data = an_data)))
  lfit <- qx_fit(mpg ~ wt + factor(cyl), data = mtcars)
  expect_equal(model.matrix(lfit), model.matrix(lm(mpg ~ wt + factor(cyl), data = mtcars)))
  for (centered in c(TRUE, FALSE))
    expect_equal(qx_basehaz(fit, centered = centered), basehaz(ref, centered = centered),
                 tolerance = 1e-4, label = paste("centered", centered))
  expect_equal(qx_basehaz(fit, newdata = an_data[1:2, ]),
               basehaz(ref, newdata = an_data[1:2, ]), tolerance = 1e-4)
  expect_error(qx_basehaz(ref), "needs a fit from qx_ph")
})

test_that("step selects the terms of a least-squares and a logistic fit as for lm and glm", {
  an_binary <- transform(an_data, status = status - 1)
  fits <- list(list(qx_fit(mpg ~ wt + hp + qsec + drat, data = mtcars),
                    lm(mpg ~ wt + hp + qsec + drat, data = mtcars)),
               list(qx_fit(status ~ age + sex + ph.ecog + wt.loss, data = an_binary,
                           loss = "entropy"),
                    glm(status ~ age + sex + ph.ecog + wt.loss, data = an_binary,
                        family = binomial)))
  for (pair in fits) {
    expect_equal(extractAIC(pair[[1]]), extractAIC(pair[[2]]), tolerance = 1e-6)
    expect_equal(drop1(pair[[1]])$AIC, drop1(pair[[2]])$AIC, tolerance = 1e-5)
    expect_identical(attr(terms(step(pair[[1]], trace = 0)), "term.labels"),
                     attr(terms(step(pair[[2]], trace = 0)), "term.labels"))
  }
  expect_error(drop1(fits[[1]][[1]], test = "Chisq"), "no likelihood")
})

# A large proportional-hazards fit keeps its design's columns but not its rows: the methods
# that need the rows make them again from the data, and give what the fit holding them gives;
# those that coxph serves from its fit alone work when the data are gone.

lean_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
lean_data$w <- rep(c(1, 2, 0.5, 0), length.out = nrow(lean_data))
lean_data$off <- lean_data$wt.loss / 50

# The methods' results for `fit` at the cases `nd`.
lean_outputs <- function(fit, nd) {
  out <- list(lp = predict(fit), risk = predict(fit, type = "risk"),
              zero = predict(fit, reference = "zero"),
              expected = predict(fit, type = "expected"),
              survival = predict(fit, type = "survival", times = c(100, 300)),
              se_new = predict(fit, nd, se.fit = TRUE), se_own = predict(fit, se.fit = TRUE),
              martingale = residuals(fit), deviance = residuals(fit, type = "deviance"),
              score = residuals(fit, type = "score"),
              schoenfeld = residuals(fit, type = "schoenfeld"),
              dfbeta = residuals(fit, type = "dfbeta"), fitted = fitted(fit),
              concordance = concordance(fit)$concordance, basehaz = qx_basehaz(fit),
              basehaz0 = qx_basehaz(fit, centered = FALSE), matrix = model.matrix(fit),
              curves = summary(survfit(fit, newdata = nd), times = c(100, 300))[c("surv", "std.err")])
  if (fit$network$hidden == 0L) out$terms <- predict(fit, type = "terms")
  out
}

# (the data `d` are found again where the formulas are written, in this function's frame)
lean_fits <- function(d) list(
  linear = qx_ph(Surv(time, status) ~ age + sex + ph.ecog + offset(off), data = d,
                 weights = w),
  strata = qx_ph(Surv(time, status) ~ age + ph.ecog + strata(sex), data = d, ties = "breslow"),
  network = suppressWarnings(qx_ph(Surv(time, status) ~ age + sex + ph.ecog + offset(off),
                                   data = d, weights = w, hidden = 2, decay = 0.1,
                                   seed = 1, restarts = 2, hessian = TRUE)))

test_that("a fit without its design's rows gives every method's result of the fit with them", {
  nd <- lean_data[1:4, ]
  fits <- lean_fits(lean_data)
  for (name in names(fits)) {
    fit <- fits[[name]]
    lean <- quillex:::qx_ph_drop_rows(fit, 0)
    expect_identical(nrow(lean$x), 0L)
    expect_equal(lean_outputs(lean, nd), lean_outputs(fit, nd), tolerance = 1e-10, info = name)
  }
  # rows dropped by na.exclude come back as NA, as the fit holding them gives them
  ex <- qx_ph(Surv(time, status) ~ age + ph.ecog, data = survival::lung,
              na.action = na.exclude)
  lean <- quillex:::qx_ph_drop_rows(ex, 0)
  for (type in c("martingale", "score"))
    expect_equal(residuals(lean, type = type), residuals(ex, type = type), tolerance = 1e-10)
  expect_equal(predict(lean), predict(ex), tolerance = 1e-10)
})

test_that("with the data gone, a saved fit gives what coxph gives from its fit alone", {
  fits <- lean_fits(lean_data)
  for (name in names(fits)) {
    fit <- fits[[name]]
    lean <- unserialize(serialize(quillex:::qx_ph_drop_rows(fit, 0), NULL))
    rm("d", envir = environment(lean$terms))
    expect_equal(list(predict(lean), predict(lean, type = "risk"), residuals(lean),
                      residuals(lean, type = "deviance"), fitted(lean), coef(lean),
                      concordance(lean)$concordance, summary(lean)$coefficients,
                      predict(lean, lean_data[1:3, ])),
                 list(predict(fit), predict(fit, type = "risk"), residuals(fit),
                      residuals(fit, type = "deviance"), fitted(fit), coef(fit),
                      concordance(fit)$concordance, summary(fit)$coefficients,
                      predict(fit, lean_data[1:3, ])),
                 tolerance = 1e-10, info = name)
    # what needs the covariates of the fit's cases says where it looked
    expect_error(residuals(lean, type = "score"),
                 "the data cannot be found where the formula was written \\(object 'd' not found\\)")
  }
})

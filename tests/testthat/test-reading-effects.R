# Partial-dependence effects and contrasts: linear fits against coxph and survreg (values and
# Wald limits), the one-pass gradient of an averaged prediction against the rows' own
# gradients and against central differences (the baseline hazard recomputed at each
# perturbed weight vector), a single row's survival against survfit.coxph, and the errors.

lung_cc <- na.omit(lung[c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])

test_that("linear effects and contrasts are coxph's and survreg's with their Wald limits", {
  f <- qx_ph(Surv(time, status) ~ age + sex + factor(ph.ecog), data = lung_cc)
  cx <- coxph(Surv(time, status) ~ age + sex + factor(ph.ecog), data = lung_cc)
  s <- qx_surv(Surv(time, status) ~ age + sex + wt.loss, data = lung_cc, dist = "loglogistic")
  sr <- survreg(Surv(time, status) ~ age + sex + wt.loss, data = lung_cc, dist = "loglogistic")
  z <- qnorm(0.975)
  for (case in list(list(f, cx, "age", c(45, 60, 75)), list(s, sr, "wt.loss", c(-5, 10, 30)))) {
    e <- qx_effect(case[[1]], case[[3]], at = case[[4]])
    b <- coef(case[[2]])[case[[3]]]
    se <- sqrt(vcov(case[[2]])[case[[3]], case[[3]]])
    dx <- case[[4]] - median(lung_cc[[case[[3]]]])
    expect_equal(e$fit, unname(b * dx), tolerance = 1e-6)
    expect_equal(e$se.fit, unname(abs(dx) * se), tolerance = 1e-6)
    expect_equal(e$upper - e$lower, 2 * z * e$se.fit, tolerance = 1e-12)
  }
  lev <- qx_effect(f, "ph.ecog", at = c("0", "2", "3"))
  expect_equal(lev$fit, unname(c(0, coef(cx)[c("factor(ph.ecog)2", "factor(ph.ecog)3")])),
               tolerance = 1e-6)
  # contrasts: (x1 - x2)'beta with vcov, one reference row or one per row
  nd <- data.frame(age = c(70, 50, 62), sex = c(1, 2, 2), ph.ecog = c(0, 2, 1))
  for (rf in list(data.frame(age = 60, sex = 1, ph.ecog = 1), nd[c(3, 1, 2), ])) {
    k <- qx_contrast(f, nd, rf)
    X <- model.matrix(cx, data = cbind(nd, time = 1, status = 1)) -
      model.matrix(cx, data = cbind(rf, time = 1, status = 1))[rep_len(seq_len(nrow(rf)), 3), ]
    expect_equal(k$fit, unname(drop(X %*% coef(cx))), tolerance = 1e-6)
    expect_equal(k$se.fit, unname(sqrt(rowSums((X %*% vcov(cx)) * X))), tolerance = 1e-6)
  }
})

test_that("a single row's survival effect is survfit.coxph's curve and limits", {
  for (formula in c(Surv(time, status) ~ age + ph.ecog, Surv(time, status) ~ age + strata(sex))) {
    f <- qx_ph(formula, data = lung_cc, ties = "breslow")
    cx <- coxph(formula, data = lung_cc, ties = "breslow")
    row <- lung_cc[7, ]
    times <- c(90, 250, 500)
    e <- qx_effect(f, "age", at = row$age, data = row, type = "survival", times = times)
    sf <- summary(survfit(cx, newdata = row), times = times)
    expect_equal(e$fit, sf$surv, tolerance = 1e-6)
    expect_equal(e$se.fit, sf$std.err, tolerance = 1e-5)
    expect_equal(e$lower, sf$lower, tolerance = 1e-5)
    expect_equal(e$upper, sf$upper, tolerance = 1e-5)
  }
})

test_that("a network's survival effects and contrasts are predict's, whatever its centre", {
  # the offset moves the outputs' centre far from 0, where the baseline is taken
  net <- qx_ph(Surv(time, status) ~ sex + ph.ecog + offset(age / 10), data = lung_cc,
               hidden = 2, decay = 0.1, seed = 5, hessian = TRUE, restarts = 2)
  expect_gt(abs(quillex:::qx_ph_centre(net)), 1)
  rows <- lung_cc[c(3, 8), ]
  times <- c(150, 400)
  p <- predict(net, newdata = rows, type = "survival", times = times, se.fit = TRUE)
  e <- qx_effect(net, "sex", at = rows$sex[1], data = rows[1, ], type = "survival",
                 times = times)
  expect_equal(e$fit, unname(p$fit[1, ]), tolerance = 1e-6)
  expect_equal(e$se.fit, unname(p$se.fit[1, ]), tolerance = 1e-5)
  k <- qx_contrast(net, rows[1, ], rows[2, ], type = "survival", times = times)
  expect_equal(k$fit, unname(p$fit[1, ] - p$fit[2, ]), tolerance = 1e-6)
})

# The baseline hazard of fit `f` at weights `w` (fit-ph.R's reading of the core's increments).
baseline_at <- function(f, w) {
  store <- quillex:::qx_ph_load_fit(f)
  on.exit({
    quillex:::qx_ph_unset_training(store)
    quillex:::qx_core("unset_phtnet")
  })
  # the baseline at w on the fit's centred outputs (eta - c, c the fit's centre held fixed)
  w <- quillex:::qx_ph_shifted_weights(f$network, w, quillex:::qx_ph_centre(f))
  quillex:::qx_ph_baseline(.Call("qx_ph_hazard", as.double(w), PACKAGE = "quillex"), store)
}

test_that("the one-pass gradient of an average is the rows' gradients summed and the central differences", {
  net <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung_cc, hidden = 2,
               decay = 0.1, seed = 5, hessian = TRUE, restarts = 2)
  srv <- qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = lung_cc, hidden = 2,
                 decay = 0.1, seed = 5, hessian = TRUE, restarts = 2)
  x <- quillex:::qx_new_design(net, lung_cc[1:40, ])
  c <- rep(1 / 40, 40)
  parts <- quillex:::qx_ph_baseline_parts(net)
  for (fit in list(net, srv)) for (type in c("lp", "survival", "cumhaz")) {
    times <- if (type != "lp") c(150, 400)
    total <- quillex:::qx_weighted_sum(fit, x, c, type, times, parts = parts)
    rows <- Reduce(`+`, lapply(1:40, function(i)
      c[i] * quillex:::qx_weighted_sum(fit, quillex:::qx_design_rows(x, i), 1, type, times,
                                       parts = parts)$gradient))
    expect_equal(total$gradient, rows, tolerance = 1e-10)
    ph <- inherits(fit, "qx_ph")
    at <- function(p) {
      g <- fit
      if (ph) {
        g$weights[] <- p
        g$baseline <- baseline_at(fit, p)
      } else {
        g$params[] <- p
        g$weights[] <- p[seq_along(g$weights)]
        if (!is.null(g$theta)) g$theta <- p[length(p)]
      }
      quillex:::qx_weighted_sum(g, x, c, type, times, se = FALSE)$fit
    }
    p0 <- if (ph) fit$weights else fit$params
    free <- which(fit$free)
    numeric <- vapply(free, function(k) {
      h <- 1e-5 * max(1, abs(p0[k]))
      up <- p0; up[k] <- up[k] + h
      down <- p0; down[k] <- down[k] - h
      (at(up) - at(down)) / (2 * h)
    }, double(length(total$fit)))
    expect_equal(t(matrix(numeric, ncol = length(free))),
                 unname(total$gradient[free, , drop = FALSE]), tolerance = 1e-6)
  }
})

test_that("effects say what is wrong with their arguments", {
  f <- qx_ph(Surv(time, status) ~ age + sex + strata(ph.ecog), data = lung_cc)
  expect_error(qx_effect(f, "weight"), "not a covariate of the model; its covariates are age, sex")
  expect_error(qx_effect(f, "ph.ecog"), "strata\\(\\) variables define risk sets")
  expect_warning(qx_effect(f, "age", at = c(20, 60)), "outside its range in the data")
  g <- qx_ph(Surv(time, status) ~ age + factor(sex), data = lung_cc)
  expect_error(qx_effect(g, "sex", at = c("1", "3")), "level '3' of 'sex' is not in the fit")
  expect_error(qx_effect(g, "age", type = "survival"), "give the times")
  net <- suppressWarnings(qx_ph(Surv(time, status) ~ age + sex, data = lung_cc, hidden = 2,
                                decay = 0.1, seed = 1))
  expect_error(qx_effect(net, "age"), "refit with hessian = TRUE")
  expect_equal(nrow(qx_effect(net, "age", conf.int = FALSE)), 25L)
  expect_error(qx_contrast(net, lung_cc[1:2, ], lung_cc[3:5, ]), "one row or as many")
  tv <- suppressWarnings(qx_ph(Surv(time, status) ~ age + sex, data = lung_cc, hidden = 2,
                               decay = 0.5, seed = 1, time_varying = TRUE, times = 5))
  expect_error(qx_effect(tv, "age", conf.int = FALSE), "changes over follow-up")
  e <- qx_effect(tv, "sex", type = "survival", times = 300, conf.int = FALSE)
  expect_equal(e$fit, vapply(1:2, function(v) mean(predict(tv, transform(lung_cc, sex = v),
                                                              type = "survival", times = 300)),
                             0), tolerance = 1e-6)
})

test_that("individual curves are the averages over each row alone", {
  net <- qx_ph(Surv(time, status) ~ age + sex + strata(ph.ecog), data = lung_cc, hidden = 2,
               decay = 0.1, seed = 5, hessian = TRUE, restarts = 2)
  srv <- qx_surv(Surv(time, status) ~ age + sex, data = lung_cc, hidden = 2, decay = 0.1,
                 seed = 5, hessian = TRUE, restarts = 2)
  rows <- lung_cc[c(2, 9, 30), ]
  for (fit in list(net, srv)) for (type in c("lp", "survival", "cumhaz")) {
    times <- if (type != "lp") c(150, 400)
    ref <- if (type == "lp") list(age = 60)
    ice <- qx_effect(fit, "age", at = c(50, 60), data = rows, type = type, times = times,
                     individual = TRUE, reference = ref)
    # a single row's range is one point, so every value of 'at' warns there
    one <- suppressWarnings(do.call(rbind, lapply(c(50, 60), function(a)
      do.call(rbind, lapply(1:3, function(i)
        qx_effect(fit, "age", at = a, data = rows[i, ], type = type, times = times,
                  reference = ref))))))
    expect_identical(ice$id, rep(rep(rownames(rows), each = max(1L, length(times))), 2))
    for (col in c("fit", "se.fit", "lower", "upper"))
      expect_equal(ice[[col]], one[[col]], tolerance = 1e-5)
  }
})

# Standard errors and confidence limits of qx_ph predictions: for linear fits those of
# predict.coxph(se.fit = TRUE) and survfit.coxph (each conf.type) on tied data, under
# Efron's and Breslow's rules, with strata, case weights, offsets and (start, stop] rows;
# for a network the delta method against central differences of the prediction in the
# weights; NA with a warning where the covariance does not exist.

un_data <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "inst")])
un_new <- un_data[c(1, 5, 30, 100), ]
un_formula <- Surv(time, status) ~ age + sex + ph.ecog

# the largest relative difference of the non-missing entries, which must be missing alike
un_rel <- function(a, b) {
  expect_identical(is.na(unname(a)), is.na(unname(b)))
  max(abs(a / b - 1)[!is.na(b) & b != 0])
}

test_that("linear fits give survfit.coxph's standard errors and limits for every conf.type", {
  set.seed(1)
  d <- un_data
  d$w <- runif(nrow(d), 0.5, 2)
  split <- survSplit(Surv(time, status) ~ ., data = d, cut = c(100, 300), episode = "ep")
  cases <- list(
    plain = list(f = un_formula, d = d),
    strata = list(f = Surv(time, status) ~ age + ph.ecog + strata(sex), d = d),
    weights_offset = list(f = Surv(time, status) ~ age + sex + ph.ecog + offset(0.01 * inst),
                          d = d, w = TRUE),
    counting = list(f = Surv(tstart, time, status) ~ age + sex + ph.ecog, d = split))
  for (ties in c("efron", "breslow")) for (name in names(cases)) {
    case <- cases[[name]]
    cd <- case$d
    fit <- if (isTRUE(case$w)) qx_ph(case$f, data = cd, ties = ties, weights = w, robust = FALSE)
           else qx_ph(case$f, data = cd, ties = ties)
    ref <- if (isTRUE(case$w))
             eval(bquote(coxph(.(case$f), data = cd, ties = .(ties), weights = w,
                               robust = FALSE, model = TRUE)))
           else eval(bquote(coxph(.(case$f), data = cd, ties = .(ties), model = TRUE)))
    for (type in c("log", "log-log", "plain")) {
      label <- paste(ties, name, type)
      ours <- survfit(fit, newdata = un_new, conf.type = type)
      theirs <- survfit(ref, newdata = un_new, conf.type = type)
      expect_identical(ours$conf.type, type)
      expect_lt(un_rel(ours$std.err, theirs$std.err), 1e-6, label = label)
      expect_lt(un_rel(ours$lower, theirs$lower), 1e-6, label = label)
      expect_lt(un_rel(ours$upper, theirs$upper), 1e-6, label = label)
    }
    # the curve at the mean inputs (one per stratum); with an offset survfit.coxph's curve
    # is not at the mean offset
    if (name != "weights_offset") expect_lt(un_rel(survfit(fit)$std.err, survfit(ref)$std.err), 1e-6,
              label = paste(ties, name))
  }
  fit <- qx_ph(un_formula, data = d)
  none <- survfit(fit, newdata = un_new, conf.type = "none", conf.int = 0.9)
  expect_true(all(is.na(none$lower)) && all(is.na(none$upper)))
  expect_equal(survfit(fit, newdata = un_new, conf.int = 0.9)$lower,
               survfit(coxph(un_formula, data = d, model = TRUE), newdata = un_new,
                       conf.int = 0.9)$lower,
               tolerance = 1e-6)
  expect_error(survfit(fit, conf.int = 95), "'conf.int' must be one number between 0 and 1")
  expect_error(survfit(fit, conf.type = "logit"), "should be one of")
})

test_that("predict(se.fit = TRUE) of a linear fit gives predict.coxph's standard errors", {
  for (ties in c("efron", "breslow")) {
    fit <- qx_ph(un_formula, data = un_data, ties = ties)
    ref <- coxph(un_formula, data = un_data, ties = ties)
    for (type in c("lp", "expected", "survival")) for (newdata in list(NULL, un_new)) {
      ours <- if (is.null(newdata)) predict(fit, type = type, se.fit = TRUE)
              else predict(fit, newdata, type = type, se.fit = TRUE)
      theirs <- if (is.null(newdata)) predict(ref, type = type, se.fit = TRUE)
                else predict(ref, newdata, type = type, se.fit = TRUE)
      # survival's standard error is S se(H); tied events' own S differ (Efron's part)
      se <- function(p) if (type == "survival") p$se.fit / p$fit else p$se.fit
      expect_lt(un_rel(se(ours), se(theirs)), 1e-6, label = paste(ties, type))
      expect_equal(names(ours$se.fit), names(ours$fit))
    }
    zero <- predict(fit, un_new, se.fit = TRUE, reference = "zero")
    expect_lt(un_rel(zero$se.fit, predict(ref, un_new, se.fit = TRUE, reference = "zero")$se.fit),
              1e-6)
    # the risk by the delta method, exp(lp) se(lp) (predict.coxph scales by sqrt(exp(lp)))
    risk <- predict(fit, un_new, type = "risk", se.fit = TRUE)
    lp <- predict(ref, un_new, se.fit = TRUE)
    expect_lt(un_rel(risk$se.fit, exp(lp$fit) * lp$se.fit), 1e-6)
    # survival at given times: S se(H), H's standard error that of the survfit curves
    times <- c(100, 400)
    s <- predict(fit, un_new, type = "survival", times = times, se.fit = TRUE)
    curves <- summary(survfit(ref, newdata = un_new), times = times)
    expect_lt(un_rel(t(s$se.fit), curves$std.err), 1e-6)
    expect_identical(dimnames(s$se.fit), dimnames(s$fit))
    # the median with the limits of quantile.survfit on coxph's curves
    med <- predict(fit, un_new, type = "median", se.fit = TRUE)
    q <- quantile(survfit(ref, newdata = un_new), 0.5)
    expect_equal(unname(med$lower), unname(q$lower[, 1]))
    expect_equal(unname(med$upper), unname(q$upper[, 1]))
  }
  expect_error(predict(fit, type = "terms", se.fit = TRUE), "not available for type = \"terms\"")
})

test_that("a network's standard errors are the delta method over its free weights", {
  fit <- qx_ph(un_formula, data = un_data, hidden = 2, decay = 0.1, seed = 1, hessian = TRUE)
  expect_true(fit$convergence$converged)
  V <- quillex:::qx_param_vcov(fit)
  expect_true(all(V[!fit$free, ] == 0))
  x <- quillex:::qx_new_design(fit, un_new)
  # d eta / d w and the cumulative hazard's gradient (baseline included) against central
  # differences of the fit's own baseline formula in the weights
  at <- function(w) {
    f <- fit
    f$weights[] <- w
    f
  }
  lp_of <- function(w) predict(at(w), un_new, reference = "zero")
  w <- fit$weights
  num <- sapply(which(fit$free), function(k) {
    h <- 1e-3
    e <- replace(double(length(w)), k, h)
    (lp_of(w + e) - lp_of(w - e)) / (2 * h)
  })
  J <- quillex:::qx_ph_weight_jacobian(fit, x)[, fit$free]
  expect_lt(max(abs(J - num)), 1e-3)
  se <- predict(fit, un_new, se.fit = TRUE, reference = "zero")$se.fit
  expect_equal(unname(se), sqrt(rowSums((J %*% V[fit$free, fit$free]) * J)), tolerance = 1e-10)
  # at the default reference the mean output over the fit's cases moves with the weights
  # too: se = sqrt(diag(G V G')), G the central differences of the prediction itself
  for (type in c("lp", "risk")) {
    G <- sapply(which(fit$free), function(k) {
      e <- replace(double(length(w)), k, 1e-3)
      (predict(at(w + e), un_new, type = type) - predict(at(w - e), un_new, type = type)) / 2e-3
    })
    expect_equal(unname(predict(fit, un_new, type = type, se.fit = TRUE)$se.fit),
                 unname(sqrt(rowSums((G %*% V[fit$free, fit$free]) * G))), tolerance = 1e-3,
                 info = type)
  }
  s <- predict(fit, un_new, type = "survival", times = c(100, 400), se.fit = TRUE)
  expect_true(all(s$se.fit > 0 & s$se.fit < 0.2))
  curves <- survfit(fit, newdata = un_new)
  expect_true(all(curves$lower <= curves$surv & curves$surv <= curves$upper, na.rm = TRUE))
  # a fit without its Hessian has no limits by default and asks for a refit when asked
  bare <- qx_ph(un_formula, data = un_data, hidden = 2, decay = 0.1, seed = 1)
  expect_true(all(is.na(survfit(bare, newdata = un_new)$lower)))
  expect_error(survfit(bare, newdata = un_new, conf.int = 0.9), "refit with hessian = TRUE")
  expect_error(predict(bare, un_new, se.fit = TRUE), "refit with hessian = TRUE")
})

test_that("a network's baseline-increment gradients are the derivatives of the increments", {
  # tied times, two strata, case weights and both tie rules, with late entry for one of them
  d <- transform(un_data, w = 0.5 + (seq_along(time) %% 3) / 2,
                 start = ifelse(seq_along(time) %% 4 == 0, time / 3, 0))
  for (ties in c("efron", "breslow")) {
    f <- if (ties == "efron")
      qx_ph(Surv(time, status) ~ age + ph.ecog + strata(sex), data = d, weights = w,
            hidden = 2, decay = 0.1, seed = 1, ties = ties)
    else qx_ph(Surv(start, time, status) ~ age + ph.ecog + strata(sex), data = d, weights = w,
               hidden = 2, decay = 0.1, seed = 1, ties = ties)
    parts <- quillex:::qx_ph_baseline_parts(f)
    store <- quillex:::qx_ph_load_fit(f)
    groups <- store$schedule$group_start
    first <- groups[-length(groups)] + 1L
    first <- first[order(store$stratum[first], store$time[first])]
    increments <- function(w) .Call("qx_ph_hazard", w, PACKAGE = "quillex")[first, 1L]
    # the parts are those of the baseline on the centred outputs eta - c
    at <- quillex:::qx_ph_centred_weights(f, offsets = TRUE)
    expect_equal(parts$v > 0, increments(at) > 0, label = ties)
    num <- central_jacobian(increments, at)
    expect_lt(max(abs(parts$a - num)) / max(abs(num)), 1e-6, label = ties)
    quillex:::qx_ph_unset_training(store)
    core("unset_phtnet")
  }
})

test_that("standard errors are NA with a warning where the covariance does not exist", {
  fit <- qx_ph(un_formula, data = un_data)
  flat <- fit
  flat$hessian[] <- 0
  expect_warning(p <- predict(flat, un_new, se.fit = TRUE), "not positive definite")
  expect_true(all(is.na(p$se.fit)))
  unconverged <- fit
  unconverged$convergence$converged <- FALSE
  expect_warning(curves <- survfit(unconverged, newdata = un_new), "did not converge")
  expect_true(all(is.na(curves$std.err)) && all(is.na(curves$lower)))
  tv <- qx_ph(un_formula, data = un_data, hidden = 1, time_varying = TRUE, times = 5, seed = 1,
              decay = 0.1)
  expect_error(predict(tv, un_new, type = "lp", times = 100, se.fit = TRUE), "time-varying")
})

test_that("a path's limits add its rows' parts: a path cut into rows of equal covariates is one case", {
  split <- survSplit(Surv(time, status) ~ ., data = un_data, cut = c(100, 300), episode = "ep")
  split$x <- split$ph.ecog + (split$ep > 1)
  fit <- qx_ph(Surv(tstart, time, status) ~ age + sex + x, data = split)
  whole <- data.frame(tstart = 0, time = 800, status = 0, age = 60, sex = 1, x = 1, id = 1)
  cut <- data.frame(tstart = c(0, 150, 400), time = c(150, 400, 800), status = 0, age = 60,
                    sex = 1, x = 1, id = 1)
  one <- survfit(fit, newdata = whole, id = id)
  pieces <- survfit(fit, newdata = cut, id = id, conf.type = "log-log")
  plain <- survfit(fit, newdata = whole[, c("age", "sex", "x")], conf.type = "log-log")
  expect_equal(pieces$std.err, one$std.err, tolerance = 1e-10)
  expect_equal(pieces$std.err, plain$std.err[plain$time <= 800], tolerance = 1e-10)
  expect_equal(pieces$lower, plain$lower[plain$time <= 800], tolerance = 1e-10)
  # a path whose covariate changes lies between the curves of its two values
  moving <- transform(cut, x = c(0, 0, 2))
  low <- survfit(fit, newdata = transform(whole, x = 0)[, c("age", "sex", "x")])
  high <- survfit(fit, newdata = transform(whole, x = 2)[, c("age", "sex", "x")])
  path <- survfit(fit, newdata = moving, id = id)
  k <- plain$time <= 800
  expect_true(all(path$std.err >= pmin(low$std.err[k], high$std.err[k]) - 1e-12))
  expect_true(all(is.finite(path$lower)))
})

test_that("survminer draws the bands and reads the median's limits of both families", {
  skip_if_not_installed("survminer")
  new <- data.frame(age = c(50, 70), sex = c(1, 2), ph.ecog = 1)
  fits <- list(ph = qx_ph(un_formula, data = un_data),
               surv = qx_surv(un_formula, data = un_data, dist = "weibull"))
  for (name in names(fits)) {
    curves <- survfit(fits[[name]], newdata = new)
    drawn <- suppressWarnings(survminer::ggsurvplot(curves, data = new, conf.int = TRUE))
    expect_false(anyNA(drawn$plot$data$lower), label = name)
    expect_true(all(drawn$plot$data$lower <= drawn$plot$data$surv), label = name)
    med <- suppressWarnings(survminer::surv_median(curves))
    q <- quantile(curves, 0.5)
    expect_equal(med$lower, unname(q$lower[, 1]), label = name)
    expect_equal(med$upper, unname(q$upper[, 1]), label = name)
  }
})

test_that("dfbeta from score residuals and V is coxph's for a linear fit", {
  fit <- qx_ph(un_formula, data = un_data)
  ref <- coxph(un_formula, data = un_data)
  s <- fit$scaling$scale
  # on the weights (standardised inputs) scores are coxph's over the scale, dfbeta times it
  scores <- sweep(residuals(ref, type = "score"), 2L, s, "/")
  dfbeta <- quillex:::qx_dfbeta_from_scores(fit, scores)
  expect_equal(unname(sweep(dfbeta, 2L, s, "/")), unname(residuals(ref, type = "dfbeta")),
               tolerance = 1e-6)
})

# Left- and interval-censored responses and strata in qx_surv, held against survreg on real
# data, the exact-time fit as the limit of narrow intervals, central differences of the
# core's objective with event bounds attached (networks included), and intervals far in the
# tails against a quadrature of the density.

# lung in 30-day intervals: events in (30k, 30k + 30], censored times right-censored at 30k,
# events of the first interval left-censored at 30
lung_30 <- within(survival::lung, {
  lo <- 30 * floor(time / 30)
  hi <- ifelse(status == 2, lo + 30, NA)
  lo[lo == 0] <- NA
})
# every kind in one response: exact, right, left and interval-censored
lung_mix <- within(survival::lung, {
  kind <- seq_along(time) %% 4
  lo <- ifelse(kind == 2, NA, time)
  hi <- ifelse(kind == 0 & status == 2, time, ifelse(kind == 1, NA, time + 40))
  hi[kind == 3] <- time[kind == 3] * 1.5
})
bc <- KMsurv_bcdeter <- if (requireNamespace("KMsurv", quietly = TRUE)) {
  e <- new.env()
  utils::data("bcdeter", package = "KMsurv", envir = e)
  e$bcdeter
}
tobin_1 <- transform(survival::tobin, d = durable + 1)

expect_survreg <- function(q, s, label) {
  expect_lt(abs(q$loglik[2] / s$loglik[2] - 1), 1e-6, label = label)
  expect_lt(abs(q$loglik[1] / s$loglik[1] - 1), 1e-6, label = label)
  se <- sqrt(diag(vcov(s)))
  b <- names(coef(s))
  expect_lt(max(abs(coef(q)[b] - coef(s)) / se[b]), 1e-4, label = label)
  expect_lt(max(abs(sqrt(diag(vcov(q))) / se - 1)), 1e-4, label = label)
}

test_that("left-, interval-censored and stratified fits equal survreg's", {
  cases <- list(
    list(Surv(lo, hi, type = "interval2") ~ age + sex, lung_30),
    list(Surv(lo, hi, type = "interval2") ~ age + sex + ph.ecog, lung_mix),
    list(Surv(d, d > 1, type = "left") ~ age + quant, tobin_1),
    list(Surv(time, status) ~ age + strata(sex), survival::lung),
    list(Surv(lo, hi, type = "interval2") ~ age + strata(sex), lung_30))
  for (case in cases) for (d in c("weibull", "lognormal", "loglogistic", "exponential")) {
    if (d == "exponential" && grepl("strata", deparse(case[[1]]))) next
    data <- case[[2]]
    q <- qx_surv(case[[1]], data = data, dist = d)
    s <- survival::survreg(case[[1]], data = data, dist = d)
    expect_survreg(q, s, paste(d, deparse(case[[1]])))
  }
})

test_that("an interval from 0 is left-censored, as on KMsurv's bcdeter", {
  skip_if(is.null(bc))
  open <- bc
  open$lower[open$lower == 0] <- NA  # survreg refuses log(0); NA is its left-censored form
  for (d in c("weibull", "lognormal", "loglogistic", "exponential")) {
    q <- qx_surv(Surv(lower, upper, type = "interval2") ~ factor(treat), data = bc, dist = d)
    s <- survival::survreg(Surv(lower, upper, type = "interval2") ~ factor(treat), data = open,
                           dist = d)
    expect_survreg(q, s, d)
  }
})

test_that("strata name each Log(scale) as survreg does and predict with their scales", {
  q <- qx_surv(Surv(time, status) ~ age + strata(sex), data = survival::lung)
  s <- survival::survreg(Surv(time, status) ~ age + strata(sex), data = survival::lung)
  expect_equal(rownames(vcov(q)), rownames(vcov(s)))
  expect_equal(rownames(summary(q)$table), rownames(vcov(s)))
  expect_equal(unname(q$scale), unname(s$scale), tolerance = 1e-6)
  new <- data.frame(age = c(50, 70), sex = c(1, 2))
  expect_equal(unname(predict(q, new, type = "quantile", p = c(0.2, 0.5))),
               unname(predict(s, new, type = "quantile", p = c(0.2, 0.5))), tolerance = 1e-6)
  expect_equal(residuals(q, type = "deviance"), residuals(s, type = "deviance"),
               tolerance = 1e-5)
})

test_that("residuals, predictions and survfit of an interval-censored fit are survreg's", {
  q <- qx_surv(Surv(lo, hi, type = "interval2") ~ age + sex, data = lung_mix, dist = "lognormal")
  s <- survival::survreg(Surv(lo, hi, type = "interval2") ~ age + sex, data = lung_mix,
                         dist = "lognormal")
  for (type in c("response", "deviance", "working"))
    expect_equal(residuals(q, type), residuals(s, type), tolerance = 1e-5, label = type)
  new <- lung_mix[1:3, ]
  expect_equal(predict(q, new, type = "lp", se.fit = TRUE),
               predict(s, new, type = "lp", se.fit = TRUE), tolerance = 1e-6)
  curves <- survfit(q, newdata = new)
  at <- curves$time[10]
  z <- (log(at) - predict(s, new, type = "lp")) / s$scale
  expect_equal(curves$surv[10, ], stats::pnorm(-z), tolerance = 1e-6, ignore_attr = TRUE)
  expect_error(concordance(q), "the concordance needs right-censored times", fixed = TRUE)
  expect_false(any(grepl("Concordance", utils::capture.output(print(summary(q))))))
  # the held-out log-likelihood of qx_cv, at the fit's own cases, is the fit's
  expect_equal(quillex:::qx_surv_bounded_loglik(q, q$x, q$y, rep(1, nrow(q$x))), q$loglik[2],
               tolerance = 1e-10)
  cv <- qx_cv(Surv(lo, hi, type = "interval2") ~ age + sex, data = lung_30, fitter = qx_surv,
              dist = "weibull", hidden = 0, decay = 0, folds = 3, seed = 1)
  expect_true(all(is.finite(cv$folds$deviance)))
})

test_that("anova and drop1 of a stratified fit test strata() as survreg's do", {
  # survreg's anova and drop1 take strata() as a term: one scale without it
  l <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  q <- qx_surv(Surv(time, status) ~ age + ph.ecog + strata(sex), data = l)
  ll <- vapply(list(Surv(time, status) ~ 1, Surv(time, status) ~ age,
                    Surv(time, status) ~ age + ph.ecog,
                    Surv(time, status) ~ age + ph.ecog + strata(sex),
                    Surv(time, status) ~ ph.ecog + strata(sex),
                    Surv(time, status) ~ age + strata(sex)),
               function(f) survival::survreg(f, data = l)$loglik[2], numeric(1))
  ours <- anova(q)
  expect_equal(ours$Chisq[-1], 2 * diff(ll[1:4]), tolerance = 1e-5)
  expect_equal(ours$Df[-1], c(1, 1, 1))
  expect_equal(drop1(q, test = "Chisq")$LRT[-1], 2 * (ll[4] - ll[c(5, 6, 3)]),
               tolerance = 1e-5)
})

test_that("intervals of relative width 1e-9 give the exact-time fit", {
  l <- survival::lung
  l$hi <- ifelse(l$status == 2, l$time * (1 + 1e-9), NA)
  for (d in c("weibull", "lognormal", "loglogistic", "exponential")) {
    exact <- survival::survreg(Surv(time, status) ~ age + sex, data = l, dist = d)
    narrow <- qx_surv(Surv(time, hi, type = "interval2") ~ age + sex, data = l, dist = d)
    expect_lt(max(abs(coef(narrow) - coef(exact))), 1e-6, label = d)
    width <- sum(log(l$time * 1e-9)[l$status == 2])
    expect_lt(abs(narrow$loglik[2] - width - exact$loglik[2]), 1e-6 * abs(exact$loglik[2]),
              label = d)
  }
})

# The mixture of kinds of 12 cases attached to a loaded parametric case; types 2-4 take a
# theta for each of two strata.
attach_bounds <- function(cfg) {
  n <- nrow(cfg$x)
  kind <- rep(0:3, length.out = n)
  gap <- ifelse(kind == 3, c(1e-3, 0.5, 2)[seq_len(n) %% 3 + 1], 0)
  strata <- if (cfg$dist %in% 2:4) 2L else 1L
  .Call("qx_param_bounds", as.integer(kind), log(cfg$time), gap,
        as.integer(if (strata == 2L) seq_len(n) %% 2 else integer(n)), strata,
        PACKAGE = "quillex")
  c(cfg$params[seq_len(cfg$net$n_weights)], if (strata == 2L) c(0.2, -0.3))
}

test_that("the objective with event bounds has its exact gradient and Hessian", {
  for (name in c("exponential", "loglogistic", "lognormal", "weibull", "lognormal_scale")) {
    for (hidden in c(0, 2)) {
      cfg <- param_case(name, hidden = hidden)
      if (hidden == 0) cfg$net <- one_layer(3, 0, cfg$n_out)
      cfg$decay <- rep_len(cfg$decay, cfg$net$n_weights)
      cfg$params <- c(rnorm(cfg$net$n_weights, 0, 0.3), if (cfg$dist %in% 2:4) 0.2)
      load_param_case(cfg)
      p <- attach_bounds(cfg)
      label <- paste(name, hidden)
      e <- tolk_eval(p)
      expect_true(all(is.finite(e$gradient)), label = label)
      expect_lt(rel_err(e$gradient, central_gradient(function(q) tolk_eval(q)$value, p)),
                1e-7, label = label)
      n <- length(p)
      num <- central_jacobian(function(q) tolk_eval(q)$gradient, p)
      tolk_eval(p)  # the Hessian takes the thetas of the last evaluation
      h <- matrix(core("tolknnHessian", p[seq_len(cfg$net$n_weights)], double(n * n))[[2]], n)
      expect_lt(rel_err(h, num), 1e-6, label = label)
      expect_equal(h, t(h), label = label)
      unload_param()
    }
  }
})

test_that("intervals far in either tail give finite, correct terms", {
  # bias only: eta is the bias weight, z = e^theta (log t + eta) with theta = 0, eta = 0
  net <- one_layer(1, 0, 1)
  log_f0 <- list(`4` = function(z) z - exp(z),
                 `2` = function(z) -abs(z) - 2 * log1p(exp(-abs(z))),
                 `3` = function(z) stats::dnorm(z, log = TRUE))
  # both ends where S is below 1e-300 (upper) or above 1 - 1e-16 (lower)
  cases <- list(list(4, 6.6, 0.1), list(4, -40, 0.5), list(2, 700, 1), list(2, -40, 0.5),
                list(3, 38, 0.5), list(3, -9, 0.1), list(3, 38, 1e-7), list(4, -40, 1e-8))
  for (case in cases) {
    dist <- case[[1]]; zl <- case[[2]]; w <- case[[3]]
    set_param_net(net, dist = dist)
    set_param_train(cbind(0), cbind(0), 1, 1)
    .Call("qx_param_bounds", 3L, zl, w, 0L, 1L, PACKAGE = "quillex")
    g <- log_f0[[as.character(dist)]]
    mass <- stats::integrate(function(x) exp(g(zl + x) - g(zl)), 0, w, rel.tol = 1e-12)$value
    p <- c(0, 0, 0)
    e <- tolk_eval(p)
    label <- paste(case, collapse = " ")
    expect_true(all(is.finite(c(e$value, e$gradient))), label = label)
    expect_equal(e$value, -(g(zl) + log(mass)), tolerance = 1e-10, label = label)
    num <- central_gradient(function(q) tolk_eval(q)$value, p, h = 1e-6)
    expect_lt(max(abs(e$gradient - num)) / max(1, abs(num)), 1e-6, label = label)
    unload_param()
  }
  # one end where its distribution function is 1 or its density 0 to double precision: the
  # terms of that end vanish, finite
  for (case in list(list(4, 0L, 710, 0), list(4, 3L, 3, 800), list(2, 3L, 3, 800),
                    list(3, 3L, 3, 40))) {
    set_param_net(net, dist = case[[1]])
    set_param_train(cbind(0), cbind(0), 1, 1)
    kind <- if (case[[2]] == 0L) 2L else 3L
    .Call("qx_param_bounds", kind, case[[3]], case[[4]], 0L, 1L, PACKAGE = "quillex")
    e <- tolk_eval(c(0, 0, 0))
    h <- matrix(core("tolknnHessian", c(0, 0), double(9))[[2]], 3)
    expect_true(all(is.finite(c(e$value, e$gradient, h))), label = paste(case, collapse = " "))
    unload_param()
  }
})

test_that("event bounds are checked, and refused where a fit cannot use them", {
  expect_error(qx_surv(Surv(lo, hi, type = "interval2") ~ age, data = lung_30, dist = "hazard"),
               "dist = \"hazard\" fits right-censored times without strata only", fixed = TRUE)
  bad <- data.frame(lo = c(5, 3, 2, 8), hi = c(4, 6, 9, NA), x = 1:4)
  expect_error(suppressWarnings(qx_surv(Surv(lo, hi, type = "interval2") ~ x, data = bad)),
               "1 row of the response has no status", fixed = TRUE)
  set_param_net(one_layer(1, 0, 1), dist = 4)
  set_param_train(cbind(0), cbind(0), 1, 1)
  expect_error(.Call("qx_param_bounds", 3L, 0, 0, 0L, 1L, PACKAGE = "quillex"),
               "The event bounds do not match the training set")
  expect_error(.Call("qx_param_bounds", 0L, 0, 0, 1L, 1L, PACKAGE = "quillex"),
               "The event bounds do not match the training set")
  unload_param()
  expect_error(.Call("qx_param_bounds", 0L, 0, 0, 0L, 1L, PACKAGE = "quillex"),
               "No parametric training set loaded")
})

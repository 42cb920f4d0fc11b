# Hostile input, one table: NaN and infinite values in inputs, times and weights, zero and
# negative times, a single case, one event, every case censored, all times tied, a constant
# input, a million cases with two inputs, factors with one level, newdata without rows, and
# non-finite values given to the core directly. Each gives a correct result or a clear error;
# never a crash, a hang, or a NaN reported as a fit.

h_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
h_data$status <- h_data$status - 1
h_data$w <- seq_len(nrow(h_data)) %% 3 + 1
h_data$y <- h_data$age / 10 + h_data$sex
h_data$cls <- factor(h_data$ph.ecog)

# h_data with `value` in the first three rows of `column`, or with `column` set to `value`.
with_value <- function(column, value, rows = 1:3) {
  d <- h_data
  d[[column]][rows] <- value
  d
}
with_column <- function(column, value) {
  d <- h_data
  d[[column]] <- value
  d
}

ph <- function(data, ...) qx_ph(Surv(time, status) ~ age + sex, data = data, ...)
surv <- function(data, ...) qx_surv(Surv(time, status) ~ age + sex, data = data, seed = 1, ...)
weighted <- function(data) {
  qx_surv(Surv(time, status) ~ age + sex, data = data, weights = w, seed = 1)
}
fitted_weights <- function(r) unname(r$weights)

# Checks of a result: the same weights as the fit `reference` (rows with NaN are dropped like
# missing ones), or a fit whose weights and log-likelihoods are all finite numbers.
same_fit <- function(reference) {
  force(reference)
  function(r) identical(fitted_weights(r), fitted_weights(reference()))
}
finite_fit <- function(r) all(is.finite(c(r$weights, r$loglik)))

h_big <- function(n) {
  set.seed(21)
  d <- data.frame(x1 = rnorm(n), x2 = rbinom(n, 1, 0.5))
  d$time <- rexp(n, exp(0.5 * d$x1 - 0.3 * d$x2))
  d$status <- rbinom(n, 1, 0.7)
  d
}

# Core calls given non-finite values on purpose (NAOK = TRUE); `load` sets the stores up.
ph_store <- function(kind = 1) {
  cfg <- ph_case(seed = 31)
  load_ph(cfg, kind)
  cfg
}
naok <- function(name, ...) core(name, ..., NAOK = TRUE)

hostile <- list(
  list("NaN in an input of qx_ph", function() ph(with_value("age", NaN)),
       same_fit(function() ph(h_data[-(1:3), ]))),
  list("Inf in an input of qx_ph", function() ph(with_value("age", Inf)),
       "the data holds infinite values in covariate 'age'; drop or recode those rows"),
  list("-Inf in an input of qx_surv", function() surv(with_value("age", -Inf)),
       "the data holds infinite values in covariate 'age'; drop or recode those rows"),
  list("Inf in an input of qx_fit",
       function() qx_fit(y ~ age + sex, data = with_value("sex", Inf), seed = 1),
       "the data holds infinite values in covariate 'sex'; drop or recode those rows"),
  list("NaN in a time of qx_ph", function() ph(with_value("time", NaN)),
       same_fit(function() ph(h_data[-(1:3), ]))),
  list("Inf in a time of qx_surv", function() surv(with_value("time", Inf)),
       "survival times must be finite"),
  list("NaN in a weight of qx_surv", function() weighted(with_value("w", NaN)),
       same_fit(function() weighted(h_data[-(1:3), ]))),
  list("Inf in a weight of qx_surv", function() weighted(with_value("w", Inf)),
       "'weights' must be finite numbers, one per row of the data"),
  list("Inf in a weight of qx_fit",
       function() qx_fit(y ~ age + sex, data = with_value("w", Inf), weights = w, seed = 1),
       "'weights' must be finite numbers, one per row of the data"),
  list("Inf in a response of qx_fit",
       function() qx_fit(y ~ age + sex, data = with_value("y", Inf), seed = 1),
       "missing or infinite values in the response; drop those rows with na.action = na.omit"),
  # qx_ph reads only the order of the times
  list("zero and negative times in qx_ph", function() ph(with_column("time", h_data$time - 100)),
       same_fit(function() ph(h_data))),
  list("zero times in qx_surv", function() surv(with_value("time", 0)),
       paste("dist = \"weibull\" takes the logarithm of the survival times, which must be",
             "positive; 3 rows have a time of 0 or less")),
  list("a single case", function() ph(h_data[1, ]),
       "covariates 'age', 'sex' are constant in the data; remove them from the formula"),
  list("one event in qx_ph", function() ph(with_column("status", (1:nrow(h_data)) == 5)),
       finite_fit),
  list("one event in qx_surv", function() surv(with_column("status", (1:nrow(h_data)) == 5)),
       finite_fit),
  list("every case censored in qx_ph", function() ph(with_column("status", 0)),
       "there are no events in the data: the partial likelihood is empty"),
  list("every case censored in qx_surv", function() surv(with_column("status", 0)),
       "there are no events in the data: the likelihood has no maximum"),
  list("all times tied in qx_ph", function() ph(with_column("time", 100)), finite_fit),
  list("all times tied in a network", function() ph(with_column("time", 100), hidden = 2,
                                                     seed = 1), finite_fit),
  list("all times tied in qx_surv", function() surv(with_column("time", 100)),
       paste("every survival time is the same; the scale of dist = \"weibull\" has no",
             "maximum (the likelihood grows as it shrinks)")),
  list("all times tied in an exponential qx_surv",
       function() surv(with_column("time", 100), dist = "exponential"), finite_fit),
  # as coxph, a constant input gets an NA coefficient and the fit goes on without it
  list("a constant input", function() ph(with_column("sex", 1)),
       function(r) finite_fit(r) && is.na(coef(r)[["sex"]]) && !is.na(coef(r)[["age"]])),
  list("a factor with one level",
       function() qx_ph(Surv(time, status) ~ age + f, data = with_column("f", factor("a"))),
       "factor 'f' has a single level in the data; remove it from the formula"),
  list("a factor with one level used",
       function() qx_surv(Surv(time, status) ~ age + cls, data = h_data, subset = ph.ecog == 1),
       "factor 'cls' has a single level in the data; remove it from the formula"),
  list("a classification with one class",
       function() qx_fit(cls ~ age, data = h_data, subset = ph.ecog == 1, loss = "softmax"),
       "the response factor has one level ('1'); a classification needs at least two classes"),
  list(sprintf("%d cases with two inputs", heavy(1e6, 1e4)),
       function() qx_ph(Surv(time, status) ~ x1 + x2, data = h_big(heavy(1e6, 1e4))),
       function(r) {
         cox <- survival::coxph(Surv(time, status) ~ x1 + x2, data = h_big(heavy(1e6, 1e4)))
         max(abs(coef(r) - coef(cox))) < 1e-4
       }),
  list("newdata without rows, lp", function() predict(ph(h_data), newdata = h_data[0, ]),
       function(r) identical(unname(r), numeric(0))),
  list("newdata without rows, survival",
       function() predict(ph(h_data), newdata = h_data[0, ], type = "survival", times = 1:2),
       function(r) identical(dim(r), c(0L, 2L))),
  list("newdata without rows, event-time quantiles",
       function() predict(surv(h_data), newdata = h_data[0, ], type = "quantile", p = 0.5),
       function(r) length(r) == 0L),
  list("newdata without rows, qx_fit",
       function() predict(qx_fit(y ~ age + sex, data = h_data, seed = 1), newdata = h_data[0, ]),
       function(r) length(r) == 0L),
  list("newdata without rows, survfit", function() survfit(ph(h_data), newdata = h_data[0, ]),
       function(r) identical(ncol(r$surv), 0L)),
  list("NaN in newdata", function() predict(ph(h_data), newdata = with_value("age", NaN)[1:5, ]),
       function(r) identical(is.na(unname(r)), c(TRUE, TRUE, TRUE, FALSE, FALSE))),
  list("Inf in newdata", function() predict(surv(h_data), newdata = with_value("age", Inf)[1:5, ]),
       paste("newdata holds infinite values in covariate 'age'; predictions need finite",
             "values (NA gives an NA prediction)")),
  # the core itself, given what the R interface never passes
  list("phtfunc at NaN weights", function() {
         cfg <- ph_store(2); on.exit(unload_ph())
         naok("phtfunc", replace(cfg$params, 2, NaN), double(cfg$net$n_weights), double(1))
       }, function(r) is.nan(r[[3]])),
  list("phtfunc2 at an infinite weight", function() {
         cfg <- ph_store(1); on.exit(unload_ph())
         W <- cfg$net$n_weights
         naok("phtfunc2", replace(cfg$params, 3, Inf), double(W * W))
       }, function(r) is.double(r[[2]])),
  list("phdoit on a NaN input", function() {
         cfg <- ph_store(1); on.exit(unload_ph())
         W <- cfg$net$n_weights
         naok("phdoit", as.integer(cfg$n), as.single(replace(cfg$x, 4, NaN)), cfg$status, W,
              cfg$params, double(1), 100L, 0L, rep(1L, W), double(cfg$n), double(W * W), 1L, 1L)
       }, function(r) is.nan(r[[6]])),
  list("tolkdovm from an infinite start", function() {
         cfg <- param_case("weibull"); load_param_case(cfg); on.exit(unload_param())
         start <- replace(cfg$params, 1, Inf)
         r <- naok("tolkdovm", cfg$n_params, start, double(1), 100L, 0L,
                   rep(1L, cfg$n_params))
         list(unchanged = identical(r[[2]], start), value = r[[3]])
       }, function(r) r$unchanged && !is.finite(r$value)),
  list("tolknntest on NaN and infinite inputs", function() {
         cfg <- param_case("softmax"); load_param_case(cfg); on.exit(unload_param())
         x <- cfg$x[1:4, ]
         x[1, 1] <- NaN
         x[2, 2] <- Inf
         W <- cfg$net$n_weights
         matrix(naok("tolknntest", 4L, as.single(x), single(12), cfg$params[seq_len(W)], 0L, 0L,
                     single(1), double(1))[[3]], 4)
       }, function(r) all(is.nan(r[1, ])) && all(is.finite(r[3:4, ]))),
  list("pred_phtnnet at NaN time points", function() {
         cfg <- ph_case(seed = 32); set_ph_net(cfg$net); on.exit(unload_ph())
         matrix(naok("pred_phtnnet", 3L, as.single(cfg$x[1:3, ]), cfg$params, single(6), 2L,
                     as.single(c(NaN, 1)))[[4]], 3)
       }, function(r) all(is.nan(r[, 1])) && all(is.finite(r[, 2]))))

test_that("hostile input gives a correct result or a clear error", {
  for (h in hostile) {
    if (is.character(h[[3]])) {
      expect_error(suppressWarnings(h[[2]]()), h[[3]], fixed = TRUE, label = h[[1]])
    } else {
      r <- suppressWarnings(h[[2]]())
      expect_true(h[[3]](r), label = h[[1]])
    }
  }
})

test_that("event-time predictions for newdata without rows are empty, without warnings", {
  fit <- surv(h_data)
  for (type in c("survival", "cumhaz", "hazard")) {
    expect_silent(r <- predict(fit, newdata = h_data[0, ], type = type, times = 1:2))
    expect_identical(dim(r), c(0L, 2L), label = type)
  }
})

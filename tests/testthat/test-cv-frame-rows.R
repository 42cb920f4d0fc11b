# qx_cv's grid fits from the rows of one model frame and design (tune-design.R): each is the
# fit qx_ph makes of the fold's rows from its own frame, for plain covariates with strata,
# weights, offsets, Breslow's ties, factors, late entry and the time-varying kind; and covariates the
# rows could code differently (a factor level missing from the fold, a spline basis of the
# whole column) keep the fold's own frame.

lung_cc <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
lung_cc$w <- rep(c(1, 2, 0.5), length.out = nrow(lung_cc))
lung_cc$ecog <- factor(lung_cc$ph.ecog)

# The fits of qx_ph(formula, <rows train>, <args>) from the fold's own frame and from the
# rows of the frame made once for all of lung_cc (NULL rows where none is made).
fold_fits <- function(formula, train, args = list()) {
  setup <- quillex:::qx_cv_setup(formula, lung_cc, args, environment(), "ph")
  pre <- quillex:::qx_cv_prebuilt(setup, args, environment())
  rows <- if (!is.null(pre)) quillex:::qx_cv_frame_rows(pre, train)
  env <- new.env()
  env$own <- lung_cc[train, ]
  env$given <- env$own
  attr(env$given, "qx_cv_rows") <- rows
  fit <- function(data) suppressWarnings(eval(as.call(c(
    list(quote(qx_ph), formula, data = data, seed = 3, restarts = 1), args)), env))
  list(rows = rows, own = fit(quote(own)), given = fit(quote(given)))
}

test_that("a grid fit from the rows of one frame is qx_ph's fit of the fold's rows", {
  train <- seq_len(nrow(lung_cc)) %% 4 != 2
  cases <- list(
    list(f = Surv(time, status) ~ age + sex + ph.ecog, args = list(hidden = 2, decay = 1)),
    list(f = Surv(time, status) ~ age + log(wt.loss + 50) + strata(sex) + offset(ph.ecog / 10),
         args = list(hidden = 0, ties = "breslow", weights = quote(w))),
    list(f = Surv(time, status) ~ age + ecog, args = list(hidden = 0)),
    list(f = Surv(time / 2, time, status) ~ age + sex, args = list(hidden = 2, decay = 1)),
    list(f = Surv(time, status) ~ age + sex + ph.ecog,
         args = list(hidden = 2, decay = 1, time_varying = TRUE, times = 4)))
  for (case in cases) {
    fits <- fold_fits(case$f, train, case$args)
    label <- deparse(case$f)
    expect_false(is.null(fits$rows), info = label)
    fits$own$call <- fits$given$call <- NULL
    expect_identical(fits$given, fits$own, info = label)
  }
})

test_that("covariates the rows could code differently keep the fold's own frame", {
  # ph.ecog 3 is one case: a fold without it has a level fewer
  without_3 <- lung_cc$ph.ecog != 3
  expect_null(fold_fits(Surv(time, status) ~ age + ecog, without_3)$rows)
  # a spline basis takes its knots from the column it is given
  setup <- quillex:::qx_cv_setup(Surv(time, status) ~ splines::ns(age, 3), lung_cc, NULL,
                                 environment(), "ph")
  expect_null(quillex:::qx_cv_prebuilt(setup, NULL, environment()))
})

# The multi-output partial likelihood of competing-risks and multi-state networks
# (qx_ms_objective): its value against the transitions' partial likelihoods written out in R,
# its gradient against central differences, its Hessian against differences of the gradient,
# with ties, strata, weights and late entry, and the same bits on any number of threads.

ms_cases <- list(
  list(name = "two causes, Efron, strata", design = "competing", f = ~ x1 + x2 + strata(g),
       ties = "efron", hidden = 2, weighted = FALSE, late = FALSE),
  list(name = "two causes, Breslow, weights, late entry", design = "competing",
       f = ~ x1 + x2, ties = "breslow", hidden = 2, weighted = TRUE, late = TRUE),
  list(name = "illness-death, Efron, weights, strata", design = "illness",
       f = ~ x1 + x2 + strata(g), ties = "efron", hidden = 3, weighted = TRUE, late = TRUE),
  list(name = "illness-death, Breslow, no skip", design = "illness", f = ~ x1 + x2,
       ties = "breslow", hidden = 2, skip = FALSE, weighted = FALSE, late = FALSE),
  list(name = "illness-death, linear", design = "illness", f = ~ x1 + x2, ties = "efron",
       hidden = 0, weighted = TRUE, late = TRUE))

ms_case_objective <- function(cs, decay = 0.01) {
  d <- ms_data(design = cs$design, late = cs$late)
  lhs <- if (cs$design == "competing") quote(Surv(entry, time, event))
         else quote(Surv(start, stop, event))
  f <- cs$f
  f[[3L]] <- f[[2L]]
  f[[2L]] <- lhs
  ms_objective(f, d, hidden = cs$hidden, skip = if (is.null(cs$skip)) TRUE else cs$skip,
               ties = cs$ties, decay = decay, weighted = cs$weighted)
}

test_that("the value is the transitions' partial likelihoods; gradient and Hessian are exact", {
  for (cs in ms_cases) {
    ob <- ms_case_objective(cs)
    expect_gt(nrow(ob$ms$transitions), 1L)
    set.seed(1)
    w <- runif(ob$net$n_weights, -0.5, 0.5)
    at <- ob$evaluate(w, TRUE)
    expect_equal(at$value, slow_ms_value(ob, w), tolerance = 1e-10, label = cs$name)
    num_g <- central_gradient(function(p) ob$evaluate(p)$value, w)
    expect_lt(rel_err(at$gradient, num_g), 1e-7, label = cs$name)
    num_h <- central_jacobian(function(p) ob$evaluate(p)$gradient, w)
    expect_lt(rel_err(at$hessian, (num_h + t(num_h)) / 2), 1e-6, label = cs$name)
    expect_identical(at$hessian, t(at$hessian))
  }
})

test_that("an output far above the rest leaves value, gradient and Hessian exact", {
  # a skip weight of 100 on x1 spreads the first output over some 600: the risk sets far
  # below its largest, and (late entry) those a far subject has left, sum at their own shifts
  for (cs in ms_cases[2:3]) {
    ob <- ms_case_objective(cs)
    set.seed(1)
    w <- runif(ob$net$n_weights, -0.5, 0.5)
    p <- ncol(ob$z)
    w[ob$net$hidden * (p + 1) + 1 + ob$net$hidden + 1] <- 100
    at <- ob$evaluate(w, TRUE)
    expect_gt(diff(range(slow_ms_eta(ob$net, w, ob$z)[, 1])), 300)
    expect_equal(at$value, slow_ms_value(ob, w, exact = TRUE), tolerance = 1e-10,
                 label = cs$name)
    num_g <- central_gradient(function(q) ob$evaluate(q)$value, w)
    expect_lt(rel_err(at$gradient, num_g), 1e-7, label = cs$name)
    num_h <- central_jacobian(function(q) ob$evaluate(q)$gradient, w)
    expect_lt(rel_err(at$hessian, (num_h + t(num_h)) / 2), 1e-6, label = cs$name)
  }
})

test_that("value, gradient and Hessian are the same bits on 1 and 4 threads", {
  ob <- ms_case_objective(ms_cases[[3L]])
  set.seed(2)
  w <- runif(ob$net$n_weights, -0.5, 0.5)
  old <- .Call("qx_set_threads", 1L, PACKAGE = "quillex")
  on.exit(.Call("qx_set_threads", old, PACKAGE = "quillex"))
  one <- ob$evaluate(w, TRUE)
  .Call("qx_set_threads", 4L, PACKAGE = "quillex")
  four <- ob$evaluate(w, TRUE)
  expect_identical(one, four)
})

test_that("qx_ms_objective refuses inconsistent schedules instead of reading past them", {
  ob <- ms_case_objective(ms_cases[[1L]])
  w <- double(ob$net$n_weights)
  problem <- environment(ob$evaluate)$problem
  bad <- list(row = replace(problem$row, 1L, 10^6L),
              out = replace(problem$out, 1L, 7L),
              group_start = rev(problem$group_start),
              exit_case = c(problem$exit_case, -1L),
              ties = -1L)
  for (field in names(bad)) {
    p <- problem
    p[[field]] <- bad[[field]]
    expect_error(quillex:::qx_ms_evaluate(p, w), "qx_ms_objective", label = field)
  }
})

test_that("the baseline increments' gradient is exact", {
  for (cs in ms_cases[c(2L, 3L)]) {
    ob <- ms_case_objective(cs)
    set.seed(3)
    w <- runif(ob$net$n_weights, -0.5, 0.5)
    at <- ob$evaluate(w, 2L)
    num <- central_jacobian(function(p) ob$evaluate(p)$increments[, 1L], w)
    expect_lt(rel_err(at$increment_gradient, num), 1e-7, label = cs$name)
    expect_null(at$hessian)
  }
})

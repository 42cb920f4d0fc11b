# The memory a fit needs is estimated before anything is allocated and held against the
# option quillex.max_memory: above it the fit stops with the estimate and the setting that
# drives it; sizes that would need far more than any machine stop at once by default.

ml_data <- na.omit(survival::lung[, c("time", "status", "age", "sex")])

test_that("a fit above quillex.max_memory stops naming its estimate and setting", {
  old <- options(quillex.max_memory = 1e6)
  on.exit(options(old))
  cases <- list(
    list(quote(qx_fit(time ~ age + sex, data = ml_data, hidden = 200)),
         "^qx_fit: .* most of it \\(.*\\) is the minimiser's metric, which grows with the square of the 803 weights: reduce 'hidden' \\(200\\)"),
    list(quote(qx_surv(Surv(time, status) ~ age + sex, data = ml_data, dist = "hazard",
                       grid = 1000)),
         "^qx_surv: .* the network's outputs on the time grid .*: reduce 'grid' \\(1,000\\)"),
    list(quote(qx_ph(Surv(time, status) ~ age + sex, data = ml_data, hidden = 100,
                     hessian = TRUE)),
         "^qx_ph: .* is the Hessian, .* the 403 weights: set hessian = FALSE or reduce 'hidden'"))
  for (case in cases)
    expect_error(eval(case[[1L]]), case[[2L]], info = deparse1(case[[1L]]))
  # the count is that of the network the fit builds, and the metric's part, 8 W (W + 1) / 2
  # bytes and its work vectors, is what the message reports
  w <- quillex:::qx_network(2L, 200L, 1L)$n_weights
  expect_identical(w, 803L)
  err <- tryCatch(qx_fit(time ~ age + sex, data = ml_data, hidden = 200),
                  error = conditionMessage)
  expect_match(err, sprintf("most of it (%s)", quillex:::qx_format_bytes(8 * w * (w + 1) / 2 + 40 * w)),
               fixed = TRUE)
  expect_match(err, "above the limit of 1 MB \\(option quillex.max_memory\\)")
  # within the limit the same settings fit
  options(quillex.max_memory = 1e9)
  expect_s3_class(suppressWarnings(qx_fit(time ~ age + sex, data = ml_data, hidden = 20,
                                          maxit = 5, seed = 1)), "qx_fit")
  options(quillex.max_memory = -1)
  expect_error(qx_ph(Surv(time, status) ~ age, data = ml_data),
               "option quillex.max_memory must be a positive number of bytes")
})

test_that("by default sizes far beyond any machine stop before allocating", {
  old <- options(quillex.max_memory = NULL)
  on.exit(options(old))
  expect_gt(quillex:::qx_memory_limit(), 0)
  expect_error(qx_ph(Surv(time, status) ~ age + sex, data = ml_data, hidden = 1e6),
               "^qx_ph: the fit would need about 64 TB of memory.*reduce 'hidden' \\(1,000,000\\)")
  expect_error(qx_surv(Surv(time, status) ~ age + sex, data = ml_data, hidden = 1e9),
               "reduce 'hidden' \\(1,000,000,000\\)")
})

# The bytes a fit requests from R's allocator (Rprofmem's record of every request) and from
# the core's (its own count), while `expr` runs.
requested_bytes <- function(expr) {
  record <- tempfile()
  invisible(gc())
  .Call("qx_allocated", TRUE, PACKAGE = "quillex")
  Rprofmem(record, threshold = 0)
  force(expr)
  Rprofmem(NULL)
  core <- .Call("qx_allocated", TRUE, PACKAGE = "quillex")
  lines <- readLines(record)
  sizes <- suppressWarnings(as.numeric(sub(" ?:.*$", "", lines)))
  sum(sizes, na.rm = TRUE) + core
}

test_that("the memory estimate is within 25 % of the bytes the fit requests, in every family", {
  skip_if_not(capabilities("profmem"), "R was built without memory profiling")
  sizes <- expand.grid(n = heavy(c(1e4, 4e4), 1e4), p = c(4, 16), hidden = c(0, 8))
  # the time-varying model at its time points, the hazard model on its grid, several starts
  timed <- expand.grid(n = heavy(c(1e4, 4e4), 1e4), p = c(4, 16), hidden = 8,
                       times = c(20, 50))
  gridded <- expand.grid(n = 1e4, p = c(4, 16), hidden = c(0, 8), grid = 20)
  fits <- list(
    surv = quote(qx_surv(surv_f, data = d, hidden = s$hidden, maxit = 10, seed = 1,
                         restarts = 1)),
    fit = quote(qx_fit(as.formula(paste("y ~", rhs)), data = d, hidden = s$hidden,
                       maxit = 10, seed = 1)),
    ph = quote(qx_ph(surv_f, data = d, hidden = s$hidden, maxit = 10, seed = 1,
                     restarts = 1)),
    ph_restarts = quote(qx_ph(surv_f, data = d, hidden = s$hidden, maxit = 10, seed = 1,
                              restarts = 3)),
    ph_time = quote(qx_ph(surv_f, data = d, hidden = s$hidden, maxit = 10, seed = 1,
                          restarts = 1, time_varying = TRUE, times = s$times)),
    hazard = quote(qx_surv(surv_f, data = d, hidden = s$hidden, maxit = 10, seed = 1,
                           restarts = 1, dist = "hazard", grid = s$grid)))
  runs <- c(lapply(seq_len(nrow(sizes)), function(k)
              list(s = c(sizes[k, ], times = 0, grid = 0), families = c("surv", "fit", "ph"))),
            list(list(s = list(n = 1e4, p = 16, hidden = 8, times = 0, grid = 0),
                      families = "ph_restarts")),
            # a design of more than a million values, whose rows the fit does not keep
            if (qx_heavy()) lapply(c(0, 8), function(h)
              list(s = list(n = 1e5, p = 16, hidden = h, times = 0, grid = 0),
                   families = "ph")),
            lapply(seq_len(nrow(timed)), function(k)
              list(s = c(timed[k, ], grid = 0), families = "ph_time")),
            lapply(seq_len(nrow(gridded)), function(k)
              list(s = c(gridded[k, ], times = 0), families = "hazard")))
  for (k in seq_along(runs)) {
    s <- runs[[k]]$s
    set.seed(k)
    d <- as.data.frame(matrix(rnorm(s$n * s$p), s$n, s$p))
    d$time <- rexp(s$n)
    d$status <- rbinom(s$n, 1, 0.7)
    d$y <- rnorm(s$n)
    rhs <- paste(names(d)[seq_len(s$p)], collapse = " + ")
    surv_f <- as.formula(paste("Surv(time, status) ~", rhs))
    for (family in runs[[k]]$families) {
      got <- requested_bytes(suppressWarnings(eval(fits[[family]])))
      starts <- if (family == "ph_restarts") 3 else 1
      parts <- quillex:::qx_memory_parts(s$n, s$p + (s$times > 0 || s$grid > 0), s$hidden, 1L,
                                         TRUE, s$hidden == 0, starts, grid = s$grid,
                                         times = s$times, ph = grepl("^ph", family),
                                         family = sub("_restarts$", "", family))
      estimate <- sum(vapply(parts, function(p) p$bytes, 0))
      expect_lt(abs(estimate / got - 1), 0.25,
                label = sprintf("%s, n %g, p %g, hidden %g, times %g, grid %g: estimate %.3g of %.3g bytes",
                                family, s$n, s$p, s$hidden, s$times, s$grid, estimate, got))
    }
  }
})

# The lane functions exp and logistic in every build this machine runs (four lanes plain, and
# with AVX2 and fused multiply-adds where the processor has it; eight lanes where it has
# AVX-512) against R's exp and plogis: over the whole range, at the edges, and lane by lane
# wherever a value sits in its group.

kernel_builds <- function() .Call("qx_kernel_builds", PACKAGE = "quillex")
kernel_map <- function(x, fun, build) .Call("qx_kernel_map", x, fun, build, PACKAGE = "quillex")

# |got - want| in units in the last place of want (the spacing of doubles at want, subnormal
# spacing below the normal range); 0 where the two are equal, infinities and zeros included.
ulps <- function(got, want) {
  e <- floor(log2(abs(want)))
  e <- e - (2^e > abs(want)) + (2^(e + 1) <= abs(want))
  ifelse(got == want, 0, abs(got - want) / 2^(pmax(e, -1022) - 52))
}

test_that("the builds on offer are the ones this processor and build flags allow", {
  builds <- kernel_builds()
  expect_identical(builds[1], "plain")
  cpu <- if (file.exists("/proc/cpuinfo")) readLines("/proc/cpuinfo", warn = FALSE) else character()
  flags <- strsplit(sub("^[^:]*: *", "", grep("^flags", cpu, value = TRUE)[1]), " ")[[1]]
  if (nzchar(Sys.getenv("QX_PLAIN_KERNELS"))) {
    expect_identical(builds, "plain")
  } else if (R.version$arch == "x86_64" && .Platform$OS.type == "unix" &&
             all(c("avx2", "fma") %in% flags)) {
    wide <- all(c("avx512f", "avx512dq", "avx512vl") %in% flags)
    expect_identical(builds, c("plain", "avx2", if (wide) "avx512"))
  }
  expect_error(kernel_map(1, "exp", "sse9"), "build must be")
  expect_error(kernel_map(1, "sqrt", "plain"), "fun must be")
  expect_error(kernel_map(1L, "exp", "plain"), "double vector")
  if (!"avx2" %in% builds) expect_error(kernel_map(1, "exp", "avx2"), "does not run here")
})

# exp4 is within 2 ulp of R's exp from the smallest subnormal result to the largest finite
# one; logistic4 within 4 ulp of plogis on [-100, 100], the range where it is not clamped;
# log4 within 1 ulp of log over the normal numbers, near 1 and at both sides of sqrt(2),
# where its reduction changes, and log's own outside them.
set.seed(16)
exp_range <- c(seq(-745.2, 709.78, length.out = 200001), runif(200000, -745.2, 709.78),
               runif(100000, -2, 2))
logistic_range <- c(seq(-100, 100, length.out = 200001), runif(200000, -40, 40))
log_range <- c(exp(runif(200000, -708, 709)), runif(100000, 0.5, 2),
               1 + runif(50000, -1e-8, 1e-8), 2^(-1022:1023), .Machine$double.xmax,
               sqrt(2) * (1 + c(-2, -1, 0, 1, 2) * .Machine$double.eps))
bounds <- list(list(fun = "exp", x = exp_range, ref = exp, ulp = 2),
               list(fun = "logistic", x = logistic_range, ref = plogis, ulp = 4),
               list(fun = "log", x = log_range, ref = log, ulp = 1))

for (build in kernel_builds()) for (b in bounds) {
  test_that(sprintf("%s build: %s within %g ulp over its whole range", build, b$fun, b$ulp), {
    u <- ulps(kernel_map(b$x, b$fun, build), b$ref(b$x))
    expect_lte(max(u), b$ulp)
    expect_gt(mean(u == 0), 0.5)  # most values are the correctly rounded ones
  })
}

for (build in kernel_builds()) {
  test_that(sprintf("%s build: exp and logistic at the edges of their ranges", build), {
    big <- .Machine$double.xmax
    top <- log(big)                    # the largest x whose exp is finite
    edges <- c(top, top * (1 + .Machine$double.eps), -745.1332191019411,  # smallest subnormal
               -745.1332191019412 * (1 + 2 * .Machine$double.eps),         # just under: 0
               -708.3964185322641, -708.39641853226424)                    # normal/subnormal
    cases <- data.frame(x = c(0, -0, Inf, -Inf, big, -big, 746, -746, -746.5, 710, 710.5,
                              -100, 100, -100.5, 100.5, 1e-300, -5e-324, edges),
                        stringsAsFactors = FALSE)
    cases$exp <- exp(cases$x)
    cases$logistic <- ifelse(cases$x < -100, 0, ifelse(cases$x > 100, 1, plogis(cases$x)))
    got_exp <- kernel_map(cases$x, "exp", build)
    got_logistic <- kernel_map(cases$x, "logistic", build)
    expect_lte(max(ulps(got_exp, cases$exp)), 2)
    expect_lte(max(ulps(got_logistic, cases$logistic)), 4)
    # overflow and underflow exactly where exp has them
    expect_identical(is.infinite(got_exp), is.infinite(cases$exp))
    expect_identical(got_exp == 0, cases$exp == 0)
    expect_identical(got_exp[cases$x %in% c(0, Inf, -Inf)], c(1, 1, Inf, 0))
    expect_identical(got_logistic[cases$x %in% c(0, Inf, -Inf)], c(0.5, 0.5, 1, 0))
    expect_true(all(is.nan(kernel_map(c(NaN, 1, NaN), "exp", build)[c(1, 3)])))
    expect_true(all(is.nan(kernel_map(c(NaN, 1, NaN), "logistic", build)[c(1, 3)])))
    outside <- c(0, -0, -1, Inf, -Inf, NaN, 5e-324, 1e-310, 1)
    expect_identical(kernel_map(outside, "log", build), suppressWarnings(log(outside)))
  })

  test_that(sprintf("%s build: a value's result does not depend on its lane or on a partial last group", build), {
    x <- c(-3.25, 0.5, 17, -600, 2.2, 88, -0.001, 705, -99.9)
    for (fun in c("exp", "logistic", "log")) {
      v <- if (fun == "log") abs(x) else x
      whole <- kernel_map(v, fun, build)
      for (k in 1:8) {
        expect_identical(kernel_map(v[k:length(v)], fun, build), whole[k:length(v)])
        expect_identical(kernel_map(v[1:(length(v) - k)], fun, build), whole[1:(length(v) - k)])
      }
      expect_identical(kernel_map(double(), fun, build), double())
    }
  })
}

# Runs the test suite against the installed package; QX_FILTER selects test files by regexp,
# or else QX_EXCLUDE leaves out those its regexp matches.
library(testthat)
library(quillex)
filter <- Sys.getenv("QX_FILTER")
exclude <- Sys.getenv("QX_EXCLUDE")
select <- if (nzchar(filter)) list(filter = filter) else
  if (nzchar(exclude)) list(filter = exclude, invert = TRUE)
res <- do.call(test_dir, c(list("tests/testthat"), select,
                           list(reporter = ProgressReporter$new(show_praise = FALSE),
                                stop_on_failure = TRUE, load_package = "none")))

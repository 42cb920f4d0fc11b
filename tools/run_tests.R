# Runs the test suite against the installed package; QX_FILTER selects test files by regexp.
library(testthat)
library(quillex)
filter <- Sys.getenv("QX_FILTER")
res <- test_dir("tests/testthat", filter = if (nzchar(filter)) filter else NULL,
                reporter = ProgressReporter$new(show_praise = FALSE),
                stop_on_failure = TRUE, load_package = "none")

library(testthat)
library(quillex)
test_check("quillex")

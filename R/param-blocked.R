# The blocked, threaded path of the parametric objective (the core's qx_param_blocked): a
# fit turns it on with its number of threads and restores what it found when it ends. The
# path applies to networks of one hidden layer with one output (least squares, the entropy
# and the event terms of the exponential, log-logistic, log-normal and Weibull); other
# models ignore it.

# Turns the path on with `threads` threads (one when NULL) and returns the function that
# restores the settings found.
qx_param_blocked <- function(threads) {
  blocked <- .Call("qx_param_blocked", TRUE, PACKAGE = "quillex")
  previous <- .Call("qx_set_threads", if (is.null(threads)) 1L else threads,
                    PACKAGE = "quillex")
  function() {
    .Call("qx_set_threads", previous, PACKAGE = "quillex")
    .Call("qx_param_blocked", blocked, PACKAGE = "quillex")
    invisible(NULL)
  }
}

# Endurance: ten thousand cycles of set, evaluate, predict and unset of each family in one
# process leave its resident memory where it was. Small losses hide in the holes that R's own
# garbage leaves in the heap, but losing a store in every cycle adds 100 MB or more; the leak
# check of make valgrind sees every block. With QX_HEAVY=0 (under valgrind) a hundred cycles
# run and memory is not measured; nor is it under AddressSanitizer, which holds freed blocks.

# The .C calls of one cycle of each family, as argument lists made once, so that a cycle costs
# the core's work and little else: the network and training sets, an evaluation, a
# prediction and the unsets; every tenth cycle (full) also fits and forms the Hessian. phtfunc
# evaluates the model of either family.
endurance_calls <- function(d) {
  C <- function(name, ...) list(name, ..., PACKAGE = "quillex")
  net <- d$net
  W <- net$n_weights
  param_net <- C("set_tolknet", net$sizes, net$conn_start, net$conn_source, rep(0.01, W),
                 as.integer(net$first_output), 0L, 0L, 0L, 5L, as.single(0), 4L, as.single(1))
  ph_net <- C("set_phtnet", net$sizes, net$conn_start, net$conn_source,
              as.integer(net$first_output), as.single(rep(0.01, W)))
  x <- as.single(d$x)
  fit_args <- list(d$n, x, d$status, W, d$w, double(1), 2L, 0L, d$mask, double(d$n),
                   double(W^2), 1L, 1L)
  times <- list(5L, d$index, d$points)
  param_train <- C("set_tolktrain", d$n, as.single(c(d$xt, d$status)), as.single(rep(1, d$n)),
                   as.single(d$time))
  param_predict <- C("tolknntest", d$n, as.single(d$xt), single(d$n), d$w, 1L, 1L,
                     single(d$n), double(4 * d$n))
  param_unset <- list(C("unset_tolktrain"), C("unset_tolknet"))
  evaluate <- C("phtfunc", d$w, double(W), double(1))
  ph_predict <- C("pred_phnnet", d$n, x, d$w, single(d$n))
  pht_predict <- C("pred_phtnnet", d$n, x, d$w, single(5 * d$n), 5L, d$points)
  list(
    parametric = list(
      light = c(list(param_net, param_train, evaluate, param_predict), param_unset),
      full = c(list(param_net, param_train, evaluate,
                    C("tolkdovm", W, d$w, double(1), 2L, 0L, rep(1L, W)),
                    C("tolknnHessian", d$w, double(W^2)), param_predict), param_unset)),
    proportional_hazards = list(
      light = list(ph_net, C("set_phtrain", d$n, x, d$status), evaluate, C("unset_phtrain"),
                   ph_predict, C("unset_phtnet")),
      full = list(ph_net, do.call(C, c("phdoit", fit_args)), evaluate, C("unset_phtrain"),
                  ph_predict, C("unset_phtnet"))),
    time_varying = list(
      light = list(ph_net, do.call(C, c("set_phttrain", list(d$n, x, d$status), times)),
                   evaluate, C("unset_phttrain"), pht_predict, C("unset_phtnet")),
      full = list(ph_net, do.call(C, c("phtdoit", fit_args, times)), evaluate,
                  C("unset_phttrain"), pht_predict, C("unset_phtnet"))))
}

run_cycle <- function(calls, full) {
  for (a in calls[[if (full) "full" else "light"]]) do.call(.C, a)
}

test_that("ten thousand cycles of each family keep the process's memory flat", {
  set.seed(11)
  n <- 30L
  net <- one_layer(4, 3)
  time <- as_float(sort(rexp(n), decreasing = TRUE))
  points <- as.single(as_float(quantile(time, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)))
  first_out <- net$conn_start[net$first_output + 1] + 1
  d <- list(net = net, n = n, x = matrix(rnorm(4 * n), n), status = rbinom(n, 1, 0.7),
            time = time, w = rnorm(net$n_weights, 0, 0.3),
            mask = as.integer(seq_len(net$n_weights) != first_out),
            index = pht_time_index(time, points), points = points)
  d$xt <- cbind(d$x[, 1:3], time)
  families <- endurance_calls(d)
  cycles <- heavy(10000, 100)
  reference <- function() {
    set_ph_net(net, 0.01)
    set_ph_train(d$x, d$status)
    on.exit(unload_ph())
    ph_eval(d$w)
  }
  before_all <- reference()
  for (family in names(families)) {
    calls <- families[[family]]
    for (k in seq_len(heavy(500, 10))) run_cycle(calls, k %% 10 == 0)
    invisible(gc())
    before <- rss_kb()
    for (k in seq_len(cycles)) {
      run_cycle(calls, k %% 10 == 0)
      if (k %% 500 == 0) invisible(gc(full = FALSE))  # keeps R's own heap from growing meanwhile
    }
    invisible(gc())
    growth <- rss_kb() - before
    if (qx_heavy() && !under_asan())
      expect_lt(growth, 4096, label = paste(family, "growth of memory in kB"))
    expect_identical(reference(), before_all, label = paste("an evaluation after", family))
  }
})

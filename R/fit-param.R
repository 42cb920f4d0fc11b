# The parametric family through the core, shared by qx_surv() and qx_fit(): a model
# description as set_tolknet reads it, the training store of set_tolktrain, seeded starts
# minimised by tolkdovm, the evaluation of a fit (tolkdfunc, tolknnHessian) with Newton steps
# that finish it, and network outputs for new rows (tolknntest). Relies on core.R, network.R
# and restarts.R.

# A parametric model: the network `net` (from qx_network), the core's distribution type
# `dist` (0 for qx_fit), the error flags, linear or logistic outputs, the decay of every
# weight, the grid of type 5 and the scale divisor of type 6. Types 2 to 4 carry theta after
# the weights, so their parameter vectors are one longer (one theta per name of
# `theta_names`: one per stratum of a fit with event bounds).
qx_param_model <- function(net, dist = 0L, decay = 0, entropy = FALSE, softmax = FALSE,
                           censored = FALSE, linear_output = TRUE, grid = 0L,
                           scale_divisor = 1, theta_names = "theta") {
  has_theta <- dist %in% 2:4
  units <- net$n_in + net$hidden + net$n_out + 1L
  list(net = net, dist = as.integer(dist), decay = rep(as.double(decay), net$n_weights),
       entropy = as.integer(entropy), softmax = as.integer(softmax),
       censored = as.integer(censored),
       first_linear = as.integer(if (linear_output) net$first_linear else units),
       grid = as.integer(grid), scale_divisor = as.double(scale_divisor),
       has_theta = has_theta, n_params = net$n_weights + has_theta * length(theta_names),
       names = c(net$names, if (has_theta) theta_names))
}

# Loads the network store of `model`. Theta starts at 0 there: every evaluation and fit
# brings its own as the last parameter.
qx_param_set_net <- function(model) {
  net <- model$net
  qx_core("set_tolknet", net$sizes, net$conn_start, net$conn_source, model$decay,
          model$first_linear, model$entropy, model$softmax, model$censored, model$dist,
          as.single(0), model$grid, as.single(model$scale_divisor))
  invisible(NULL)
}

# The training store: `inputs` (n x inputs, as the network reads them), `targets` (n x
# outputs), case weights and times, in single precision as the core keeps them. With
# `scaling` (qx_scaling of the first columns of `inputs`) the inputs are given on their own
# scale and the core standardises them as it loads them, so that R makes no standardised
# copy; further columns are loaded as they are. A store may carry event bounds (`bounds`,
# from qx_surv_bounds), attached when it is loaded.
qx_param_store <- function(inputs, targets, case_weights, time = rep(0, nrow(inputs)),
                           scaling = NULL) {
  if (!is.matrix(inputs) || !is.double(inputs)) inputs <- as.matrix(inputs) + 0
  targets <- unname(as.matrix(targets))
  storage.mode(targets) <- "double"
  if (!is.null(scaling)) {
    extra <- ncol(inputs) - length(scaling$center)
    scaling <- list(center = unname(c(scaling$center, rep(0, extra))),
                    scale = unname(c(scaling$scale, rep(1, extra))))
  }
  list(n = nrow(inputs), inputs = inputs, targets = targets, scaling = scaling,
       case_weights = qx_param_single(case_weights), time = qx_param_single(time))
}

# x rounded to single precision, as qx_float gives it, by the core in one pass.
qx_param_single <- function(x) .Call("qx_single_values", as.double(x), PACKAGE = "quillex")

# Loads the store into the core, which rounds the rows to single precision as it copies them
# (after standardising them, for a store with a scaling).
qx_param_set_train <- function(store) {
  if (is.null(store$scaling))
    .Call("qx_param_load", store$inputs, store$targets, store$case_weights, store$time,
          PACKAGE = "quillex")
  else
    .Call("qx_param_load_scaled", store$inputs, as.double(store$scaling$center),
          as.double(store$scaling$scale), store$targets, store$case_weights, store$time,
          PACKAGE = "quillex")
  invisible(NULL)
}

# The outputs of the loaded network at `weights` for the cases of the loaded store, as
# qx_param_outputs gives them for the store's inputs (one column per output unit).
qx_param_store_outputs <- function(weights) {
  .Call("qx_param_store_outputs", as.double(weights), PACKAGE = "quillex")
}

# The same outputs and the output units' weighted sums before their activation (double
# precision), in one pass: list(outputs, sums), each one column per output unit.
qx_param_store_sums <- function(weights) {
  r <- .Call("qx_param_store_sums", as.double(weights), PACKAGE = "quillex")
  list(outputs = r[[1L]], sums = r[[2L]])
}

# Outputs of the loaded network at `weights` for the rows of `inputs`: a matrix with one
# column per output unit (softmax: the probabilities) and, with `hazard`, the cumulative
# hazard of the time grid at each row's last input. Single precision, as tolknntest gives it.
qx_param_outputs <- function(model, weights, inputs, hazard = FALSE) {
  n <- nrow(inputs)
  n_out <- model$net$n_out
  if (n == 0L) return(list(output = matrix(0, 0L, n_out), hazard = double(0)))
  r <- qx_core("tolknntest", n, as.single(inputs), single(n * n_out),
               as.double(weights[seq_len(model$net$n_weights)]), as.integer(hazard), 0L,
               single(n), double(1))
  list(output = matrix(as.double(r[[3L]]), n, n_out),
       hazard = if (hazard) as.double(r[[7L]]))
}

# Network outputs for new rows: loads the network of `model`, computes them and releases it.
qx_param_predict <- function(model, weights, inputs, hazard = FALSE) {
  qx_param_set_net(model)
  on.exit(qx_core("unset_tolknet"))
  qx_param_outputs(model, weights, inputs, hazard)
}

# Value, decay penalty, gradient and (when asked) Hessian of the penalised objective at
# `params`. tolkdfunc
# comes first: it stores theta, which tolknnHessian takes from the store.
qx_param_evaluate <- function(model, params, hessian) {
  n <- model$n_params
  r <- qx_core("tolkdfunc", as.double(params), double(n), double(1))
  h <- if (hessian) {
    m <- matrix(qx_core("tolknnHessian", as.double(params[seq_len(model$net$n_weights)]),
                        double(n * n))[[2L]], n, n)
    dimnames(m) <- list(model$names, model$names)
    m
  }
  list(params = as.double(params), value = r[[3L]], penalty = qx_decay_penalty(params),
       gradient = r[[2L]], hessian = h)
}

# One start from `start` over the parameters marked in `free`, by the minimiser of
# settings$method: qx_minimise, or the BFGS minimiser of tolkdovm (qx_vm_minimise, its trace
# shown with settings$trace). Returns the parameters, the objective, whether the minimiser
# stopped at its iteration limit and its record (qx_run_record).
qx_param_run <- function(model, start, free, settings, show = settings$trace) {
  if (settings$method == "lbfgs") {
    run <- qx_minimise(start, free, settings$maxit, show)
    return(list(params = run$params, value = run$value, limit_reached = run$limit_reached,
                record = qx_run_record(run)))
  }
  run <- qx_vm_minimise(start, free, settings$maxit, show)
  list(params = run$params, value = run$value, limit_reached = run$limit_reached,
       record = qx_run_record())
}

# Minimises from every column of `starts` and evaluates the best: gradient and, with
# settings$hessian, the Hessian, after Newton steps. `place(w, s)` turns the weights of start
# s into its full parameter vector, setting output biases and theta from the data (s is 0
# for the null model). `null_free`, when given, marks the parameters of a null model, fitted
# once from a zero start; its evaluation is returned as `null`. With `outputs`, the network's
# outputs at the fit for the store's cases (qx_param_store_outputs) come back as `outputs`,
# and with `sums` also their weighted sums before the activation as `sums`. Loads and releases
# the network and training stores.
qx_param_fit <- function(model, store, starts, free, settings, place, null_free = NULL,
                         outputs = FALSE, sums = FALSE) {
  qx_param_set_net(model)
  qx_param_set_train(store)
  on.exit({ qx_core("unset_tolktrain"); qx_core("unset_tolknet") })
  restore <- qx_param_blocked(settings$threads)
  on.exit(restore(), add = TRUE)
  if (!is.null(store$bounds)) qx_param_set_bounds(store$bounds)
  placed <- vapply(seq_len(ncol(starts)), function(s) place(starts[, s], s),
                   numeric(model$n_params))
  best <- qx_best_start(matrix(placed, model$n_params),
                        function(start) qx_param_run(model, start, free, settings))
  at <- qx_param_evaluate(model, best$params, settings$hessian)
  if (settings$hessian) at <- qx_newton(at, free, function(p) qx_param_evaluate(model, p, TRUE))
  null <- if (!is.null(null_free)) {
    run <- qx_param_run(model, place(double(model$net$n_weights), 0L), null_free, settings,
                        show = FALSE)
    null_at <- qx_param_evaluate(model, run$params, settings$hessian)
    if (settings$hessian)
      qx_newton(null_at, null_free, function(p) qx_param_evaluate(model, p, TRUE))
    else null_at
  }
  held <- if (sums) qx_param_store_sums(at$params)
          else if (outputs) list(outputs = qx_param_store_outputs(at$params))
  list(at = at, null = null, outputs = held$outputs, sums = held$sums,
       limit_reached = best$limit_reached, record = best$record,
       start_values = best$start_values, best_start = best$best_start)
}

# The linear map from the weights of one output unit of a network without hidden units (its
# bias first, then one skip weight per standardised input) to the intercept and slopes on the
# covariates' original scale: b - sum(w c / s) and w / s. Inputs beyond the scaled ones (the
# time input of a hazard model) are carried with the factor in `extra`.
qx_param_unscale <- function(scaling, extra = numeric(0)) {
  p <- length(scaling$center)
  m <- diag(1 + p + length(extra))
  m[1L, 1L + seq_len(p)] <- -scaling$center / scaling$scale
  m[1L + seq_len(p), 1L + seq_len(p)] <- diag(1 / scaling$scale, p)
  if (length(extra)) m[cbind(1L + p + seq_along(extra), 1L + p + seq_along(extra))] <- extra
  m
}

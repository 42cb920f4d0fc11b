# The memory a fit will need, estimated from its sizes before anything is allocated, against
# the limit of the option quillex.max_memory: a fit that would exceed it stops with the
# estimate and the setting that drives it, instead of growing R until the system kills it.
# The estimate counts the main terms: the network description, the data (the copies R makes
# of it for the fit and the core's training store, with the time grid of the hazard model and
# the time points of a time-varying model), the minimiser's metric, and the Hessian with its
# sums.

# The limit in bytes: getOption("quillex.max_memory") when set, otherwise the machine's
# physical memory where it can be read (MemTotal of /proc/meminfo, on Linux), otherwise
# 8 GB.
qx_memory_limit <- function() {
  limit <- getOption("quillex.max_memory")
  if (is.null(limit)) return(qx_machine_memory())
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit <= 0)
    qx_stop(sprintf("option quillex.max_memory must be a positive number of bytes (or NULL for the machine's memory), not %s",
                    qx_show(limit)))
  as.double(limit)
}

# (read once per session: every fit checks its memory against it)
qx_machine_memory <- local({
  bytes <- NULL
  function() {
    if (!is.null(bytes)) return(bytes)
    info <- if (file.exists("/proc/meminfo"))
      tryCatch(readLines("/proc/meminfo", n = 5L), error = function(e) character(0))
    total <- grep("^MemTotal:", info, value = TRUE)
    kb <- suppressWarnings(as.numeric(gsub("[^0-9]", "", total)))
    bytes <<- if (length(kb) == 1L && is.finite(kb) && kb > 0) kb * 1024 else 8e9
    bytes
  }
})

# A size in bytes as people read it: three significant digits and a decimal unit.
qx_format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")
  k <- max(0L, min(length(units) - 1L, floor(log10(max(bytes, 1)) / 3)))
  sprintf("%.3g %s", bytes / 1000^k, units[k + 1L])
}

qx_format_count <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

# Bytes per case that a fit of each family requests for its data, from R's allocator and the
# core's together, as a count of the requests measures them (tests/testthat/
# test-pkg-memory-limit.R): a + b per input + c per hidden unit + d per input and hidden unit,
# for the model frame, the design, its standardised and single-precision copies (the core
# standardises qx_surv's and qx_fit's inputs as it loads them, without a copy in R), the
# sorted training store and the case arrays of the objective. The hazard model (`hazard`) adds the
# check of its hidden units at each case's own time; the time-varying proportional-hazards
# model (`ph_time`) its outputs at every case's own time point. A new family (or routine) adds
# its row here. The starts run one after another on the same store, so further starts add
# only their weights.
qx_case_bytes <- list(surv = c(a = 633, b = 27, c = 9, d = 0),
                      hazard = c(a = 810, b = 220, c = 127, d = 17),
                      fit = c(a = 158, b = 15, c = 12, d = 0),
                      ph = c(a = 800, b = 8, c = 5, d = 0),
                      ph_time = c(a = 1080, b = 132, c = 0, d = 0))

# The parts of the memory of a fit of `n` cases by a network of `n_in` inputs (the time input
# included), `hidden` hidden units and `n_out` outputs: a named list of list(bytes, what,
# remedy), `what` and `remedy` functions that give the part's description and the setting that
# drives it (formatted only for a message: every fit checks its parts). `grid` is the hazard
# model's grid (0 otherwise), `times` the time points of a time-varying proportional-hazards
# model (0 otherwise), `ph` TRUE for the proportional-hazards stores; `family` names the row
# of qx_case_bytes.
qx_memory_parts <- function(n, n_in, hidden, n_out, skip, hessian, restarts, grid = 0,
                            times = 0, ph = FALSE,
                            family = if (ph) (if (times > 0) "ph_time" else "ph")
                                     else if (grid > 0) "hazard" else "surv") {
  w <- hidden * (n_in + 1) + n_out * (1 + hidden + skip * n_in)
  units <- n_in + hidden + n_out + 1
  delayedAssign("hidden_setting", sprintf("reduce 'hidden' (%s)", qx_format_count(hidden)))
  slots <- max(times, 1)
  # the data as measured per case; a time-varying model's store adds each case's output and
  # relative risk at every time point (its hidden outputs are formed again where read), and
  # the check of its hidden units reads the network at the time points for a sample of the
  # cases, some 50 000 rows in all (hidden_share)
  per_case <- qx_case_bytes[[family]]
  checked <- if (times > 0) min(n, ceiling(5e4 / times)) * times else 0
  store <- n * (per_case[["a"]] + per_case[["b"]] * n_in + per_case[["c"]] * hidden +
                  per_case[["d"]] * n_in * hidden) +
    if (times > 0) 24 * n * times + checked * (130 + 48 * n_in + 68 * hidden + 8 * n_in * hidden)
    else 0
  part <- function(bytes, what, remedy)
    list(bytes = bytes, what = function() what, remedy = function() remedy)
  list(
    network = part(w * (120 + 8 * restarts), sprintf("the description of the %s weights", qx_format_count(w)),
                   hidden_setting),
    store = part(store, "the training data and its copies", if (times > 0)
                   sprintf("give fewer time points with 'times' (%s)", qx_format_count(times))
                 else "use fewer cases"),
    # each grid point of each case holds the network's units with their derivatives, in
    # three doubles per unit
    grid = part(24 * n * (units + 1) * grid, sprintf("the network's outputs on the time grid of every case (cases x units x grid, %s x %s x %s)",
                                                 qx_format_count(n), qx_format_count(units), qx_format_count(grid)),
                sprintf("reduce 'grid' (%s)", qx_format_count(grid))),
    metric = part(8 * w * (w + 1) / 2 + 40 * w, sprintf("the minimiser's metric, which grows with the square of the %s weights",
                                                        qx_format_count(w)), hidden_setting),
    hessian = part(if (hessian) 40 * w^2 + 8 * (if (ph) ((n_in + 1) * hidden)^2 * slots else units^2)
                   else 0,
                   sprintf("the Hessian, which grows with the square of the %s weights",
                           qx_format_count(w)), sprintf("set hessian = FALSE or %s", hidden_setting)))
}

# Stops when the parts (from qx_memory_parts) add up to more than the limit, with the
# estimate, the limit and the part that takes most of it; `caller` opens the message.
qx_check_memory <- function(parts, caller) {
  bytes <- vapply(parts, function(p) p$bytes, numeric(1))
  total <- sum(bytes)
  limit <- qx_memory_limit()
  if (is.finite(total) && total <= limit) return(invisible(total))
  main <- parts[[which.max(bytes)]]
  qx_stop(sprintf("%s: the fit would need about %s of memory, above the limit of %s (option quillex.max_memory); most of it (%s) is %s: %s, or raise the limit with options(quillex.max_memory = <bytes>)",
                  caller, qx_format_bytes(total), qx_format_bytes(limit),
                  qx_format_bytes(max(bytes)), main$what(), main$remedy()))
}

# The memory a fit will need, estimated from its sizes before anything is allocated, against
# the limit of the option quillex.max_memory: a fit that would exceed it stops with the
# estimate and the setting that drives it, instead of growing R until the system kills it.
# The estimate counts the main terms: the network description, the training store (with the
# time grid of the hazard model and the time points of a time-varying model), the
# minimiser's metric, and the Hessian with its sums.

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

# The parts of the memory of a fit of `n` cases by a network of `n_in` inputs (the time input
# included), `hidden` hidden units and `n_out` outputs: a named list of list(bytes, what,
# remedy), `what` and `remedy` functions that give the part's description and the setting that
# drives it (formatted only for a message: every fit checks its parts). `grid` is the hazard
# model's grid (0 otherwise), `times` the time points of a time-varying proportional-hazards
# model (0 otherwise), `ph` TRUE for the proportional-hazards stores.
qx_memory_parts <- function(n, n_in, hidden, n_out, skip, hessian, restarts, grid = 0,
                            times = 0, ph = FALSE) {
  w <- hidden * (n_in + 1) + n_out * (1 + hidden + skip * n_in)
  units <- n_in + hidden + n_out + 1
  delayedAssign("hidden_setting", sprintf("reduce 'hidden' (%s)", qx_format_count(hidden)))
  slots <- max(times, 1)
  # the proportional-hazards store: single-precision inputs, each case's hidden outputs and
  # four sums (kind 1), or its output and relative risk at every time point (kind 2, whose
  # hidden outputs are formed again where they are read), with the schedule's weights and
  # offsets
  store <- if (ph) 4 * n * n_in + 8 * n * (if (times > 0) 3 * (times + 1) + 3 else hidden + 6)
           else 4 * n * (n_in + n_out) + 8 * n * (n_in + hidden + 4)
  part <- function(bytes, what, remedy)
    list(bytes = bytes, what = function() what, remedy = function() remedy)
  list(
    network = part(w * (120 + 8 * restarts), sprintf("the description of the %s weights", qx_format_count(w)),
                   hidden_setting),
    store = part(store, "the training data", if (times > 0)
                   sprintf("give fewer time points with 'times' (%s)", qx_format_count(times))
                 else "use fewer cases"),
    grid = part(8 * n * units * grid, sprintf("the network's outputs on the time grid of every case (cases x units x grid, %s x %s x %s)",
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

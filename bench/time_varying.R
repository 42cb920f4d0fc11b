# time_varying.R - the time-varying proportional-hazards kind (the last input replaced by each
# time point): cost of one phtfunc evaluation as the number of time points T grows, beside
# the ordinary kind on the same network; the same at N = 1e5, H = 8, T = 20 and 100, in stored
# order and over a risk-set schedule (the R interface's path), on one thread; and the peak
# memory of its Hessian (phtfunc2), each measured in a child process from /proc/self/status
# (VmHWM). p = 10 covariates plus the time input, H hidden units with direct connections,
# decay 0.01.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
decay <- 0.01

# Inputs of the time-varying kind: the covariates and a last column for the time points, and
# T time points on a log-even grid over the observed times; each case is at risk up to the
# last grid point not after its time (cases before the first point are in no risk set). The
# network sees the grid's rank on -2..2.
tv_cases <- function(cs, T) {
  grid <- exp(seq(log(min(cs$time)), log(max(cs$time)), length.out = T))
  list(n = cs$n, x = cbind(cs$x, 0), status = cs$status, T = as.integer(T),
       index = as.integer(findInterval(cs$time, grid) - 1L),
       points = seq(-2, 2, length.out = T))
}

tv_train <- function(tv) {
  invisible(core("set_phttrain", as.integer(tv$n), as.single(tv$x), tv$status, tv$T, tv$index,
                 as.single(tv$points)))
}

vm_kb <- function(key) {
  line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--hessian-child") {
  # child: one Hessian of n cases, T time points, H hidden units; prints key=value
  T <- as.integer(args[2]); n <- as.integer(args[3]); H <- as.integer(args[4])
  cs <- cox_cases(bench_data(n))
  tv <- tv_cases(cs, T)
  net <- one_layer(cs$p + 1L, H)
  ph_net(net, decay)
  tv_train(tv)
  w <- start_weights(net)
  invisible(phtfunc(w))
  gc()
  cat("5", file = "/proc/self/clear_refs")   # restarts VmHWM from the current resident set
  before <- vm_kb("VmRSS")
  t0 <- now()
  out <- core("phtfunc2", as.double(w), double(net$W^2))[[2]]
  sec <- now() - t0
  after <- vm_kb("VmHWM")
  unset("unset_phttrain", "unset_phtnet")
  cat(sprintf("before_kb=%.0f after_kb=%.0f sec=%.6g finite=%d\n", before, after, sec,
              as.integer(all(is.finite(out)))))
  quit(save = "no")
}

n <- pick(2000L, 500L)
H <- 8L
points <- pick(c(10L, 30L, 100L, 300L, 1000L), c(10L, 30L, 100L))
reps <- pick(3L, 2L)
cs <- cox_cases(bench_data(n))
net <- one_layer(cs$p + 1L, H)
w <- start_weights(net)

# one row of the evaluation table: t seconds per evaluation over `passes` forward passes
# (N*T) and `slots` case-slots at risk
eval_row <- function(label, t, passes, slots, t_ordinary = t) {
  data.frame(T = label, `slots at risk` = fmt(slots), `ms / eval` = fmt(1e3 * t),
             `us / (N*T)` = fmt(1e6 * t / passes), `us / slot` = fmt(1e6 * t / slots),
             `x ordinary` = fmt(t / t_ordinary), check.names = FALSE)
}

say("time_varying: ordinary kind, n = %d", n)
ph_net(net, decay)
ph_train(list(n = cs$n, x = cbind(cs$x, 0.5), status = cs$status))
t_ordinary <- median(time_calls(function() phtfunc(w), pick(10L, 5L)))
unset("unset_phtrain")
rows <- list(eval_row("1 (ordinary kind)", t_ordinary, n, n))
for (T in points) {
  say("time_varying: n = %d, T = %d", n, T)
  tv <- tv_cases(cs, T)
  tv_train(tv)
  t <- median(time_calls(function() phtfunc(w), reps))
  unset("unset_phttrain")
  rows[[length(rows) + 1]] <- eval_row(as.character(T), t, n * T, sum(pmax(tv$index + 1L, 0L)),
                                       t_ordinary)
}
unset("unset_phtnet")
print_table(sprintf("Time-varying kind: one phtfunc evaluation as T grows (N = %s, H = %d, W = %d)",
                    format(n, big.mark = ","), H, net$W),
            do.call(rbind, rows),
            c(sprintf("Medians of %d evaluations. slots at risk = sum over cases of the time", reps),
              "points at which the case is at risk (what the gradient visits); the risk pass",
              "visits all N*T. x ordinary = cost relative to the ordinary kind on the same network",
              "and cases."))

# value + gradient at N = 1e5 on one thread, the ordinary kind beside it on the same cases and
# hidden units, each without and with a schedule of one case per tie group
big_n <- pick(100000L, 20000L)
big_reps <- pick(9L, 3L)
say("time_varying: value + gradient, n = %d", big_n)
old_threads <- set_threads(1L)
big <- cox_cases(bench_data(big_n))
ordinary_net <- one_layer(big$p, H)
ph_net(ordinary_net, decay)
ph_train(big)
w_ord <- start_weights(ordinary_net)
t_ord <- c(stored = median(time_calls(function() phtfunc(w_ord), big_reps)))
ph_stored_order_schedule(big$n)
t_ord["schedule"] <- median(time_calls(function() phtfunc(w_ord), big_reps))
unset("unset_phtrain", "unset_phtnet")
big_rows <- list(data.frame(T = "1 (ordinary kind)", `stored ms` = fmt(1e3 * t_ord[["stored"]]),
                            `x ordinary` = "1", `schedule ms` = fmt(1e3 * t_ord[["schedule"]]),
                            `x ordinary ` = "1", check.names = FALSE))
for (T in c(20L, 100L)) {
  tv <- tv_cases(big, T)
  ph_net(net, decay)
  tv_train(tv)
  t_st <- median(time_calls(function() phtfunc(w), big_reps))
  ph_stored_order_schedule(big$n)
  t_sc <- median(time_calls(function() phtfunc(w), big_reps))
  unset("unset_phttrain", "unset_phtnet")
  big_rows[[length(big_rows) + 1]] <-
    data.frame(T = as.character(T), `stored ms` = fmt(1e3 * t_st),
               `x ordinary` = fmt(t_st / t_ord[["stored"]]), `schedule ms` = fmt(1e3 * t_sc),
               `x ordinary ` = fmt(t_sc / t_ord[["schedule"]]), check.names = FALSE)
}
invisible(set_threads(old_threads))
print_table(sprintf("Time-varying kind: value + gradient at N = %s, H = %d, one thread",
                    format(big_n, big.mark = ","), H),
            do.call(rbind, big_rows),
            c(sprintf("Medians of %d phtfunc calls. stored: the entry points' stored order;", big_reps),
              "schedule: one case per tie group, the sums of the R interface's fits. x ordinary =",
              "cost relative to the ordinary kind on the same cases, hidden units and sums."))

hn <- pick(100L, 50L)
hpoints <- pick(c(10L, 100L, 1000L), c(10L, 100L))
n_in <- cs$p + 1L
mem <- lapply(hpoints, function(T) {
  say("time_varying: Hessian, n = %d, T = %d", hn, T)
  out <- system2("Rscript", c(script, "--hessian-child", T, hn, H), stdout = TRUE)
  kv <- regmatches(out, regexpr("before_kb=.*", out))
  v <- as.numeric(sub(".*=", "", strsplit(kv, " ")[[1]]))
  # the largest private sum: the risk-set sums of the first derivatives at every time point,
  # T rows of the weights rounded up to a multiple of 8
  largest <- T * (ceiling(net$W / 8) * 8) * 8 / 2^20
  data.frame(T = T, `Hessian s` = fmt_sec(v[3]), `RSS before MB` = fmt(v[1] / 1024),
             `peak during MB` = fmt(v[2] / 1024), `peak added MB` = fmt((v[2] - v[1]) / 1024),
             `largest sum MB` = fmt(largest), finite = if (v[4] == 1) "yes" else "no",
             check.names = FALSE)
})
print_table(sprintf("Time-varying kind: peak memory of phtfunc2 (N = %d, H = %d, %d inputs, W = %d)",
                    hn, H, n_in, net$W),
            do.call(rbind, mem),
            c("Each row is a child process: its resident set after loading the store and one",
              "evaluation, and its peak resident set (VmHWM, restarted just before) during the",
              "Hessian. largest sum = the size of its risk-set sums of first derivatives, one row",
              "of weights per time point."))

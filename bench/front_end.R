# front_end.R - the R front end of qx_ph at a million rows: a one-iteration fit of a network
# (H = 4) on generated data with p = 10 and 50 standard-normal covariates, the share of its
# whole call that the front end takes (model frame, design, aliasing check, scaling, load:
# everything but the minimiser and the evaluations at the fit, from Rprof), and the size of the
# fitted object in memory and saved beside coxph's (one iteration, its defaults). Target:
# object <= 1.5 x coxph's.
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(dirname(script), "common.R"))
suppressPackageStartupMessages({
  library(quillex)
  library(survival)
})
n <- pick(1e6, 1e5)
saved <- function(object) as.numeric(length(serialize(object, NULL)))
rows <- lapply(c(10L, 50L), function(p) {
  set.seed(1)
  d <- as.data.frame(matrix(rnorm(n * p), n, p))
  d$time <- rexp(n)
  d$status <- rbinom(n, 1, 0.7)
  # (written in the global environment, so that a saved fit does not carry this frame's data)
  fo <- reformulate(names(d)[seq_len(p)], quote(Surv(time, status)), env = globalenv())
  prof <- tempfile()
  Rprof(prof, interval = 0.01)
  t_qx <- system.time(f <- suppressWarnings(qx_ph(fo, data = d, hidden = 4, maxit = 1, seed = 1)))[["elapsed"]]
  Rprof(NULL)
  s <- summaryRprof(prof)$by.total
  part <- function(fn) {
    key <- paste0("\"", fn, "\"")
    if (key %in% rownames(s)) s[key, "total.time"] else 0
  }
  front <- part("qx_model_frame") + part("qx_design") + part("qx_ph_load") + part("qx_ph_store")
  cx <- if (p == 10L) coxph(fo, data = d, iter.max = 1)
  data.frame(N = format(n, big.mark = ",", scientific = FALSE), p = p,
             "qx_ph s" = fmt(t_qx), "front end s" = fmt(front),
             "front / whole" = ratio(front, part("qx_ph")),
             "object MB" = fmt(as.numeric(object.size(f)) / 2^20),
             "coxph object MB" = if (is.null(cx)) "-" else fmt(as.numeric(object.size(cx)) / 2^20),
             "object / coxph's" = if (is.null(cx)) "-" else ratio(as.numeric(object.size(f)), as.numeric(object.size(cx))),
             "saved MB" = fmt(saved(f) / 2^20),
             "coxph saved MB" = if (is.null(cx)) "-" else fmt(saved(cx) / 2^20),
             "saved / coxph's" = if (is.null(cx)) "-" else ratio(saved(f), saved(cx)),
             check.names = FALSE)
})
print_table("qx_ph's front end at scale (one-iteration network fit, H = 4)", do.call(rbind, rows),
            c("front end: Rprof total time of qx_model_frame, qx_design (with the aliasing check), qx_ph_store and qx_ph_load (with the collection of R's garbage from 1e6 cases).",
              "object sizes by object.size, which counts the rows' names of every part again; saved: the bytes of serialize(); coxph at p = 10 only (at p = 50 its one iteration takes some 40 s).",
              sprintf("Load average at the end: %s.", readLines("/proc/loadavg"))))

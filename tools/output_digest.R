# output_digest.R - md5 digests of a fixed set of the core's outputs, to hold one build's numbers
# against another's bit for bit: the .C entry points in stored order, qx_ph fits over a risk-set
# schedule (strata, ties, hidden units), linear and time-varying, qx_surv and qx_fit fits, their
# predictions and Hessians, each at 1 and 8 threads. Run from the checkout root with the build
# to check first in R_LIBS; prints one line per group and the digest of them all.
suppressPackageStartupMessages({ library(quillex); library(survival) })
for (f in c("helper-core.R", "helper-ph.R", "helper-param.R", "helper-reliability.R"))
  source(file.path("tests", "testthat", f))

digest <- function(x) {
  path <- tempfile()
  saveRDS(x, path, compress = FALSE, version = 2)
  on.exit(unlink(path))
  unname(tools::md5sum(path))
}

# The .C entry points of the proportional-hazards kinds in stored order: value, gradient and
# Hessian of a larger random problem with tied time slots.
stored_order <- function() {
  out <- list()
  for (kind in 1:2) {
    cfg <- ph_case(n = 70, n_in = 4, hidden = 3, times = 6, seed = 11)
    load_ph(cfg, kind)
    out[[kind]] <- list(ph_eval(cfg$params), ph_hessian(cfg$params, raw = TRUE))
    unload_ph()
  }
  out
}

fits <- function(threads) {
  lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "inst")])
  lung$grp <- factor(lung$inst %% 3)
  nd <- lung[1:6, ]
  ph_net <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog + strata(grp), data = lung,
                  hidden = 3, maxit = 60, seed = 5, hessian = TRUE, threads = threads)
  ph_breslow <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung, ties = "breslow",
                      hidden = 3, maxit = 60, seed = 6, threads = threads)
  ph_lin <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog + strata(grp), data = lung,
                  threads = threads)
  ph_tv <- qx_ph(Surv(time, status) ~ age + sex, data = lung, time_varying = TRUE, times = 8,
                 hidden = 2, maxit = 40, seed = 7, threads = threads)
  hearts <- survival::heart
  ph_counting <- qx_ph(Surv(start, stop, event) ~ age + transplant, data = hearts,
                       hidden = 2, maxit = 40, seed = 8, threads = threads)
  sv_weib <- qx_surv(Surv(time, status) ~ age + sex, data = lung, dist = "weibull",
                     threads = threads)
  sv_net <- qx_surv(Surv(time, status) ~ age + sex + ph.ecog, data = lung, dist = "lognormal",
                    hidden = 2, maxit = 60, seed = 9, threads = threads)
  ft_sq <- qx_fit(mpg ~ wt + hp, data = mtcars, hidden = 2, maxit = 80, seed = 10,
                  threads = threads)
  ft_ent <- qx_fit(am ~ wt + hp, data = mtcars, loss = "entropy", threads = threads)
  list(
    ph_net = list(ph_net$weights, ph_net$loglik, vcov(ph_net),
                  predict(ph_net, newdata = nd, type = "lp"),
                  predict(ph_net, newdata = nd, type = "survival", times = c(100, 300))),
    ph_breslow = list(ph_breslow$weights, ph_breslow$loglik,
                      predict(ph_breslow, newdata = nd, type = "risk")),
    ph_lin = list(coef(ph_lin), vcov(ph_lin), ph_lin$loglik,
                  predict(ph_lin, newdata = nd, type = "cumhaz", times = c(100, 300))),
    ph_tv = list(ph_tv$weights, ph_tv$loglik,
                 predict(ph_tv, newdata = nd, type = "survival", times = c(100, 300))),
    ph_counting = list(ph_counting$weights, ph_counting$loglik),
    sv_weib = list(coef(sv_weib), vcov(sv_weib), predict(sv_weib, newdata = nd, type = "lp")),
    sv_net = list(sv_net$weights, logLik(sv_net), predict(sv_net, newdata = nd)),
    ft_sq = list(ft_sq$weights, predict(ft_sq, newdata = mtcars[1:5, ])),
    ft_ent = list(coef(ft_ent), vcov(ft_ent)))
}

groups <- list(reference = reference_numbers(), stored_order = stored_order())
for (threads in c(1L, 8L)) {
  previous <- .Call("qx_set_threads", threads, PACKAGE = "quillex")
  groups[[paste0("stored_order_", threads)]] <- stored_order()
  .Call("qx_set_threads", previous, PACKAGE = "quillex")
  groups[[paste0("fits_", threads)]] <- suppressWarnings(fits(threads))
}
lines <- vapply(groups, digest, "")
for (g in names(lines)) cat(sprintf("%-16s %s\n", g, lines[[g]]))
cat(sprintf("%-16s %s\n", "all", digest(unname(lines))))

# Networks without hidden units are the classical accelerated-failure-time models: fitted by
# the core's minimiser they reach survreg's maximum likelihood on the lung data.

lung_fixture <- function() {
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  x <- scale(as.matrix(d[, c("age", "sex", "ph.ecog")]))
  x <- matrix(as_float(x), nrow(x), dimnames = list(NULL, colnames(x)))
  list(x = x, time = as_float(d$time), status = d$status - 1)
}

fit_aft <- function(dist, fx) {
  net <- one_layer(ncol(fx$x), 0, 1)
  set_param_net(net, dist = dist)
  set_param_train(fx$x, cbind(fx$status), rep(1, nrow(fx$x)), fx$time)
  start <- c(-mean(log(fx$time)), rep(0, ncol(fx$x)), if (dist %in% 2:4) 0)
  r <- core("tolkdovm", length(start), start, double(1), 1000L, 0L, rep(1L, length(start)))
  unload_param()
  list(params = r[[2]], value = r[[3]])
}

test_that("tolkdovm reaches survreg's fit for the four classical distributions", {
  fx <- lung_fixture()
  dists <- list(exponential = 1, loglogistic = 2, lognormal = 3, weibull = 4)
  for (name in names(dists)) {
    code <- dists[[name]]
    ref <- survival::survreg(survival::Surv(fx$time, fx$status) ~ fx$x, dist = name)
    fit <- fit_aft(code, fx)
    loglik <- -fit$value
    if (name == "lognormal") loglik <- loglik - sum(fx$status) * log(sqrt(2 * pi))
    expect_equal(loglik, ref$loglik[2], tolerance = 1e-6, label = name)
    w <- fit$params[seq_len(ncol(fx$x) + 1)]
    expect_equal(w, -unname(coef(ref)), tolerance = 1e-3, label = name)
    if (code != 1) expect_equal(fit$params[length(fit$params)], -log(ref$scale),
                                tolerance = 1e-3, label = name)
  }
})

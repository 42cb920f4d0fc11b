# The two models survreg lacks, held against plainly written R log-likelihoods on lung: the
# log-hazard on a time grid and the log-normal with a network scale, both without hidden
# units. At qx_surv's coefficients the R log-likelihood must equal logLik(), be at its
# maximum (its Newton step a negligible fraction of a standard error) and have the inverse
# of its numerical Hessian as vcov().

lk_data <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
lk_model <- Surv(time, status) ~ age + sex + ph.ecog
lk_x <- cbind(1, as.matrix(lk_data[, c("age", "sex", "ph.ecog")]))
lk_event <- lk_data$status == 2

# log h(t) = x'b + g t; the cumulative hazard is the right-endpoint sum over G slices of (0, t].
grid_loglik <- function(beta, G) {
  lin <- drop(lk_x %*% beta[1:4])
  slope <- beta[5]
  H <- vapply(seq_along(lin), function(i) {
    t <- lk_data$time[i]
    sum(exp(lin[i] + slope * seq_len(G) * t / G)) * t / G
  }, numeric(1))
  sum(lk_event * (lin + slope * lk_data$time)) - sum(H)
}

# log T = x'b + exp(x'c) W with W standard normal: the density of T itself for events.
scale_loglik <- function(beta) {
  mu <- drop(lk_x %*% beta[1:4])
  log_scale <- drop(lk_x %*% beta[5:8])
  z <- (log(lk_data$time) - mu) / exp(log_scale)
  sum(ifelse(lk_event, dnorm(z, log = TRUE) - log_scale - log(lk_data$time),
             pnorm(z, lower.tail = FALSE, log.p = TRUE)))
}

lk_cases <- list(
  hazard = list(fit = function() qx_surv(lk_model, data = lk_data, dist = "hazard", grid = 8),
                loglik = function(b) grid_loglik(b, 8),
                names = c("(Intercept)", "age", "sex", "ph.ecog", "(time)")),
  lognormal_scale = list(
    fit = function() qx_surv(lk_model, data = lk_data, dist = "lognormal_scale"),
    loglik = scale_loglik,
    names = c("(Intercept)", "age", "sex", "ph.ecog",
              paste0("Log(scale):", c("(Intercept)", "age", "sex", "ph.ecog")))))

for (name in names(lk_cases)) {
  test_that(paste("without hidden units the", name, "model maximises its likelihood"), {
    case <- lk_cases[[name]]
    fit <- case$fit()
    beta <- coef(fit)
    expect_identical(names(beta), case$names)
    expect_true(fit$convergence$converged)
    expect_lt(abs(case$loglik(beta) / as.numeric(logLik(fit)) - 1), 1e-6)
    info <- -numDeriv::hessian(case$loglik, beta)
    se <- sqrt(diag(solve(info)))
    step <- solve(info, numDeriv::grad(case$loglik, beta))
    expect_lt(max(abs(step / se)), 1e-3)
    expect_lt(max(abs(sqrt(diag(vcov(fit))) / se - 1)), 1e-3)
    expect_identical(attr(logLik(fit), "df"), length(beta))
  })
}

test_that("the hazard model sums over `grid` slices of a time input that is only rescaled", {
  coarse <- qx_surv(lk_model, data = lk_data, dist = "hazard", grid = 2)
  expect_lt(abs(grid_loglik(coef(coarse), 2) / as.numeric(logLik(coarse)) - 1), 1e-6)
  expect_gt(abs(grid_loglik(coef(coarse), 8) - as.numeric(logLik(coarse))), 1)
  expect_equal(coarse$time_scale, sqrt(mean(lk_data$time^2)))
  expect_equal(unname(coarse$weights["(time)->out"] / coarse$time_scale),
               unname(coef(coarse)["(time)"]))
})

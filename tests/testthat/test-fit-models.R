# qx_fit without hidden units is lm (least squares), glm's logistic regression (entropy, and
# softmax with two classes) and the multinomial logit (softmax), the last held against a
# plainly written log-likelihood, as is the likelihood of censored labels; with hidden units
# a softmax network recovers a problem no linear model separates.

rel_diff <- function(a, b) max(abs(a / b - 1))

fm_cars <- mtcars
fm_cars$cyl <- factor(fm_cars$cyl)
fm_cars$w <- rep(c(1, 2, 1, 3), 8)

glm_cases <- list(
  squared = list(fit = function() qx_fit(mpg ~ wt + hp + cyl, data = fm_cars, weights = w),
                 ref = function() lm(mpg ~ wt + hp + cyl, data = fm_cars, weights = w)),
  entropy = list(fit = function() qx_fit(am ~ wt + hp, data = fm_cars, loss = "entropy",
                                         weights = w),
                 ref = function() glm(am ~ wt + hp, data = fm_cars, family = binomial,
                                      weights = w)),
  entropy_factor = list(fit = function() qx_fit(factor(am) ~ mpg + cyl, data = fm_cars,
                                                loss = "entropy"),
                        ref = function() glm(factor(am) ~ mpg + cyl, data = fm_cars,
                                             family = binomial)),
  softmax_two = list(fit = function() qx_fit(factor(am) ~ mpg + cyl, data = fm_cars,
                                             loss = "softmax"),
                     ref = function() glm(factor(am) ~ mpg + cyl, data = fm_cars,
                                          family = binomial)))

for (name in names(glm_cases)) {
  test_that(paste("without hidden units qx_fit reproduces the classical fit,", name), {
    fit <- glm_cases[[name]]$fit()
    ref <- glm_cases[[name]]$ref()
    expect_true(fit$convergence$converged)
    expect_identical(names(coef(fit)), names(coef(ref)))
    expect_lt(rel_diff(coef(fit), coef(ref)), 1e-3)
    expect_lt(rel_diff(sqrt(diag(vcov(fit))), sqrt(diag(vcov(ref)))), 1e-3)
    s <- summary(fit)
    expect_lt(rel_diff(s$coefficients[, 4], summary(ref)$coefficients[, 4]), 1e-3)
    if (name == "squared") {
      expect_identical(colnames(s$coefficients), colnames(summary(ref)$coefficients))
      expect_equal(s$sigma, summary(ref)$sigma, tolerance = 1e-5, check.attributes = FALSE)
      expect_error(logLik(fit), "has no likelihood")
    } else {
      expect_lt(abs(logLik(fit) / logLik(ref) - 1), 1e-6)
      expect_identical(attr(logLik(fit), "df"), attr(logLik(ref), "df"))
    }
    if (name == "softmax_two") {
      expect_identical(colnames(fitted(fit)), c("0", "1"))
      expect_equal(fitted(fit)[, "1"], fitted(ref), tolerance = 1e-5)
    } else {
      expect_equal(fitted(fit), fitted(ref), tolerance = 1e-5)
      expect_equal(residuals(fit), residuals(ref, type = "response"), tolerance = 1e-4)
    }
  })
}

fm_lung <- na.omit(survival::lung[, c("ph.ecog", "age", "sex", "wt.loss")])
fm_lung <- fm_lung[fm_lung$ph.ecog < 3, ]
fm_lung$ecog <- factor(fm_lung$ph.ecog)
fm_x <- cbind(1, as.matrix(fm_lung[, c("age", "sex", "wt.loss")]))
fm_classes <- outer(as.integer(fm_lung$ecog), 1:3, "==") + 0

# sum over cases of log(sum of the probabilities of the classes marked possible), with the
# log odds of classes 2 and 3 against class 1 linear in x.
set_loglik <- function(beta, possible) {
  eta <- cbind(0, fm_x %*% matrix(beta, 4))
  p <- exp(eta) / rowSums(exp(eta))
  sum(log(rowSums(p * possible)))
}

check_maximum <- function(fit, loglik) {
  beta <- as.vector(t(coef(fit)))
  expect_lt(abs(loglik(beta) / as.numeric(logLik(fit)) - 1), 1e-6)
  info <- -numDeriv::hessian(loglik, beta)
  se <- sqrt(diag(solve(info)))
  expect_lt(max(abs(solve(info, numDeriv::grad(loglik, beta)) / se)), 1e-3)
  expect_lt(max(abs(sqrt(diag(vcov(fit))) / se - 1)), 1e-3)
}

test_that("a softmax fit without hidden units is the multinomial logit", {
  fit <- qx_fit(ecog ~ age + sex + wt.loss, data = fm_lung, loss = "softmax")
  expect_true(fit$convergence$converged)
  expect_identical(dimnames(coef(fit)),
                   list(c("1", "2"), c("(Intercept)", "age", "sex", "wt.loss")))
  expect_identical(rownames(vcov(fit))[1:2], c("1:(Intercept)", "1:age"))
  expect_identical(attr(logLik(fit), "df"), 8L)
  check_maximum(fit, function(b) set_loglik(b, fm_classes))
})

test_that("censored labels: known labels give the softmax fit, sets their probability", {
  plain <- qx_fit(ecog ~ age + sex + wt.loss, data = fm_lung, loss = "softmax")
  known <- fm_classes
  colnames(known) <- levels(fm_lung$ecog)
  same <- qx_fit(known ~ age + sex + wt.loss, data = fm_lung, loss = "softmax",
                 censored = TRUE)
  expect_lt(rel_diff(coef(same), coef(plain)), 1e-6)
  expect_lt(abs(logLik(same) / logLik(plain) - 1), 1e-9)
  # every fourth case is only known to have an ecog score of at least 1
  possible <- known
  unsure <- seq_len(nrow(possible)) %% 4 == 0 & fm_lung$ph.ecog > 0
  possible[unsure, 2:3] <- 1
  fit <- qx_fit(possible ~ age + sex + wt.loss, data = fm_lung, loss = "softmax",
                censored = TRUE)
  expect_true(fit$convergence$converged)
  check_maximum(fit, function(b) set_loglik(b, possible))
  expect_error(residuals(fit), "has no residuals")
})

test_that("a softmax network separates four quadrants that no linear model can", {
  set.seed(11)
  side <- function(n) sample(c(-1, 1), n, replace = TRUE) * runif(n, 0.2, 1)
  toy <- data.frame(x1 = side(200), x2 = side(200))
  toy$cls <- factor(ifelse(toy$x1 * toy$x2 > 0, "same", "opposite"))
  net <- qx_fit(cls ~ x1 + x2, data = toy, loss = "softmax", hidden = 4, decay = 0.01,
                restarts = 3, seed = 1)
  expect_true(net$convergence$converged)
  expect_identical(predict(net, type = "class"), setNames(toy$cls, rownames(toy)))
  new <- expand.grid(x1 = c(-0.8, -0.4, 0.4, 0.8), x2 = c(-0.7, -0.3, 0.3, 0.7))
  prob <- predict(net, newdata = new, type = "prob")
  expect_identical(colnames(prob), c("opposite", "same"))
  expect_lt(max(abs(rowSums(prob) - 1)), 1e-6)
  expect_identical(as.character(predict(net, newdata = new, type = "class")),
                   ifelse(new$x1 * new$x2 > 0, "same", "opposite"))
  expect_equal(predict(net, newdata = new), prob)
  linear <- qx_fit(cls ~ x1 + x2, data = toy, loss = "softmax", decay = 0.01)
  expect_gt(mean(predict(linear, type = "class") != toy$cls), 0.3)
  # three classes: the probabilities of new cases sum to 1
  iris_net <- qx_fit(Species ~ ., data = iris, loss = "softmax", hidden = 3, decay = 0.01,
                     seed = 2)
  expect_lt(max(abs(rowSums(predict(iris_net, newdata = iris[c(1, 60, 120), ],
                                    type = "prob")) - 1)), 1e-6)
})

test_that("predict, fitted and residuals keep the response's classes and missing rows", {
  cars_na <- fm_cars
  cars_na$wt[c(4, 9)] <- NA
  fit <- qx_fit(factor(am, labels = c("auto", "manual")) ~ wt + hp, data = cars_na,
                loss = "entropy", na.action = na.exclude)
  expect_length(fitted(fit), nrow(cars_na))
  expect_identical(unname(which(is.na(fitted(fit)))), c(4L, 9L))
  cls <- predict(fit, newdata = cars_na, type = "class")
  expect_identical(levels(cls), c("auto", "manual"))
  expect_identical(as.character(cls), unname(ifelse(fitted(fit) > 0.5, "manual", "auto")))
  expect_equal(predict(fit, newdata = cars_na, type = "prob"), fitted(fit))
  expect_equal(residuals(fit), (cars_na$am == 1) - fitted(fit))
  numeric <- qx_fit(am ~ wt + hp, data = fm_cars, loss = "entropy")
  expect_identical(levels(predict(numeric, type = "class")), c("0", "1"))
  # least squares with logistic outputs fits proportions: its gradient vanishes at the fit
  props <- data.frame(x = 1:10, y = c(1, 2, 2, 4, 5, 5, 7, 8, 9, 9) / 10)
  sq <- qx_fit(y ~ x, data = props, linear_output = FALSE)
  rss <- function(b) sum((props$y - plogis(b[1] + b[2] * props$x))^2)
  expect_equal(rss(coef(sq)), sq$value, tolerance = 1e-6)
  expect_lt(max(abs(numDeriv::grad(rss, coef(sq)))), 1e-5)
})

test_that("fitted values of a network are its predictions for the rows it was fitted on", {
  nets <- list(
    squared = function() qx_fit(mpg ~ wt + hp, fm_cars, hidden = 3, decay = 0.1, seed = 1),
    logistic = function() qx_fit(I(mpg / 40) ~ wt + hp, fm_cars, hidden = 3, decay = 0.1,
                                 linear_output = FALSE, seed = 1),
    entropy = function() qx_fit(am ~ wt + hp, fm_cars, hidden = 2, loss = "entropy",
                                decay = 0.1, seed = 1),
    softmax = function() qx_fit(cyl ~ wt + hp, fm_cars, hidden = 2, loss = "softmax",
                                decay = 0.1, seed = 1))
  for (name in names(nets)) {
    fit <- suppressWarnings(nets[[name]]())
    type <- if (fit$loss == "squared") "response" else "prob"
    expect_identical(unname(as.matrix(fitted(fit))),
                     unname(as.matrix(predict(fit, newdata = fm_cars, type = type))),
                     info = name)
  }
})

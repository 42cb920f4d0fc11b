# Bad input to qx_fit and its methods stops in R with a message the user can act on, before
# anything reaches the core. One table: what was given, and the complete message it must give.

fv_iris <- iris
fv_iris$w <- ifelse(seq_len(nrow(iris)) == 7, -2, 1)
fv_sets <- model.matrix(~ Species - 1, iris)
colnames(fv_sets) <- levels(iris$Species)
fv_half <- fv_sets
fv_half[1:3, 1] <- 0.5
fv_empty <- fv_sets
fv_empty[c(2, 5), ] <- 0
fv_unused <- cbind(fv_sets, other = 0)
fv_reg <- qx_fit(Sepal.Length ~ Petal.Length, data = iris)
fv_net <- qx_fit(Species ~ Petal.Length, data = iris, loss = "softmax", hidden = 1,
                 decay = 0.1, seed = 1)
fv_two <- qx_fit(cbind(Sepal.Width, Petal.Width) / 5 ~ Petal.Length, data = iris,
                 loss = "entropy")
fv_lung <- survival::lung

fit_bad_input <- list(
  list(quote(qx_fit(Species ~ Petal.Length, data = iris, subset = Species == "setosa",
                    loss = "softmax")),
       "the response factor has one level ('setosa'); a classification needs at least two classes"),
  list(quote(qx_fit(Species ~ Petal.Length, data = iris)),
       "a factor response needs loss = \"softmax\" (or \"entropy\" for two classes)"),
  list(quote(qx_fit(Species ~ Petal.Length, data = iris, loss = "entropy")),
       "loss = \"entropy\" takes a response of two classes, not 3; use loss = \"softmax\""),
  list(quote(qx_fit(Sepal.Width ~ Petal.Length, data = iris, loss = "entropy")),
       "loss = \"entropy\" needs responses between 0 and 1 (0/1 or proportions)"),
  # the core holds the response in single precision: 1e-150 would become 0, 1e150 infinite
  list(quote(qx_fit(I(Sepal.Width * 1e-150) ~ Petal.Length, data = iris)),
       "the response must be 0 or between 1.18e-38 and 3.4e+38 in magnitude (the core holds them in single precision), not 3.5e-150 (150 values outside); rescale it (multiply it by a power of 10) and scale the fit back"),
  list(quote(qx_fit(I(Sepal.Width * 1e150) ~ Petal.Length, data = iris)),
       "not 3.5e+150 (150 values outside)"),
  list(quote(qx_fit(Sepal.Width ~ Petal.Length, data = iris, loss = "softmax")),
       "loss = \"softmax\" needs a factor response, or a matrix with one column per class"),
  list(quote(qx_fit(Species ~ Petal.Length, data = iris, loss = "hinge")),
       "'loss' must be one of \"squared\", \"entropy\", \"softmax\", not \"hinge\""),
  list(quote(qx_fit(Species ~ Petal.Length, data = iris, censored = TRUE)),
       "censored = TRUE applies only to loss = \"softmax\""),
  list(quote(qx_fit(Species ~ Petal.Length, data = iris, loss = "softmax", censored = TRUE)),
       "censored = TRUE needs a matrix of 0/1 indicators, one column per class, as in cbind(a, b, c) ~ x; 1 marks every class a case may belong to"),
  list(quote(qx_fit(fv_half ~ Petal.Length, data = iris, loss = "softmax", censored = TRUE)),
       "censored = TRUE needs a matrix of 0/1 indicators, one column per class, as in cbind(a, b, c) ~ x; 1 marks every class a case may belong to"),
  list(quote(qx_fit(fv_empty ~ Petal.Length, data = iris, loss = "softmax", censored = TRUE)),
       "2 rows of the response name no class; every case needs at least one"),
  list(quote(qx_fit(fv_unused ~ Petal.Length, data = iris, loss = "softmax")),
       "class 'other' occurs in no row of the response; remove its column"),
  list(quote(qx_fit(am ~ wt, data = mtcars, loss = "entropy", linear_output = TRUE)),
       "loss = \"entropy\" needs logistic outputs; drop linear_output"),
  list(quote(qx_fit(factor(am) ~ wt, data = mtcars, loss = "softmax", linear_output = FALSE)),
       "loss = \"softmax\" works on linear outputs; drop linear_output"),
  list(quote(qx_fit(mpg ~ wt, data = mtcars, linear_output = NA)),
       "'linear_output' must be TRUE or FALSE, not NA"),
  list(quote(qx_fit(Surv(time, status) ~ age, data = fv_lung)),
       "a survival response needs qx_surv() or qx_ph(); qx_fit() fits numbers and classes"),
  list(quote(qx_fit(Sepal.Length ~ Petal.Length, data = fv_iris, weights = w)),
       "'weights' must not be negative; 1 row has a negative weight"),
  list(quote(qx_fit(Sepal.Length ~ Petal.Length, data = iris, decay = -1)),
       "'decay' must be a single non-negative number, not -1"),
  list(quote(qx_fit(Sepal.Length ~ 1, data = iris)),
       "the formula has no covariates; give at least one input"),
  list(quote(predict(fv_reg, type = "prob")),
       "type = \"prob\" needs a fit with loss = \"entropy\" or \"softmax\""),
  list(quote(predict(fv_reg, type = "class")),
       "type = \"class\" needs a fit with loss = \"entropy\" or \"softmax\""),
  list(quote(predict(fv_two, type = "class")),
       "type = \"class\" needs one output; this entropy fit has several"),
  list(quote(predict(fv_net, newdata = data.frame(Sepal.Length = 1))),
       "newdata lacks the variable 'Petal.Length' used by the model"),
  list(quote(logLik(fv_reg)),
       "a least-squares fit has no likelihood; logLik() needs loss = \"entropy\" or \"softmax\""),
  list(quote(vcov(fv_net)),
       "vcov() needs a fit without hidden units; a network's weights have no covariance here")
)

test_that("bad input to qx_fit stops with a message that says what to do", {
  for (case in fit_bad_input) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

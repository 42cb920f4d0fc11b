# The hidden units' share of a network's output: zero for a network that is the linear model
# (held at zero by the decay, or working where the logistic is straight), clearly positive
# for one that bends; the line print and summary show, and the once-a-session warning.

test_that("the share is zero where the network's output is linear in its inputs", {
  x <- cbind(a = seq(-2, 2, length.out = 200), b = cos(1:200))
  net <- quillex:::qx_network(2L, 2L, 1L, TRUE, colnames(x))
  fit <- function(w) list(network = net, weights = w, x = x,
                          scaling = list(center = c(0, 0), scale = c(1, 1)))
  w <- stats::setNames(double(net$n_weights), net$names)
  w[c("a->out", "b->out")] <- c(0.7, -0.3)
  straight <- w
  straight[c("a->h1", "h1->out")] <- c(0.01, 500)    # a large unit in its linear range
  bent <- w
  bent[c("a->h1", "h1->out")] <- c(4, 1)
  share <- function(w) quillex:::hidden_share(fit(w))
  expect_true(share(w)$inert)
  expect_equal(share(w)$share, 0)
  expect_true(share(straight)$inert)
  expect_gt(share(straight)$hidden, 0.5)
  expect_false(share(bent)$inert)
  expect_gt(share(bent)$share, 0.05)
})

test_that("a network the decay holds linear says so; one that bends does not", {
  once <- quillex:::qx_once
  once$inert_warned <- NULL
  expect_warning(flat <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung,
                               hidden = 3, decay = 50, seed = 1, restarts = 1),
                 "restarts = 10")
  expect_true(flat$hidden_share$inert)
  line <- "the hidden units contribute nothing: this is the linear model"
  expect_output(print(flat), line, fixed = TRUE)
  expect_output(print(summary(flat)), line, fixed = TRUE)
  # once a session: the next inert fit of one start is silent, and so is one of several
  expect_silent(qx_ph(Surv(time, status) ~ age + sex, data = lung, hidden = 2,
                      decay = 50, seed = 2, restarts = 1))
  once$inert_warned <- NULL
  expect_silent(many <- qx_ph(Surv(time, status) ~ age + sex, data = lung, hidden = 2,
                              decay = 50, restarts = 2, seed = 2))
  expect_true(many$hidden_share$inert)
  surv <- suppressWarnings(qx_surv(Surv(time, status) ~ age + sex, data = lung, hidden = 2,
                                   decay = 100, seed = 1))
  expect_output(print(summary(surv)), line, fixed = TRUE)

  set.seed(1)
  n <- 800
  d <- data.frame(x1 = runif(n, -2, 2), x2 = rnorm(n))
  t_event <- rexp(n, exp(0.8 * sin(2 * d$x1) + 0.5 * d$x2^2))
  t_cens <- rexp(n, 0.3)
  d$time <- pmin(t_event, t_cens)
  d$status <- as.integer(t_event <= t_cens)
  bends <- qx_ph(Surv(time, status) ~ x1 + x2, data = d, hidden = 4, decay = 0.5,
                 restarts = 3, seed = 1)
  expect_false(bends$hidden_share$inert)
  expect_false(any(grepl("contribute nothing", capture.output(print(summary(bends))))))
})

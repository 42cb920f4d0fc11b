# Rows of one subject (id =): the inputs are standardised with each subject counted once, so
# that a network on survSplit pieces is the network on the unsplit rows, and qx_cv deals
# whole subjects to its folds.

test_that("a network on survSplit rows with id is the network on the unsplit rows", {
  d <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  d$id <- seq_len(nrow(d))
  d$status <- d$status - 1
  pieces <- survSplit(Surv(time, status) ~ ., data = d, cut = c(90, 180, 365, 540),
                      episode = "episode")
  whole <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, d, hidden = 2, decay = 0.1,
                 seed = 3)
  split <- qx_ph(Surv(tstart, time, status) ~ age + sex + ph.ecog, pieces, id = id,
                 hidden = 2, decay = 0.1, seed = 3)
  expect_equal(split$scaling, whole$scaling, tolerance = 1e-12)
  expect_lt(abs(split$loglik[2] / whole$loglik[2] - 1), 1e-6)
  expect_lt(max(abs(split$weights - whole$weights)), 1e-4)
  # over rows, the subjects with long follow-up would weigh more
  rows <- qx_ph(Surv(tstart, time, status) ~ age + sex + ph.ecog, pieces, hidden = 2,
                decay = 0.1, seed = 3)
  expect_gt(max(abs(unlist(rows$scaling) / unlist(whole$scaling) - 1)), 1e-3)
})

test_that("qx_cv with id keeps every subject in one fold", {
  cv <- suppressWarnings(qx_cv(Surv(start, stop, event) ~ age + surgery, data = survival::heart,
                               id = id, hidden = 0:1, decay = 0.1, folds = 4, seed = 1,
                               cores = 1, refit = FALSE, verbose = FALSE))
  folds_per_subject <- tapply(cv$foldid[, 1L], survival::heart$id,
                              function(f) length(unique(f)))
  expect_true(all(folds_per_subject == 1L))
})

# Residuals, expected counts and baselines of qx_ph against coxph's at the same coefficients on
# data that hold tied times (both tie rules), strata, case weights, offsets and (start, stop]
# rows: a table of cases over lung, veteran, mgus2, pbc, heart and a split of lung. A
# network's weighted score residuals sum to the gradient of its log partial likelihood there.

rel_gap <- function(a, b) max(abs(unclass(a) - unclass(b))) / max(1, max(abs(unclass(b))))

risk_set_data <- function() {
  lung2 <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss")])
  lung2$w <- rep(c(0.5, 1, 2.5), length.out = nrow(lung2))
  split <- survSplit(Surv(time, status) ~ ., data = lung2, cut = c(180, 365), episode = "ep")
  mg <- na.omit(mgus2[, c("futime", "death", "age", "sex", "hgb")])
  pb <- na.omit(pbc[, c("time", "status", "age", "bili", "edema")])
  pb$dead <- as.integer(pb$status == 2)
  hrt <- heart
  hrt$w <- rep(1:3, length.out = nrow(hrt))
  list(lung = lung2, split = split, veteran = veteran, mgus2 = mg, pbc = pb, heart = hrt)
}

# formula, data set, whether the cases carry the weights w
risk_set_cases <- list(
  list(Surv(time, status) ~ age + sex + ph.ecog, "lung", FALSE),
  list(Surv(time, status) ~ age + ph.ecog + strata(sex) + offset(wt.loss / 100), "lung", TRUE),
  list(Surv(time, status) ~ karno + age + strata(celltype), "veteran", FALSE),
  list(Surv(futime, death) ~ age + sex + hgb, "mgus2", FALSE),
  list(Surv(time, dead) ~ age + log(bili) + strata(edema), "pbc", FALSE),
  list(Surv(start, stop, event) ~ age + surgery + transplant, "heart", FALSE),
  list(Surv(start, stop, event) ~ age + transplant + strata(surgery), "heart", TRUE),
  list(Surv(tstart, time, status) ~ age + ph.ecog + strata(sex), "split", TRUE))

# qx_ph and coxph (at qx_ph's coefficients) for case k of the table under tie rule `ties`.
risk_set_pair <- function(data, k, ties) {
  case <- risk_set_cases[[k]]
  d <- data[[case[[2L]]]]
  if (!case[[3L]]) d$w <- 1
  fit <- qx_ph(case[[1L]], data = d, ties = ties, weights = w)
  ref <- suppressWarnings(coxph(case[[1L]], data = d, ties = ties, weights = w, x = TRUE, model = TRUE,
                                init = coef(fit), control = coxph.control(iter.max = 0)))
  list(fit = fit, ref = ref, data = d, label = paste(case[[2L]], k, ties))
}

test_that("residuals, fitted values and baselines equal coxph's with ties, strata, weights, offsets and (start, stop] rows", {
  data <- risk_set_data()
  for (ties in c("efron", "breslow")) for (k in seq_along(risk_set_cases)) {
    p <- risk_set_pair(data, k, ties)
    for (type in c("martingale", "deviance", "score", "schoenfeld", "dfbeta", "dfbetas")) {
      ours <- residuals(p$fit, type = type)
      theirs <- residuals(p$ref, type = type)
      expect_identical(dim(ours), dim(theirs), label = paste(p$label, type))
      expect_lt(rel_gap(ours, theirs), 1e-6, label = paste(p$label, type))
    }
    sch <- residuals(p$fit, type = "schoenfeld")
    expect_identical(rownames(sch), rownames(residuals(p$ref, type = "schoenfeld")))
    expect_identical(attr(sch, "strata"), attr(residuals(p$ref, type = "schoenfeld"), "strata"))
    expect_lt(rel_gap(residuals(p$fit, type = "scaledsch"),
                      residuals(p$ref, type = "scaledsch")), 1e-5, label = p$label)
    expect_lt(rel_gap(fitted(p$fit), predict(p$ref, type = "expected")), 1e-6, label = p$label)
    expect_lt(rel_gap(predict(p$fit, type = "survival"), predict(p$ref, type = "survival")),
              1e-6, label = p$label)
    ours <- qx_basehaz(p$fit)
    theirs <- basehaz(p$ref)
    expect_identical(ours$time, theirs$time)
    expect_identical(ours$strata, theirs$strata)
    expect_lt(rel_gap(ours$hazard, theirs$hazard), 1e-6, label = p$label)
    expect_lt(rel_gap(qx_basehaz(p$fit, centered = FALSE)$hazard,
                      basehaz(p$ref, centered = FALSE)$hazard), 1e-6, label = p$label)
  }
})

test_that("expected counts, curves and quantiles of newdata follow each row's stratum", {
  data <- risk_set_data()
  for (k in c(3L, 7L)) {
    # no offsets here: predict.coxph adds newdata's offset outside exp()
    p <- risk_set_pair(data, k, "efron")
    expect_lt(rel_gap(predict(p$fit, newdata = p$data, type = "expected"),
                      predict(p$ref, newdata = p$data, type = "expected")), 1e-6, label = p$label)
  }
  # under Breslow's rule an event is exposed to the whole increment at its time, so the fit's
  # own rows as newdata give fitted(), offsets included
  p <- risk_set_pair(data, 2L, "breslow")
  expect_equal(predict(p$fit, newdata = p$data, type = "expected"), fitted(p$fit))
  expect_error(predict(p$fit, newdata = p$data[, names(p$data) != "sex"], type = "expected"),
               "sex")
  # stratified newdata: each row's curve at the times of its own stratum
  p <- risk_set_pair(data, 3L, "efron")
  rows <- p$data[c(1, 80, 120), ]
  ours <- qx_basehaz(p$fit, newdata = rows)
  theirs <- basehaz(p$ref, newdata = rows)
  expect_identical(ours$time, theirs$time)
  expect_identical(levels(ours$strata), levels(theirs$strata))
  expect_lt(rel_gap(ours$hazard, theirs$hazard), 1e-6)
  # and its quantiles are those of the row's own stratum's curve
  expect_equal(unname(predict(p$fit, newdata = rows, type = "quantile", p = c(0.25, 0.5))),
               unname(quantile(survfit(p$ref, newdata = rows), probs = c(0.25, 0.5))$quantile))
})

test_that("a network's weighted score residuals sum to its gradient with ties, strata, weights and (start, stop] rows", {
  data <- risk_set_data()
  for (ties in c("efron", "breslow")) for (k in c(2L, 7L, 8L)) {
    case <- risk_set_cases[[k]]
    d <- data[[case[[2L]]]]
    net <- suppressWarnings(qx_ph(case[[1L]], data = d, weights = w, ties = ties, hidden = 2,
                                  decay = 0.1, seed = 3, maxit = 3, method = "bfgs"))
    score <- residuals(net, type = "score")
    gradient <- -(net$gradient - 2 * 0.1 * net$weights)[net$free]
    expect_lt(max(abs(colSums(d$w * score) - gradient)) / max(abs(gradient)), 1e-5,
              label = paste(k, ties))
    expect_equal(sum(d$w * residuals(net)), 0, tolerance = 1e-6)
  }
  # a time-varying network's expected counts, Efron's part at an event's own time point
  # included, add up to the weighted number of events
  for (ties in c("efron", "breslow")) {
    tv <- qx_ph(Surv(time, status) ~ age + ph.ecog + strata(sex), data = data$lung,
                weights = w, ties = ties, hidden = 2, time_varying = TRUE, times = 5,
                decay = 0.1, seed = 1)
    expect_equal(sum(data$lung$w * fitted(tv)), sum(data$lung$w * tv$y[, "status"]),
                 tolerance = 1e-8, label = ties)
  }
})

# The main job (make demo): a proportional-hazards network for recurrence-free survival of
# the node-positive patients of survival::rotterdam, tested on the patients of survival::gbsg
# beside coxph on the same split, its size and decay chosen by cross-validation on the
# training data (qx_cv), with figures of the cross-validation and of predicted survival
# curves written to demo-output/ (git-ignored). Relies on the installed quillex and the
# survival package.
library(quillex)
started <- proc.time()[["elapsed"]]

# Recurrence-free survival: the event is recurrence or death, the time that of the
# recurrence when there was one, else the time of death or last follow-up.
rotterdam <- survival::rotterdam
pos <- rotterdam[rotterdam$nodes > 0, ]
train <- data.frame(rfstime = ifelse(pos$recur == 1, pos$rtime, pos$dtime),
                    rfs = pmax(pos$recur, pos$death),
                    pos[, c("hormon", "grade", "meno", "age", "nodes", "pgr", "er")])
gbsg <- survival::gbsg
test <- data.frame(rfstime = gbsg$rfstime, rfs = gbsg$status,
                   gbsg[, c("hormon", "grade", "meno", "age", "nodes", "pgr", "er")])
model <- Surv(rfstime, rfs) ~ hormon + grade + meno + age + nodes + pgr + er

cat("Recurrence-free survival, node-positive breast cancer\n")
cat(sprintf("training: survival::rotterdam, nodes > 0 (n = %d, events = %d)\n",
            nrow(train), sum(train$rfs)))
cat(sprintf("test:     survival::gbsg (n = %d, events = %d)\n\n", nrow(test), sum(test$rfs)))

# The network's size and decay chosen by 5-fold cross-validation on the training data alone
# (the default grid: 2, 4, 8 hidden units x 7 decays per event), then refitted on all of it.
cv <- qx_cv(model, data = train, seed = 1, cores = 2)
print(cv)
net <- cv$fit
cat("\n")
print(net)
cox <- coxph(model, data = train)

concordances <- rbind(
  "network (chosen by qx_cv)" = c(train = concordance(net)$concordance,
                                 test = concordance(net, newdata = test)$concordance),
  "coxph" = c(train = concordance(cox)$concordance,
              test = concordance(cox, newdata = test)$concordance))
cat("\nConcordance (Harrell's C) of the predicted risk\n")
print(round(concordances, 4))

# Three test patients, of low, middle and high predicted risk by the network.
risk <- predict(net, newdata = test, type = "lp")
chosen <- order(risk)[round(c(0.1, 0.5, 0.9) * nrow(test))]
years <- c(1, 3, 5)
cat("\nPredicted recurrence-free survival of three gbsg patients at 1, 3 and 5 years\n")
shown <- cbind(test[chosen, c("age", "nodes", "grade", "pgr", "er", "hormon")],
               network = predict(net, newdata = test[chosen, ], type = "survival",
                                 times = years * 365.25),
               coxph = t(summary(survfit(cox, newdata = test[chosen, ]),
                                 times = years * 365.25)$surv))
names(shown) <- c(names(shown)[1:6], paste0("net ", years, "y"), paste0("cox ", years, "y"))
print(round(shown, 3))

outdir <- "demo-output"
dir.create(outdir, showWarnings = FALSE)
grDevices::png(file.path(outdir, "cross-validation.png"), width = 800, height = 560)
plot(cv)
invisible(grDevices::dev.off())
figure <- file.path(outdir, "survival-curves.png")
grDevices::png(figure, width = 800, height = 560)
colours <- c("#1b9e77", "#d95f02", "#7570b3")
plot(survfit(net, newdata = test[chosen, ]), col = colours, lwd = 2, xscale = 365.25,
     xlab = "years since surgery", ylab = "recurrence-free survival",
     main = "Predicted survival of three gbsg patients")
lines(survfit(cox, newdata = test[chosen, ]), col = colours, lty = 2, xscale = 365.25)
legend("topright", bty = "n", lwd = 2, col = c(colours, "grey40", "grey40"),
       lty = c(1, 1, 1, 1, 2),
       legend = c(sprintf("patient %s (network risk rank %s)", rownames(test)[chosen],
                          c("10%", "50%", "90%")), "network", "coxph"))
invisible(grDevices::dev.off())
cat(sprintf("\nfigures: %s, %s\n", file.path(outdir, "cross-validation.png"), figure))
cat(sprintf("elapsed: %.1f s\n", proc.time()[["elapsed"]] - started))

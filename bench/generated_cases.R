# generated_cases.R - the generated proportional-hazards cases of the test suite's harness
# (tests/testthat/helper-generated.R) over a larger set of named seeds, run by hand, not by
# make bench: for each check (value against the written-out sums, gradient, Hessian, threads,
# row order, time scale, output shift) the count of wrong results and the seeds that give them.
#   R_LIBS=.lib Rscript bench/generated_cases.R [first last [far kinds, e.g. 2 or 1,2 [late]]]
# (late: far outputs in cases with late entry too)
suppressMessages({
  library(quillex)
  library(testthat)
})
args <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(args) >= 2) seq(as.integer(args[1]), as.integer(args[2])) else 1:2000
far_kinds <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else 2L
far_late <- length(args) >= 4 && args[4] == "late"
for (f in list.files("tests/testthat", "^helper.*[.]R$", full.names = TRUE)) source(f)

started <- Sys.time()
rows <- lapply(seeds, function(seed) {
  g <- generated_case(seed, far_kinds, far_late)
  checks <- tryCatch(generated_checks(g), error = function(e) {
    unload_ph()
    c(error = FALSE)
  })
  data.frame(seed = seed, kind = g$kind, ties = g$ties, far = g$far, late = g$late,
             check = names(checks),
             ok = unname(checks), stringsAsFactors = FALSE)
})
res <- do.call(rbind, rows)
wrong <- res[is.na(res$ok) | !res$ok, ]
cat(sprintf("generated cases: seeds %d..%d, outputs 1,000 apart in kind(s) %s%s; load average %s\n",
            min(seeds), max(seeds), paste(far_kinds, collapse = ", "),
            if (far_late) " (late entry too)" else "",
            paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")))
cat(sprintf("%d cases (%d of kind 2, %d with a far output), %d checks, %.0f s\n",
            length(seeds), sum(!duplicated(res$seed) & res$kind == 2),
            sum(!duplicated(res$seed) & res$far), nrow(res),
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
per_check <- table(factor(wrong$check, levels = unique(res$check)))
print(data.frame(check = names(per_check), wrong = as.integer(per_check)), row.names = FALSE)
cat(sprintf("wrong results: %d\n", nrow(wrong)))
if (nrow(wrong)) print(wrong, row.names = FALSE)

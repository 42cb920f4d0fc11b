# Knits README.md from README.Rmd (`Rscript tools/readme.R knit`, make readme), or knits it
# into a temporary folder and compares the result with README.md line by line (`check`, make
# readme-check): timings masked, every other character as printed (and the vignettes' copies
# of bench results checked against bench/results). The comparison runs only
# on the build README.md was knitted on (its last line names it) and says that it skips
# elsewhere. Relies on knitr and the installed quillex (R_LIBS).
source("tools/readme-build.R")

# Timings change from run to run: on output lines (#>) every "<number> s", and the duration
# of make demo in the text.
readme_mask <- function(lines) {
  out <- startsWith(lines, "#>")
  lines[out] <- gsub("[0-9]+(\\.[0-9]+)? s\\b", "<time> s", lines[out], perl = TRUE)
  gsub("took [0-9]+(\\.[0-9]+)? s\\b", "took <time> s", lines, perl = TRUE)
}

# Knits README.Rmd in `dir` (a copy of what it reads: tools/, bench/) into README.md there;
# its figures go to dir/man/figures.
readme_knit <- function(dir) {
  old <- setwd(dir)
  on.exit(setwd(old))
  unlink(Sys.glob("man/figures/README-*"))
  knitr::knit("README.Rmd", "README.md", quiet = TRUE, envir = new.env())
  invisible(file.path(dir, "README.md"))
}

# The vignettes cannot read bench/ (it stays out of the tarball): they keep copies of the
# results files they quote, which must be the files of bench/results.
copies_check <- function() {
  copies <- Sys.glob("vignettes/coverage-*.txt")
  stale <- copies[!vapply(copies, function(f) identical(readLines(f),
    readLines(file.path("bench/results", basename(f)))), TRUE)]
  if (length(stale)) {
    message(sprintf("readme-check: %s differ from bench/results; copy them again",
                    paste(stale, collapse = ", ")))
    quit(status = 1)
  }
}

readme_check <- function() {
  copies_check()
  committed <- readLines("README.md", warn = FALSE)
  here <- readme_build()
  there <- tail(committed, 1)
  if (!identical(there, here)) {
    message(sprintf("readme-check: skipped: README.md was knitted on %s; this build is %s",
                    sub("<!-- knitted on: (.*) -->", "\\1", there),
                    sub("<!-- knitted on: (.*) -->", "\\1", here)))
    return(invisible(TRUE))
  }
  dir <- tempfile("readme-")
  dir.create(file.path(dir, "man", "figures"), recursive = TRUE)
  file.copy(c("README.Rmd", "tools", "bench"), dir, recursive = TRUE)
  knitted <- readLines(readme_knit(dir), warn = FALSE)
  a <- readme_mask(committed)
  b <- readme_mask(knitted)
  n <- max(length(a), length(b))
  length(a) <- length(b) <- n
  differ <- which(!(a %in% NA & b %in% NA) & (is.na(a) | is.na(b) | a != b))
  if (length(differ)) {
    for (i in head(differ, 20))
      message(sprintf("line %d\n  README.md: %s\n  knitted:   %s", i, committed[i],
                      knitted[i]))
    message(sprintf("readme-check: %d of %d lines differ (knitted copy in %s); run make readme",
                    length(differ), n, dir))
    quit(status = 1)
  }
  unlink(dir, recursive = TRUE)
  message(sprintf("readme-check: README.md matches README.Rmd knitted again (%d lines)", n))
}

switch(commandArgs(TRUE)[1],
       knit = { readme_knit("."); message("make readme: README.md knitted from README.Rmd") },
       check = readme_check(),
       stop("usage: Rscript tools/readme.R knit|check"))

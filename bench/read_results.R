# Reads the tables of a results file of bench/ (markdown tables under "## " headings), so
# that README.Rmd and other documents quote committed figures instead of timing anything.
# bench_table() returns a table as a data frame of strings; bench_cell() one of its cells;
# bench_load() the load average a file records.

# The first table under the heading of `level` (2: "## ") that starts with `heading`, every
# cell a string.
bench_table <- function(file, heading, level = 2) {
  lines <- readLines(file, warn = FALSE)
  mark <- paste(strrep("#", level), heading)
  at <- which(startsWith(lines, mark))
  if (!length(at)) stop(sprintf("no heading starting '%s' in %s", mark, file))
  rest <- lines[-seq_len(at[1])]
  first <- which(startsWith(rest, "|"))[1]
  if (is.na(first)) stop(sprintf("no table under '%s' in %s", mark, file))
  block <- rest[first:length(rest)]
  block <- block[seq_len(match(FALSE, startsWith(block, "|"), nomatch = length(block) + 1) - 1)]
  cells <- lapply(strsplit(sub("^\\|", "", sub("\\|\\s*$", "", block)), "|", fixed = TRUE),
                  trimws)
  tab <- as.data.frame(do.call(rbind, cells[-(1:2)]), stringsAsFactors = FALSE)
  names(tab) <- cells[[1]]
  tab
}

# The cell of `column` in the one row whose columns equal the values of `where` (a named list).
bench_cell <- function(tab, where, column) {
  keep <- Reduce(`&`, Map(function(col, value) tab[[col]] == value, names(where), where))
  if (sum(keep) != 1 || !column %in% names(tab))
    stop(sprintf("no single row %s with column '%s'",
                 paste(names(where), where, sep = " = ", collapse = ", "), column))
  tab[[column]][keep]
}

# The load average a results file records in its header (the first one it names).
bench_load <- function(file) {
  line <- grep("load average", readLines(file, warn = FALSE), value = TRUE)[1]
  sub(".*load average ([0-9. ]+[0-9]).*", "\\1", line)
}

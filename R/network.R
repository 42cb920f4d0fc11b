# Connection lists of a one-hidden-layer network, in the numbering the core uses: unit 0 the
# bias, units 1..p the inputs, then the hidden units, then the outputs. Each hidden unit takes
# the bias and every input, in that order; each output takes the bias, every hidden unit and,
# with skip connections, every input. The proportional-hazards core reads weights by these
# positions, so no other order may be built.

# A network of `n_in` inputs, `hidden` hidden units and `n_out` outputs. Returns the sizes,
# the connection starts and sources for the set calls, the number of weights, the first
# linear unit (the outputs are linear), and per weight its name, its kind ("hidden" for the
# weights into hidden units, "bias" for an output's bias, "hidden_out" and "skip" for the
# other weights into outputs) and the input, hidden unit and output it joins (0 when none).
qx_network <- function(n_in, hidden, n_out = 1L, skip = TRUE, input_names = NULL,
                       output_names = NULL) {
  if (is.null(input_names)) input_names <- paste0("x", seq_len(n_in))
  if (is.null(output_names))
    output_names <- if (n_out == 1L) "out" else paste0("out", seq_len(n_out))
  hidden_names <- if (hidden > 0L) paste0("h", seq_len(hidden)) else character(0)
  source_names <- c("bias", input_names, hidden_names)
  hidden_units <- n_in + seq_len(hidden)
  into_hidden <- lapply(seq_len(hidden), function(j) c(0L, seq_len(n_in)))
  into_output <- lapply(seq_len(n_out), function(k)
    c(0L, hidden_units, if (skip) seq_len(n_in)))
  sources <- c(into_hidden, into_output)
  lengths <- vapply(sources, length, integer(1))
  conn_start <- c(rep(0L, n_in + 1L), cumsum(c(0L, lengths)))
  conn_source <- as.integer(unlist(sources))
  target <- rep(c(hidden_units, n_in + hidden + seq_len(n_out)), lengths)
  to_output <- target > n_in + hidden
  kind <- ifelse(!to_output, "hidden",
                 ifelse(conn_source == 0L, "bias",
                        ifelse(conn_source > n_in, "hidden_out", "skip")))
  target_names <- c(hidden_names, output_names)[target - n_in]
  list(sizes = as.integer(c(n_in, hidden, n_out)), conn_start = as.integer(conn_start),
       conn_source = conn_source, n_weights = length(conn_source),
       first_linear = as.integer(n_in + hidden + 1L),
       names = paste0(source_names[conn_source + 1L], "->", target_names),
       kind = kind,
       input = ifelse(conn_source >= 1L & conn_source <= n_in, conn_source, 0L),
       hidden_unit = ifelse(!to_output, target - n_in,
                            ifelse(kind == "hidden_out", conn_source - n_in, 0L)),
       output = ifelse(to_output, target - n_in - hidden, 0L),
       n_in = as.integer(n_in), hidden = as.integer(hidden), n_out = as.integer(n_out),
       skip = skip)
}

# One line describing a network's size, as print methods show it.
qx_network_label <- function(net) {
  sprintf("%d input%s, %d hidden unit%s%s (%d weights)", net$n_in,
          if (net$n_in == 1L) "" else "s", net$hidden, if (net$hidden == 1L) "" else "s",
          if (net$hidden > 0L && net$skip) ", skip connections" else "", net$n_weights)
}

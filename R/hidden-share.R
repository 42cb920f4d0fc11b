# Whether a network's hidden units carry anything: the share of its output that no linear
# function of the inputs reproduces, over the data of the fit. A network whose share is
# negligible is the linear model, and print and summary say so. Relies on the forward pass of
# hazard-curves.R; qx_cv reads the same measure.

# The share of the nonlinear part of a network's output: with eta_i the output (before its
# activation) at the fit's input rows z_i, and e_i the residual of the least-squares fit of
# eta on (1, z), share = sd(e) / sd(eta), the largest over the outputs. A network whose
# hidden units are held at zero, or work where the logistic is straight, has share 0: its
# output is a linear predictor, as the model without hidden units has. `hidden` is sd of the
# hidden units' part of the output against sd(eta), for the record. The hidden units are
# inert when share < threshold (1 % of the output's spread). A time input is taken at the
# time points of a time-varying model (at most 50 000 rows and time points together) and at
# each case's own time in the hazard model. A fit that holds its outputs (one output, no time
# input) is read from them and its design, without a pass of the network over the data.
# Returns list(share, hidden, inert, threshold).
hidden_share <- function(fit, threshold = 0.01) {
  net <- fit$network
  if (net$hidden == 0L)
    return(list(share = 0, hidden = 0, inert = TRUE, threshold = threshold))
  spread <- function(v) if (length(v) > 1L) stats::sd(v) else 0
  eta <- qx_share_output(fit)
  if (!is.null(eta)) {
    total <- spread(eta)
    if (!is.finite(total) || total == 0)
      return(list(share = 0, hidden = 0, inert = TRUE, threshold = threshold))
    share <- spread(qx_linear_residuals(fit$x, eta)) / total
    hidden <- spread(eta - qx_direct_part(fit)) / total
    return(list(share = share, hidden = hidden, inert = share < threshold,
                threshold = threshold))
  }
  z <- qx_share_inputs(fit)
  parts <- lapply(seq_len(net$n_out), function(k) {
    eta <- qx_net_forward(net, fit$weights, z, net$first_linear, k)
    total <- spread(eta$output)
    if (!is.finite(total) || total == 0) return(c(0, 0))
    e <- stats::lm.fit(cbind(1, z), eta$output)$residuals
    c(spread(e), spread(eta$hidden)) / total
  })
  parts <- do.call(rbind, parts)
  share <- max(parts[, 1L])
  list(share = share, hidden = max(parts[, 2L]), inert = share < threshold,
       threshold = threshold)
}

# The network's one output at the fit's rows where the fit holds it: the linear predictors of
# a proportional-hazards fit less its offsets, minus the location of an event-time fit, the
# fitted values of a qx_fit fit with a linear output or the output's sums before the logistic
# (its linear.predictors) of one with a logistic output (NULL for networks with a time input
# or several outputs, which hidden_share evaluates).
qx_share_output <- function(fit) {
  if (fit$network$n_out != 1L || fit$network$n_in != ncol(fit$x)) return(NULL)
  if (!is.null(fit$loss))  # qx_fit: the fitted values are the output where it is linear
    return(if (isTRUE(fit$linear_output)) fit$fitted.values[, 1L]
           else if (!is.null(fit$linear.predictors)) fit$linear.predictors[, 1L])
  lp <- fit$linear.predictors
  if (is.null(lp) || length(lp) != nrow(fit$x)) return(NULL)
  if (!is.null(fit$dist)) return(-lp)
  if (is.null(fit$offset)) lp else lp - fit$offset
}

# The residuals of the least-squares fit of y on (1, x): the intercept and slopes from the
# normal equations of the centred columns, whose cross-products the core forms over the rows
# on the fit's threads (qx_centred_cross) so that no copy of x is made; a column without
# spread drops out.
qx_linear_residuals <- function(x, y) {
  if (!is.double(x)) storage.mode(x) <- "double"
  cp <- .Call("qx_centred_cross", x, as.double(y), PACKAGE = "quillex")
  m <- cp$means
  yc <- y - mean(y)
  xtx <- cp$cross
  keep <- diag(xtx) > 1e-12 * max(1, abs(diag(xtx) + length(y) * m^2))
  if (!any(keep)) return(yc)
  b <- numeric(ncol(x))  # a dropped column takes slope 0, so x itself is multiplied
  b[keep] <- qr.solve(xtx[keep, keep, drop = FALSE], cp$xy[keep])
  yc - drop(x %*% b) + sum(m * b)
}

# The part of a one-output network's output at the fit's rows that does not pass through the
# hidden units: its bias and skip connections, on the standardised inputs.
qx_direct_part <- function(fit) {
  net <- fit$network
  w <- fit$weights
  bias <- w[net$kind == "bias"]
  skip <- net$kind == "skip"
  if (!any(skip)) return(rep(bias, nrow(fit$x)))
  slope <- numeric(net$n_in)
  slope[net$input[skip]] <- w[skip] / fit$scaling$scale[net$input[skip]]
  bias - sum(slope * fit$scaling$center) + drop(fit$x %*% slope)
}

# The standardised input rows at which hidden_share reads the network: the fit's rows, with
# the time input appended where the network has one.
qx_share_inputs <- function(fit) {
  z <- qx_standardise(fit$x, fit$scaling)
  if (fit$network$n_in == ncol(z)) return(z)
  if (isTRUE(fit$time_varying)) {
    points <- (fit$time_points - fit$time_scaling$center) / fit$time_scaling$scale
    rows <- unique(round(seq(1, nrow(z), length.out = min(nrow(z),
                                                           ceiling(5e4 / length(points))))))
    z <- z[rep(rows, length(points)), , drop = FALSE]
    return(cbind(z, rep(points, each = length(rows))))
  }
  cbind(z, qx_surv_table_response(fit)[, "time"] / fit$time_scale)
}

# The line print and summary add for a network whose hidden units are inert, NULL otherwise.
qx_share_line <- function(x) {
  share <- x$hidden_share
  if (is.null(share) || x$network$hidden == 0L || !share$inert) return(NULL)
  "the hidden units contribute nothing: this is the linear model"
}

# After a fit: records its hidden_share and, once per session, warns when a network of one
# start came out inert, since other starts may find the bend it missed.
qx_note_share <- function(fit) {
  fit$hidden_share <- hidden_share(fit)
  if (fit$network$hidden > 0L && fit$hidden_share$inert &&
      identical(fit$settings$restarts, 1L) &&
      !isTRUE(qx_once$inert_warned)) {
    qx_once$inert_warned <- TRUE
    warning("the hidden units contribute nothing: this is the linear model. From one start ",
            "a network can stop there although a better fit bends; compare restarts = 10, ",
            "the default for a network (this warning is shown once per session)",
            call. = FALSE)
  }
  fit
}

# Warnings given once per session.
qx_once <- new.env(parent = emptyenv())

qx_print_share <- function(x) {
  line <- qx_share_line(x)
  if (!is.null(line)) cat(line, "\n", sep = "")
}

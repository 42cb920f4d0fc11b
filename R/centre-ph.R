# The centre of a proportional-hazards fit's outputs: the partial likelihood ignores a constant
# added to every log relative risk, so the baseline hazard and every relative risk that
# multiplies it are taken on eta - c, c the case-weighted mean output (offsets included) of
# the fit's cases. Far from 0 (a saturated hidden unit, a large offset) exp(eta) would under-
# or overflow; exp(eta - c) does not. Relies on fit-ph.R (qx_ph_eta) and model-frame.R.

# The network's part c_net of the centre at `weights` on the training store `store` (the
# network held): sum_i w_i eta_i / sum_i w_i over the cases with w_i > 0, eta_i the output
# at the case's own time (for a time-varying model the time point at or before its time, the
# first before the grid). `lp` holds a kind-1 store's outputs with offsets, in data order.
# The offsets' part is their case-weighted mean (qx_ph_mean_offset), so c = c_net + that:
# the network's shifted output stays near 0 in the single precision of its predictions and
# the offsets are centred in double.
qx_ph_output_centre <- function(weights, store, lp, case_weights) {
  if (is.null(lp)) {
    z <- qx_standardise(store$x, store$scaling)
    slot <- integer(store$n)
    slot[store$order] <- pmax(store$index, 0L)
    lp <- qx_ph_eta(weights, cbind(z, store$points[slot + 1L]))[, 1L]
  } else if (!is.null(store$offset)) {
    lp <- lp - store$offset
  }
  # unit weights and finite outputs: the same sums without the weights' vectors
  if (is.null(case_weights) && all(is.finite(lp))) return(sum(lp) / length(lp))
  w <- if (is.null(case_weights)) rep(1, length(lp)) else case_weights
  keep <- w > 0 & is.finite(lp)
  if (!any(keep)) return(0)
  sum(w[keep] * lp[keep]) / sum(w[keep])
}

# The weights of network `net` whose output is eta - `shift`: the output bias less it.
qx_ph_shifted_weights <- function(net, weights, shift) {
  bias <- net$output == 1L & net$kind == "bias"
  weights[bias] <- weights[bias] - shift
  as.double(weights)
}

# The weights of a fit whose output is eta - c_net, and, with `offsets`, eta - c (for the
# core's passes over the training store, which add the offsets in double precision).
qx_ph_centred_weights <- function(object, offsets = FALSE) {
  shift <- if (offsets) qx_ph_centre(object) else qx_ph_net_centre(object)
  qx_ph_shifted_weights(object$network, object$weights, shift)
}

# The offsets `offset` of cases (NULL: none) less the fit's mean offset: 0 for rows without.
qx_ph_centred_offset <- function(object, offset) {
  (if (is.null(offset)) 0 else offset) - qx_ph_mean_offset(object)
}

# The network's part c_net of the centre (0 for a fit saved without one) and the whole
# centre c = c_net + the mean offset.
qx_ph_net_centre <- function(object) if (is.null(object$centre)) 0 else object$centre
qx_ph_centre <- function(object) qx_ph_net_centre(object) + qx_ph_mean_offset(object)

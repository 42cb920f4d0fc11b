# Proportional-hazards checks of a qx_ph fit as survival's cox.zph objects: the score tests of
# input x time interactions and the scaled Schoenfeld residuals, computed by cox.zph itself on
# the Cox model that holds the fit's linear predictor fixed (its coxph at the fit, for a model
# without hidden units), and for a network one more for its risk score. Relies on the network
# forward pass (hazard-curves.R) and the fit's design, strata, weights and offsets.

#' Proportional-hazards checks of a network
#'
#' The tests and residuals of \code{\link[survival]{cox.zph}} for a fit of \code{qx_ph},
#' as a \code{cox.zph} object, so that its \code{print} and \code{plot} methods and
#' survminer's \code{ggcoxzph} work on it. Without hidden units it is \code{cox.zph} of the
#' same \code{coxph} model (ties, strata, case weights and \code{Surv(start, stop, event)}
#' data as fitted).
#'
#' For a network with output \eqn{\eta(x)}{eta(x)} it gives two readings. Each input
#' \eqn{x_j}{x_j} (each term, with \code{terms = TRUE}) is tested as \code{cox.zph} tests a
#' covariate: the score test of adding \eqn{x_j g(t)}{x_j g(t)} to \eqn{\eta}{eta}, with
#' \eqn{g}{g} the transformed time, in the Cox model whose linear predictor is the network's
#' (held fixed) plus a free linear term in the inputs. Its scaled Schoenfeld residuals are
#' plotted about \eqn{\bar b_j}{b_j}, the input's average slope
#' \eqn{\overline{\partial\eta/\partial x_j}}{mean of d eta / d x_j} over the data: a flat
#' smooth says the input's effect, whatever its shape in \eqn{x_j}{x_j}, does not change
#' over follow-up. The row \code{"risk score"} tests \eqn{\eta}{eta} itself, as one covariate
#' with coefficient 1: a trend in its residuals (about 1) says that the network's
#' separation of high and low risks weakens or strengthens over time. For a linear model
#' both readings reduce to \code{cox.zph}'s, the inputs' exactly (the risk-score row is then
#' left out). The tests hold the weights fixed at the fit; with weight decay they are a guide.
#' A time-varying network's risk changes over follow-up by design and has no such check.
#'
#' @section survminer:
#' \code{ggcoxzph} plots the result. survminer's other diagnostics check that their model is
#' a \code{coxph} fit (\code{ggcoxdiagnostics}, \code{ggforest}, \code{ggcoxfunctional})
#' or read a \code{coxph} rate table (\code{ggadjustedcurves}), so they refuse ours; the
#' same pictures come from: \code{ggcoxdiagnostics}, \code{plot(predict(fit),
#' residuals(fit, type = "martingale"))} and the other types of
#' \code{\link{residuals.qx_ph}} (dfbeta and dfbetas too, for a network with its Hessian);
#' \code{ggforest}, \code{summary} of a model without hidden units or
#' \code{\link{qx_contrast}} between factor levels for a network; \code{ggcoxfunctional},
#' \code{\link{qx_effect}}, whose curve is the functional form the network found;
#' \code{ggadjustedcurves} (its \code{"average"} method), \code{qx_effect(type =
#' "survival")}, the partial-dependence survival curves.
#'
#' @param fit a fit from \code{\link{qx_ph}}.
#' @param transform the transformation of time, as in \code{cox.zph}: \code{"km"},
#'   \code{"rank"}, \code{"identity"}, \code{"log"} or a function.
#' @param terms \code{TRUE} to test each term as a whole (a factor as one test), as in
#'   \code{cox.zph}; \code{FALSE} for each column of the model matrix.
#' @return A \code{cox.zph} object: \code{table} (chisq, df, p per term and \code{GLOBAL}),
#'   \code{x}, \code{time}, \code{y} (scaled Schoenfeld residuals), \code{var},
#'   \code{transform} and \code{call}.
#' @seealso \code{\link[survival]{cox.zph}}, \code{\link{residuals.qx_ph}}
#' @examples
#' fit <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
#' qx_zph(fit)
#' net <- qx_ph(Surv(time, status) ~ age + sex + ph.ecog, data = lung, hidden = 2,
#'              decay = 0.5, seed = 1, restarts = 3)
#' z <- qx_zph(net)
#' z
#' plot(z[1])
#' @export
qx_zph <- function(fit, transform = "km", terms = TRUE) {
  if (!inherits(fit, "qx_ph")) qx_stop("'fit' must be a fit from qx_ph()")
  if (fit$time_varying)
    qx_stop("a time-varying network's risk changes over follow-up by design; qx_zph checks models whose risk does not")
  terms <- qx_check_flag(terms, "terms")
  net <- fit$network
  x <- fit$x
  z <- qx_standardise(x, fit$scaling)
  eta <- qx_net_forward(net, fit$weights, z, net$first_linear)$output
  slope <- qx_input_slopes(fit, z)
  offset <- if (is.null(fit$offset)) 0 else fit$offset
  inputs <- qx_zph_model(fit, x, eta + offset - drop(x %*% slope), slope, terms)
  out <- survival::cox.zph(inputs, transform = transform, terms = terms)
  if (net$hidden > 0L) {
    risk <- survival::cox.zph(qx_zph_model(fit, cbind("risk score" = eta), offset, 1, FALSE),
                              transform = transform, terms = FALSE)
    out <- qx_zph_join(out, risk)
  }
  out$call <- match.call()
  out
}

# The average slope of the network's output in each input column over the rows z (original
# scale): d eta / d x_j = (c_j + sum_h v_h s_h (1 - s_h) u_hj) / scale_j; beta for a linear
# model.
qx_input_slopes <- function(fit, z) {
  net <- fit$network
  out <- net$output == 1L
  slope <- double(net$n_in)
  skip <- which(out & net$kind == "skip")
  slope[net$conn_source[skip]] <- fit$weights[skip]
  if (net$hidden > 0L) {
    sums <- qx_net_forward(net, fit$weights, z, net$first_linear)$sums
    for (h in seq_len(net$hidden)) {
      s <- stats::plogis(sums[, h])
      v <- fit$weights[which(out & net$kind == "hidden_out" & net$hidden_unit == h)]
      into <- which(net$kind == "hidden" & net$hidden_unit == h & net$conn_source > 0L)
      slope[net$conn_source[into]] <- slope[net$conn_source[into]] +
        mean(v * s * (1 - s)) * fit$weights[into]
    }
  }
  stats::setNames(slope / fit$scaling$scale, colnames(fit$x))
}

# The coxph object at coefficients `coef` of the columns x with `offset` (linear predictor
# x coef + offset), the fit's response, strata, case weights and tie rule, without iterating;
# its terms grouped as the fit's model terms when `terms`.
qx_zph_model <- function(fit, x, offset, coef, terms) {
  y <- fit$y
  s <- fit$strata
  w <- fit$case_weights
  o <- rep_len(offset, nrow(x))
  X <- x
  form <- if (is.null(s)) y ~ X + offset(o) else y ~ X + strata(s) + offset(o)
  environment(form) <- environment()
  control <- survival::coxph.control(iter.max = 0L)
  # cox.zph reads the weights off the fit only when they were given (coxph keeps them only
  # when they are not all 1), otherwise off a model frame it cannot rebuild here
  model <- if (is.null(w) || all(w == 1))
             survival::coxph(form, ties = fit$ties, init = coef, x = TRUE, control = control)
           else survival::coxph(form, weights = w, ties = fit$ties, init = coef, x = TRUE,
                                control = control)
  names(model$coefficients) <- colnames(x)
  labels <- if (terms && ncol(x) == length(fit$assign))
              attr(qx_covariate_terms(stats::delete.response(fit$terms)), "term.labels")[fit$assign]
            else colnames(x)
  model$assign <- split(seq_len(ncol(x)), factor(labels, unique(labels)))
  model
}

# The cox.zph object of the inputs with the network's risk-score row joined before GLOBAL
# (which stays the inputs' test).
qx_zph_join <- function(inputs, risk) {
  k <- nrow(inputs$table)
  out <- inputs
  out$table <- rbind(inputs$table[-k, , drop = FALSE], risk$table[1L, , drop = FALSE],
                     inputs$table[k, , drop = FALSE])
  out$y <- cbind(inputs$y, "risk score" = risk$y[, 1L])
  p <- ncol(inputs$y)
  var <- matrix(0, p + 1L, p + 1L)
  var[seq_len(p), seq_len(p)] <- inputs$var
  var[p + 1L, p + 1L] <- risk$var
  out$var <- var
  out
}

#' quillex: neural networks for time-to-event data
#'
#' Feed-forward networks fitted to survival data: proportional-hazards networks
#' (\code{qx_ph}), parametric event-time networks (\code{qx_surv}) and
#' least-squares, entropy and softmax fits (\code{qx_fit}). A compiled core
#' supplies the objectives, their exact gradients and Hessians, and a BFGS
#' minimiser.
#' @keywords internal
#' @import survival
#' @importFrom stats predict coef vcov logLik nobs fitted residuals anova drop1 extractAIC
#' @importFrom stats model.frame model.matrix formula
#' @useDynLib quillex
"_PACKAGE"

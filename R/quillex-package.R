#' quillex: neural networks for time-to-event data
#'
#' Feed-forward networks fitted to survival data: proportional-hazards networks
#' (\code{qx_ph}), parametric event-time networks (\code{qx_surv}) and
#' least-squares, entropy and softmax fits (\code{qx_fit}). A compiled core
#' supplies the objectives, their exact gradients and Hessians, and a BFGS
#' minimiser.
#'
#' @section Options:
#' \describe{
#'   \item{\code{quillex.max_memory}}{the most memory, in bytes, that a fit may need. Before
#'     allocating anything, \code{qx_ph}, \code{qx_surv} and \code{qx_fit} estimate the
#'     memory of the fit (the network description, the training data with the time grid of
#'     \code{dist = "hazard"} and the time points of a time-varying model, the minimiser's
#'     metric, which grows with the square of the number of weights, and the Hessian) and
#'     stop, giving the estimate and the setting that drives it, when it exceeds this
#'     limit. Default (\code{NULL}): the machine's physical memory where it can be read
#'     (\file{/proc/meminfo} on Linux), otherwise 8 GB.}
#' }
#' @keywords internal
#' @import survival
#' @importFrom stats predict coef vcov logLik nobs fitted residuals anova drop1 extractAIC
#' @importFrom stats model.frame model.matrix formula
#' @useDynLib quillex
"_PACKAGE"

# What the fits refuse by name rather than ignore: formula terms of coxph that they do not fit
# (penalised terms, frailties, time transforms), the tt argument and the exact partial
# likelihood for ties, each with what to use instead.

# Stops for a special term `name` ("ridge", "pspline", ...) of the formula that this model does
# not fit, saying what does the same here.
qx_refuse_term <- function(name) {
  instead <- switch(name,
    ridge = "weight decay shrinks the coefficients as a ridge penalty does: remove ridge() and set decay > 0 (decay adds decay * sum(w^2) over the weights of the standardised inputs)",
    pspline = "for a smooth effect use a spline basis, as in splines::ns(x, df = 4), or a network (hidden > 0)",
    frailty = "for clustered rows use a cluster() term, which gives the robust variance (qx_ph, qx_surv)",
    tt = "for a risk that changes over follow-up use time_varying = TRUE, or split the follow-up with survSplit() and give the time-dependent covariate as a column",
    "remove them from the formula")
  qx_stop(sprintf("%s() terms are not supported; %s", name, instead))
}

# The tt argument of coxph (functions for tt() terms).
qx_refuse_tt <- function() {
  qx_stop("the 'tt' argument (time-transformed covariates) is not supported; for a risk that changes over follow-up use time_varying = TRUE, or split the follow-up with survSplit() and give the time-dependent covariate as a column")
}

# The tie rule, refusing coxph's exact partial likelihood.
qx_check_ties <- function(ties) {
  if (ties == "exact")
    qx_stop("ties = \"exact\" (the exact partial likelihood) is not supported; use ties = \"efron\" (the default), which approximates it closely, or \"breslow\"")
  ties
}

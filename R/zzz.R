# Registration on load of the methods for generics of optional packages (tools-methods.R):
# each is registered with its generic's namespace when that package is installed, at once if
# it is loaded already and otherwise when it loads, as packages do for optional generics.

# The methods of each optional generic, "package::generic" = list(class = method).
qx_tool_methods <- function() {
  survival_fits <- c("qx_ph", "qx_surv")
  every <- c(survival_fits, "qx_fit")
  curves <- c(survival_fits, "qx_cv", "qx_ensemble")
  on <- function(classes, f) stats::setNames(rep(list(f), length(classes)), classes)
  list("riskRegression::predictRisk" = on(curves, qx_predict_risk),
       "pec::predictSurvProb" = on(curves, qx_predict_surv_prob),
       "generics::tidy" = on(every, qx_tidy),
       "generics::glance" = on(every, qx_glance),
       "generics::augment" = list(qx_ph = qx_augment_ph, qx_surv = qx_augment_surv,
                                  qx_fit = qx_augment_fit),
       "ggplot2::autoplot" = list(qx_effect = qx_autoplot_effect))
}

# Registers `methods` (class = function) for the generic `generic` of package `pkg` now, if
# its namespace is loaded, and again whenever it is loaded.
qx_register_tool <- function(pkg, generic, methods) {
  force(pkg)
  force(generic)
  force(methods)
  register <- function(...) {
    env <- asNamespace(pkg)
    for (cls in names(methods)) registerS3method(generic, cls, methods[[cls]], envir = env)
  }
  if (isNamespaceLoaded(pkg)) register()
  setHook(packageEvent(pkg, "onLoad"), register)
}

.onLoad <- function(libname, pkgname) {
  tools <- qx_tool_methods()
  for (name in names(tools)) {
    parts <- strsplit(name, "::", fixed = TRUE)[[1L]]
    if (nzchar(system.file(package = parts[1L])))
      qx_register_tool(parts[1L], parts[2L], tools[[name]])
  }
}

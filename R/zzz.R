# Registration on load of the methods for generics of optional packages (tools-methods.R):
# each is registered with its generic's namespace when that package is installed, at once if
# it is loaded already and otherwise when it loads, as packages do for optional generics. On
# unload the hooks go, the core's worker threads are joined and the shared object unloaded.

# The methods of each optional generic, "package::generic" = list(class = method).
qx_tool_methods <- function() {
  survival_fits <- c("qx_ph", "qx_surv")
  every <- c(survival_fits, "qx_fit")
  curves <- c(survival_fits, "qx_cv", "qx_ensemble")
  on <- function(classes, f) stats::setNames(rep(list(f), length(classes)), classes)
  list("riskRegression::predictRisk" = c(on(curves, qx_predict_risk),
                                         list(qx_phms = qx_predict_risk_ms)),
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
  attr(register, "quillex") <- TRUE
  setHook(packageEvent(pkg, "onLoad"), register)
}

# Removes the load hooks qx_register_tool set for the packages of `tools`, leaving others'.
qx_release_tool_hooks <- function(tools = qx_tool_methods()) {
  for (pkg in unique(sub("::.*$", "", names(tools)))) {
    name <- packageEvent(pkg, "onLoad")
    hooks <- getHook(name)
    ours <- vapply(hooks, function(h) isTRUE(attr(h, "quillex")), logical(1))
    if (any(ours)) setHook(name, hooks[!ours], "replace")
  }
}

.onLoad <- function(libname, pkgname) {
  tools <- qx_tool_methods()
  qx_release_tool_hooks(tools)  # those of an earlier load that was not unloaded
  for (name in names(tools)) {
    parts <- strsplit(name, "::", fixed = TRUE)[[1L]]
    if (nzchar(system.file(package = parts[1L])))
      qx_register_tool(parts[1L], parts[2L], tools[[name]])
  }
}

.onUnload <- function(libpath) {
  qx_release_tool_hooks()
  .Call("qx_unload", PACKAGE = "quillex")
  library.dynam.unload("quillex", libpath)
}

# The model frame and design of qx_cv's proportional-hazards grid fits, made once for all the
# rows: a fold's fit takes their training rows instead of building its own frame and model
# matrix (and qx_ph the frame and design handed to it, qx_cv_given_rows), where the rows give
# what the fold's own frame would (covariates that are functions of their row alone, every
# factor level present). Relies on model-frame.R and aliased.R.

# The frame and design of all the rows of the setup's data, as qx_ph makes them from its
# call (and the data's columns without rows, the data the grid fits are given with them), for right-censored or (start, stop] data of one event type without cluster() terms
# and without id; NULL where the rows of a fold could differ from its own frame (covariates
# transformed from the whole column, as ns() or poly() are) or the design of all the rows
# has aliased columns or fails its checks (the folds' own fits then say why).
qx_cv_prebuilt <- function(setup, dots, env) {
  tt <- stats::terms(setup$formula, specials = c("strata", "cluster", "offset"))
  if (!is.null(setup$ms) || !is.null(dots$id) || !is.null(dots$istate) ||
      length(attr(tt, "specials")$cluster) || !qx_cv_rowwise(tt))
    return(NULL)
  call <- as.call(c(list(quote(qx_ph), formula = setup$formula, data = quote(.qx_data)),
                    dots[intersect(names(dots), c("weights", "na.action"))]))
  ev <- new.env(parent = env)
  ev$.qx_data <- setup$data
  built <- tryCatch({
    mf <- qx_model_frame(call, ev, qx_check_ph_response, allow = c("strata", "offset"))
    list(mf = mf, design = qx_design(mf))
  }, error = function(e) NULL)
  if (is.null(built) || length(built$design$aliased) || nrow(built$mf) != nrow(setup$data))
    return(NULL)
  d <- built$design
  built$design <- d[c("x", "terms", "xlevels", "contrasts", "assign")]
  built$levels <- lapply(built$mf, function(v) if (is.factor(v)) levels(v))
  built$empty <- setup$data[0L, , drop = FALSE]
  built
}

# Whether every variable of the terms `tt` is a function of its row alone: a name, or calls
# of arithmetic, the usual transformations, factor() and strata()/offset() around such.
qx_cv_rowwise <- function(tt) {
  rowwise <- c("+", "-", "*", "/", "^", "(", "I", "log", "log1p", "log2", "log10", "exp",
               "sqrt", "abs", "pmin", "pmax", "factor", "as.factor", "as.numeric",
               "as.integer", "as.logical", "strata", "offset", "Surv", "::", "survival")
  calls <- function(e) if (is.call(e)) c(as.character(e[[1L]]), unlist(lapply(as.list(e)[-1L], calls)))
  used <- unlist(lapply(as.list(attr(tt, "variables"))[-1L], calls))
  all(used %in% rowwise)
}

# The frame and design of the training rows `train` (logical) of `pre` (qx_cv_prebuilt),
# as qx_ph would make them from those rows: the frame's factors without the levels the rows
# lack (strata), the design's aliased columns among those rows taken out; NULL when a factor
# of the covariates lacks one of its levels in these rows (the fold's own design would then
# have fewer columns).
qx_cv_frame_rows <- function(pre, train) {
  mf <- pre$mf[train, , drop = FALSE]
  attr(mf, "terms") <- attr(pre$mf, "terms")
  for (j in which(!vapply(pre$levels, is.null, logical(1)))) {
    mf[[j]] <- droplevels(mf[[j]])
    if (!startsWith(names(mf)[j], "strata(") && nlevels(mf[[j]]) < length(pre$levels[[j]]))
      return(NULL)
  }
  design <- pre$design
  design$x <- qx_cv_design_rows(design$x, train)
  list(mf = mf, design = qx_drop_aliased(design))
}

# The rows `train` of the design matrix x with its attributes as model.matrix gives them for
# those rows: the columns' "assign" kept (subsetting drops it), in x's order of attributes.
qx_cv_design_rows <- function(x, train) {
  rows <- x[train, , drop = FALSE]
  assign <- attr(x, "assign")
  if (is.null(assign)) return(rows)
  attributes(rows) <- c(attributes(rows), list(assign = assign))[names(attributes(x))]
  rows
}

# The minimiser's tolerance of the grid fits of proportional-hazards networks: the relative
# decrease of the objective below which two passes end a fit (qx_minimise), looser than a
# fit's own 1e-10. Held-out scores need the objective to a few digits less than the fit
# that is read, and on node-positive rotterdam it saved some 30 % of the minimiser's work
# while every held-out deviance moved by less than a twentieth of its standard error and the
# choice stayed (bench/fixed_cost.R times it).
qx_cv_grid_reltol <- 1e-8

# The data of the grid fit on the training rows `train` (logical) of the setup: the rows of
# the data frame, or, with a frame made once for all the rows (setup$prebuilt), the data's
# columns without rows and that frame's rows; either with the grid's tolerance (for one
# event type: a multi-state fit runs its own minimiser), all as the
# attribute "qx_cv_rows" that qx_ph reads (qx_cv_given_rows). A fit given its rows reads
# nothing else of its data.
qx_cv_fold_data <- function(setup, train) {
  rows <- if (!is.null(setup$prebuilt)) qx_cv_frame_rows(setup$prebuilt, train)
  data <- if (is.null(rows)) setup$data[train, , drop = FALSE] else setup$prebuilt$empty
  if (identical(setup$family, "ph") && is.null(setup$ms))
    attr(data, "qx_cv_rows") <- c(rows, list(reltol = qx_cv_grid_reltol))
  data
}

# What qx_cv hands a grid fit of qx_ph with its data (the attribute "qx_cv_rows"): the frame
# and design of its rows (mf, design) when they were made once, and the minimiser's
# tolerance (reltol); NULL for any other data.
qx_cv_given_rows <- function(data) attr(data, "qx_cv_rows", exact = TRUE)

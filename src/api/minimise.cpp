// minimise.cpp - qx_vm_minimise and qx_minimise: the BFGS (src/optim/dovm.cpp) and
// limited-memory BFGS (src/optim/lbfgs.cpp) minimisers run on the loaded model's objective.
#include <R.h>
#include <Rinternals.h>
#include "model.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "routines.h"
#include "../state/instance.h"

using namespace qx;

namespace {

// A list of fresh vectors, element k named labels[k], of type types[k] and length lengths[k]
// (unprotected: the caller protects it before the next allocation).
SEXP result_list(int n, const char *const *labels, const SEXPTYPE *types,
                 const R_xlen_t *lengths) {
    SEXP result = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
    for (int k = 0; k < n; k++) {
        SET_STRING_ELT(names, k, Rf_mkChar(labels[k]));
        SET_VECTOR_ELT(result, k, Rf_allocVector(types[k], lengths[k]));
    }
    Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(2);
    return result;
}

}  // namespace

/* qx_vm_minimise: minimises the penalised objective of the loaded model (parametric, or
 * proportional hazards of either kind) with the BFGS minimiser of the .C fits, at the
 * stopping level those fits use (model_stop_level).
 *   params   double[P]  start point, P the model's parameter count; not modified
 *   mask     integer[P] nonzero marks a free parameter
 *   maxit    integer    iteration limit
 *   trace    integer    nonzero prints the minimiser's progress lines
 * Returns list(params, value, limit_reached): the point the minimiser returns, its objective
 * and whether it stopped at its iteration limit. */
extern "C" SEXP qx_vm_minimise(SEXP params, SEXP mask, SEXP maxit, SEXP trace) {
    release_work();
    require_model(core);
    const int P = model_param_count(core);
    if (TYPEOF(params) != REALSXP || XLENGTH(params) != P || TYPEOF(mask) != INTSXP ||
        XLENGTH(mask) != P)
        fatal_error("params and mask must hold one value per parameter of the loaded model");
    if (TYPEOF(maxit) != INTSXP || XLENGTH(maxit) != 1 || TYPEOF(trace) != INTSXP ||
        XLENGTH(trace) != 1 || INTEGER(maxit)[0] < 0)
        fatal_error("maxit and trace must be single integers, maxit at least 0");
    const char *labels[] = {"params", "value", "limit_reached"};
    const SEXPTYPE types[] = {REALSXP, REALSXP, LGLSXP};
    const R_xlen_t lengths[] = {P, 1, 1};
    SEXP result = PROTECT(result_list(3, labels, types, lengths));
    double *x = REAL(VECTOR_ELT(result, 0));
    for (int i = 0; i < P; i++) x[i] = REAL(params)[i];
    ModelCall call = {core, {}};
    LOGICAL(VECTOR_ELT(result, 2))[0] =
        dovm(model_objective(call), core.slots.vm, P, x, REAL(VECTOR_ELT(result, 1)),
             INTEGER(maxit)[0], INTEGER(trace)[0], INTEGER(mask), model_stop_level(core));
    UNPROTECT(1);
    return result;
}

/* qx_minimise: minimises the penalised objective of the loaded model (parametric, or
 * proportional hazards of either kind) by limited-memory BFGS.
 *   params   double[P]  start point, P the model's parameter count (weights, then theta for
 *                       distribution types 2-4); not modified
 *   mask     integer[P] nonzero marks a free parameter; the others keep their values exactly
 *   maxit    integer    iteration limit (accepted steps), at least 0
 *   trace    integer    nonzero prints the trace lines of tolkdovm (initial, every tenth
 *                       iteration, final, then "converged" or "stopped after N iterations";
 *                       "converged" for codes 0 and 2, as tolkdovm says it when no step lowers
 *                       the objective), or the reason of a stop at a start that is not finite
 *   memory   integer    step pairs kept, at least 1
 *   reltol   double     progress test: stop once two passes in a row each lower f by at most
 *                       reltol (|f| + reltol)
 *   gradtol  double     gradient test: stop once max |g_i| max(1, |x_i|) <= gradtol max(1, |f|)
 * Returns list(params, value, gradient (0 at fixed entries), iterations, evaluations, code),
 * code as LbfgsCode. Needs the network and training store of the model kind. */
extern "C" SEXP qx_minimise(SEXP params, SEXP mask, SEXP maxit, SEXP trace, SEXP memory,
                            SEXP reltol, SEXP gradtol) {
    release_work();
    CallSlots &slots = core.slots;
    require_model(core);
    const int P = model_param_count(core);
    if (TYPEOF(params) != REALSXP || XLENGTH(params) != P)
        fatal_error("params must be a double vector of the model's parameter count");
    if (TYPEOF(mask) != INTSXP || XLENGTH(mask) != P)
        fatal_error("mask must be an integer vector of the model's parameter count");
    const bool scalars = TYPEOF(maxit) == INTSXP && XLENGTH(maxit) == 1 &&
                         TYPEOF(trace) == INTSXP && XLENGTH(trace) == 1 &&
                         TYPEOF(memory) == INTSXP && XLENGTH(memory) == 1 &&
                         TYPEOF(reltol) == REALSXP && XLENGTH(reltol) == 1 &&
                         TYPEOF(gradtol) == REALSXP && XLENGTH(gradtol) == 1;
    if (!scalars || INTEGER(maxit)[0] < 0 || INTEGER(memory)[0] < 1 ||
        !(REAL(reltol)[0] >= 0.0) || !(REAL(gradtol)[0] >= 0.0))
        fatal_error("maxit, trace, memory (integers), reltol, gradtol (doubles) out of range");
    const char *labels[] = {"params", "value", "gradient", "iterations", "evaluations", "code"};
    const SEXPTYPE types[] = {REALSXP, REALSXP, REALSXP, INTSXP, INTSXP, INTSXP};
    const R_xlen_t lengths[] = {P, 1, P, 1, 1, 1};
    SEXP result = PROTECT(result_list(6, labels, types, lengths));
    SEXP x = VECTOR_ELT(result, 0);
    for (int i = 0; i < P; i++) REAL(x)[i] = REAL(params)[i];
    ModelCall call = {core, {}};
    INTEGER(VECTOR_ELT(result, 5))[0] =
        lbfgs(model_objective(call), slots.lb, P, REAL(x), INTEGER(mask),
              INTEGER(maxit)[0], INTEGER(trace)[0], INTEGER(memory)[0], REAL(reltol)[0],
              REAL(gradtol)[0], REAL(VECTOR_ELT(result, 1)), REAL(VECTOR_ELT(result, 2)),
              INTEGER(VECTOR_ELT(result, 3)), INTEGER(VECTOR_ELT(result, 4)));
    UNPROTECT(1);
    return result;
}

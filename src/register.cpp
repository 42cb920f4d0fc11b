// register.cpp - the routines of the core as R sees them: the twenty .C entry points of
// quillex.h with their argument counts, and the .Call routines of the R interface declared in
// api/routines.h. R_init_quillex registers them and turns off lookup by symbol, so a call with
// the wrong number of arguments is an R error, not a crash; the package's .onUnload calls
// qx_unload, which ends the worker threads before the code they run is unloaded (R finds no
// R_unload_quillex once lookup by symbol is off).
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include "quillex.h"
#include "api/routines.h"
#include "frame/threads.h"
#include "state/state.h"

namespace {

// A routine's address as R's generic function pointer, through void (*)(), the type that
// converts to and from every function pointer type without a cast warning.
template <typename F> DL_FUNC routine(F *f) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

#define QX_C(name, n) {#name, routine(&name), n, nullptr}
const R_CMethodDef c_routines[] = {
    QX_C(set_tolknet, 12),  QX_C(unset_tolknet, 0), QX_C(set_tolktrain, 4),
    QX_C(unset_tolktrain, 0), QX_C(tolkdfunc, 3),  QX_C(tolkdovm, 6),
    QX_C(tolknntest, 8),    QX_C(tolknnHessian, 2), QX_C(set_phtnet, 5),
    QX_C(unset_phtnet, 0),  QX_C(set_phtrain, 3),   QX_C(unset_phtrain, 0),
    QX_C(set_phttrain, 6),  QX_C(unset_phttrain, 0), QX_C(phdoit, 13),
    QX_C(phtdoit, 16),      QX_C(pred_phnnet, 4),   QX_C(pred_phtnnet, 6),
    QX_C(phtfunc2, 2),      QX_C(phtfunc, 3),       {nullptr, nullptr, 0, nullptr}};
#undef QX_C

#define QX_CALL(name, n) {#name, routine(&name), n}
const R_CallMethodDef call_routines[] = {
    QX_CALL_ROUTINES
    {nullptr, nullptr, 0}};
#undef QX_CALL

}  // namespace

extern "C" QX_ENTRY void R_init_quillex(DllInfo *dll) {
    R_registerRoutines(dll, c_routines, call_routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, FALSE);
    qx::release_call_work = qx::release_work;
}

/* qx_unload: stops and joins the worker threads of this process's pool, if any, so that none
 * is left running code that is about to be unloaded; the next threaded call starts a new
 * pool. Returns NULL. */
extern "C" SEXP qx_unload(void) {
    qx::stop_threads();
    return R_NilValue;
}

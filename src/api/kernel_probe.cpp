// kernel_probe.cpp - exp4 and logistic4 over a vector of arguments in the build the caller
// names, and the list of builds this processor runs: the .Call routines through which the
// tests hold each build of the four-lane functions against the scalar ones.
#include <cstring>
#include <R.h>
#include <Rinternals.h>
#include "../net/simd.h"
#include "../frame/host.h"
#include "routines.h"

namespace qx {
namespace {

// v[0..n-1] replaced by exp(v) (logistic false) or 1 / (1 + exp(-v)), four lanes at a time.
QX_INLINE void kernel_body(bool logistic, double *v, long n) {
    if (logistic) logistic_in_place(v, n);
    else exp_in_place(v, n);
}

// The two builds of kernel_body, as QX_TWO_BUILDS makes them, without the dispatcher: the
// caller names the build.
void kernel_map_plain(bool logistic, double *v, long n) { kernel_body(logistic, v, n); }
#if QX_AVX2_BUILD
QX_AVX2 void kernel_map_avx2(bool logistic, double *v, long n) { kernel_body(logistic, v, n); }
#endif

// The one string of a length-one character vector, or null.
const char *single_string(SEXP s) {
    if (!Rf_isString(s) || XLENGTH(s) != 1 || STRING_ELT(s, 0) == NA_STRING) return nullptr;
    return CHAR(STRING_ELT(s, 0));
}

}  // namespace
}  // namespace qx

// qx_kernel_builds(): the builds qx_kernel_map can run here, a character vector: "plain", and
// "avx2" where the package holds the AVX2 copies and the processor has AVX2 and FMA.
extern "C" SEXP qx_kernel_builds(void) {
    const bool avx2 = qx::cpu_has_avx2();
    SEXP out = PROTECT(Rf_allocVector(STRSXP, avx2 ? 2 : 1));
    SET_STRING_ELT(out, 0, Rf_mkChar("plain"));
    if (avx2) SET_STRING_ELT(out, 1, Rf_mkChar("avx2"));
    UNPROTECT(1);
    return out;
}

// qx_kernel_map(x, fun, build): x double (read, any length), fun "exp" or "logistic", build
// "plain" or "avx2" (one of qx_kernel_builds()); returns a new double vector, fun(x) as the
// four-lane function of that build computes it, element by element.
extern "C" SEXP qx_kernel_map(SEXP x, SEXP fun, SEXP build) {
    const char *f = qx::single_string(fun), *b = qx::single_string(build);
    if (!Rf_isReal(x)) qx::fatal_error("qx_kernel_map: x must be a double vector");
    if (!f || (std::strcmp(f, "exp") != 0 && std::strcmp(f, "logistic") != 0))
        qx::fatal_error("qx_kernel_map: fun must be \"exp\" or \"logistic\"");
    const bool avx2 = b && std::strcmp(b, "avx2") == 0;
    if (!b || (!avx2 && std::strcmp(b, "plain") != 0))
        qx::fatal_error("qx_kernel_map: build must be \"plain\" or \"avx2\"");
    if (avx2 && !qx::cpu_has_avx2())
        qx::fatal_error("qx_kernel_map: the avx2 build does not run here (see qx_kernel_builds())");
    const R_xlen_t n = XLENGTH(x);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    double *v = REAL(out);
    if (n > 0) std::memcpy(v, REAL(x), n * sizeof *v);
    const bool logistic = std::strcmp(f, "logistic") == 0;
#if QX_AVX2_BUILD
    if (avx2) qx::kernel_map_avx2(logistic, v, n);
    else qx::kernel_map_plain(logistic, v, n);
#else
    qx::kernel_map_plain(logistic, v, n);
#endif
    UNPROTECT(1);
    return out;
}

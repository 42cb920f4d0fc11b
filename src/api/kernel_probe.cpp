// kernel_probe.cpp - exp, logistic and log over a vector of arguments in the build the caller
// names (four lanes plain or with AVX2, eight lanes with AVX-512), the list of builds this
// processor runs, and the widest build the kernels' dispatchers may take: the .Call routines
// through which the tests hold each build of the lane functions against the scalar ones and
// each build of the kernels against the others.
#include <cstdio>
#include <cstring>
#include <R.h>
#include <Rinternals.h>
#include "../net/lanes8.h"
#include "../frame/host.h"
#include "routines.h"

namespace qx {
namespace {

// The lane functions a caller may name, in the order of kernel_funs.
enum KernelFun { FUN_EXP, FUN_LOGISTIC, FUN_LOG };
const char *const kernel_funs[] = {"exp", "logistic", "log"};

// v[0..n-1] replaced by exp(v), 1 / (1 + exp(-v)) or log(v), four lanes at a time.
QX_INLINE void kernel_body(int fun, double *v, long n) {
    if (fun == FUN_LOGISTIC) logistic_in_place(v, n);
    else if (fun == FUN_LOG) log_in_place(v, n);
    else exp_in_place(v, n);
}

// The builds of kernel_body, as QX_TWO_BUILDS makes them, without the dispatcher (the caller
// names the build), and the eight-lane functions in the 512-bit build.
void kernel_map_plain(int fun, double *v, long n) { kernel_body(fun, v, n); }
#if QX_AVX2_BUILD
QX_AVX2 void kernel_map_avx2(int fun, double *v, long n) { kernel_body(fun, v, n); }
QX_AVX512 void kernel_map_avx512(int fun, double *v, long n) {
    if (fun == FUN_LOGISTIC) logistic_in_place8(v, n);
    else if (fun == FUN_LOG) log_in_place8(v, n);
    else exp_in_place8(v, n);
}
#endif

const char *const build_names[] = {"plain", "avx2", "avx512"};

// The widest build the processor runs.
int widest_here() {
    return cpu_has_avx512() ? BUILD_AVX512 : cpu_has_avx2() ? BUILD_AVX2 : BUILD_PLAIN;
}

// The one string of a length-one character vector, or null.
const char *single_string(SEXP s) {
    if (!Rf_isString(s) || XLENGTH(s) != 1 || STRING_ELT(s, 0) == NA_STRING) return nullptr;
    return CHAR(STRING_ELT(s, 0));
}


// The build the length-one character vector `build` names, one of those the processor runs;
// an R error naming the routine otherwise.
int named_build(SEXP build, const char *routine) {
    const char *b = single_string(build);
    int k = 0;
    while (b && k <= BUILD_AVX512 && std::strcmp(b, build_names[k]) != 0) k++;
    char message[160];
    if (!b || k > BUILD_AVX512) {
        std::snprintf(message, sizeof message,
                      "%s: build must be \"plain\", \"avx2\" or \"avx512\"", routine);
        fatal_error(message);
    }
    if (k > widest_here()) {
        std::snprintf(message, sizeof message,
                      "%s: the %s build does not run here (see qx_kernel_builds())", routine,
                      build_names[k]);
        fatal_error(message);
    }
    return k;
}

}  // namespace
}  // namespace qx

// qx_kernel_builds(): the builds this processor runs, narrowest first, a character vector:
// "plain"; "avx2" where the package holds the AVX2 copies and the processor has AVX2 and FMA;
// "avx512" where it also has AVX-512.
extern "C" SEXP qx_kernel_builds(void) {
    const int widest = qx::widest_here();
    SEXP out = PROTECT(Rf_allocVector(STRSXP, widest + 1));
    for (int k = 0; k <= widest; k++) SET_STRING_ELT(out, k, Rf_mkChar(qx::build_names[k]));
    UNPROTECT(1);
    return out;
}

// qx_kernel_map(x, fun, build): x double (read, any length), fun "exp", "logistic" or "log",
// build one of qx_kernel_builds(); returns a new double vector, fun(x) as the lane function of
// that build computes it, element by element.
extern "C" SEXP qx_kernel_map(SEXP x, SEXP fun, SEXP build) {
    const char *f = qx::single_string(fun);
    if (!Rf_isReal(x)) qx::fatal_error("qx_kernel_map: x must be a double vector");
    int k = 0;
    while (f && k <= qx::FUN_LOG && std::strcmp(f, qx::kernel_funs[k]) != 0) k++;
    if (!f || k > qx::FUN_LOG)
        qx::fatal_error("qx_kernel_map: fun must be \"exp\", \"logistic\" or \"log\"");
    const int b = qx::named_build(build, "qx_kernel_map");
    const R_xlen_t n = XLENGTH(x);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    double *v = REAL(out);
    if (n > 0) std::memcpy(v, REAL(x), n * sizeof *v);
#if QX_AVX2_BUILD
    if (b == qx::BUILD_AVX512) qx::kernel_map_avx512(k, v, n);
    else if (b == qx::BUILD_AVX2) qx::kernel_map_avx2(k, v, n);
    else qx::kernel_map_plain(k, v, n);
#else
    (void)b;
    qx::kernel_map_plain(k, v, n);
#endif
    UNPROTECT(1);
    return out;
}

// qx_kernel_build(build): from now on the kernels' dispatchers take no build wider than
// `build` (one of qx_kernel_builds()); returns the widest one they took before, as a string.
extern "C" SEXP qx_kernel_build(SEXP build) {
    const int b = qx::named_build(build, "qx_kernel_build");
    const int before = qx::settings.widest_build < qx::widest_here() ? qx::settings.widest_build
                                                                    : qx::widest_here();
    qx::settings.widest_build = b;
    return Rf_mkString(qx::build_names[before]);
}

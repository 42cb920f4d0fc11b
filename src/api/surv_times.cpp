// surv_times.cpp - the R interface's passes over a survival response's times that would
// otherwise copy its columns several times over in R: the check of its status codes and
// times, and coxph's timefix (survival::aeqSurv's rule) from one sorted copy of the times,
// each time found among them on the threads.
// A response is a double matrix of N rows, the times in all columns but the last, the status
// in the last, as Surv holds it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <R.h>
#include <Rinternals.h>
#include "../frame/host.h"
#include "../frame/threads.h"
#include "routines.h"

namespace qx {

namespace {

// The response's rows and columns; stops unless it is a double matrix of two or three columns.
void response_shape(SEXP y, const char *routine, int &n, int &k) {
    n = Rf_isMatrix(y) ? Rf_nrows(y) : -1;
    k = n >= 0 ? Rf_ncols(y) : -1;
    if (TYPEOF(y) != REALSXP || n < 0 || k < 2 || k > 3) {
        char text[96];
        std::snprintf(text, sizeof text, "%s: the response must be a matrix of times and status",
                      routine);
        fatal_error(text);
    }
}

// mean(abs(u[0..m-1])) as R's mean() forms it: the long-double sum over m, then the mean of
// the residuals added.
double r_mean_abs(const double *u, long m) {
    long double s = 0.0;
    for (long i = 0; i < m; i++) s += std::fabs(u[i]);
    s /= m;
    if (std::isfinite(static_cast<double>(s))) {
        long double t = 0.0;
        for (long i = 0; i < m; i++) t += std::fabs(u[i]) - s;
        s += t / m;
    }
    return static_cast<double>(s);
}

}  // namespace

}  // namespace qx

using namespace qx;

/* qx_surv_checks: what the fitting functions check of a response before na.action.
 *   y   double N x k  a Surv matrix (k = 2 or 3)
 * Returns integer 2: the rows whose status is missing while their last time is present (a
 * status code Surv could not read), and 1 if any time is infinite (0 otherwise). */
extern "C" SEXP qx_surv_checks(SEXP y) {
    int n, k;
    response_shape(y, "qx_surv_checks", n, k);
    const double *v = REAL(y);
    const double *status = v + static_cast<long>(k - 1) * n, *last = status - n;
    int unread = 0, infinite = 0;
    for (long i = 0; i < n; i++)
        if (ISNAN(status[i]) && !ISNAN(last[i])) unread++;
    for (long i = 0; i < static_cast<long>(k - 1) * n; i++)
        if (std::isinf(v[i])) infinite = 1;
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(out)[0] = unread;
    INTEGER(out)[1] = infinite;
    UNPROTECT(1);
    return out;
}

/* qx_timefix_surv: the response with its times made one where survival::aeqSurv makes them
 * one. With u the distinct times in increasing order, u[j + 1] joins u[j]'s run when
 * u[j + 1] - u[j] <= tol or (u[j + 1] - u[j]) / mean(|u|) <= tol; each time takes the first
 * time of its run.
 *   y     double N x k  a Surv matrix (k = 2 or 3), its times in columns 1..k-1
 *   tol   double 1      the tolerance, > 0
 * Returns y itself when no two times are joined, a copy of y (attributes and status as they
 * are) with the joined times otherwise, and logical NA where aeqSurv's own handling applies:
 * a time missing or infinite, or an interval whose two ends the rule makes one time. The
 * search of each time among the distinct ones runs on the threads. */
extern "C" SEXP qx_timefix_surv(SEXP y, SEXP tol) {
    int n, k;
    response_shape(y, "qx_timefix_surv", n, k);
    if (TYPEOF(tol) != REALSXP || Rf_length(tol) != 1 || !(REAL(tol)[0] > 0.0))
        fatal_error("qx_timefix_surv: tol must be one positive number");
    const double tolerance = REAL(tol)[0];
    const long m = static_cast<long>(k - 1) * n;
    const double *t = REAL(y);
    for (long i = 0; i < m; i++)
        if (!std::isfinite(t[i])) return Rf_ScalarLogical(NA_LOGICAL);
    if (m == 0) return y;
    // (transient memory of the call, released by R whatever happens)
    double *u = reinterpret_cast<double *>(R_alloc(m, sizeof(double)));
    std::copy(t, t + m, u);
    std::sort(u, u + m);
    const long distinct = std::unique(u, u + m) - u;
    const double centre = r_mean_abs(u, distinct);
    double *run_first = reinterpret_cast<double *>(R_alloc(distinct, sizeof(double)));
    bool joined = false;
    run_first[0] = u[0];
    for (long j = 1; j < distinct; j++) {
        const double gap = u[j] - u[j - 1];
        const bool joins = gap <= tolerance || gap / centre <= tolerance;
        joined = joined || joins;
        run_first[j] = joins ? run_first[j - 1] : u[j];
    }
    if (!joined) return y;
    SEXP out = PROTECT(Rf_duplicate(y));
    double *fixed = REAL(out);
    run_item_chunks(m, 20, [&](long i0, long i1, int) {
        for (long i = i0; i < i1; i++)
            fixed[i] = run_first[std::lower_bound(u, u + distinct, t[i]) - u];
    });
    bool closed = false;
    if (k == 3)
        for (long i = 0; i < n && !closed; i++)
            closed = fixed[i] == fixed[n + i] && t[i] != t[n + i];
    UNPROTECT(1);
    return closed ? Rf_ScalarLogical(NA_LOGICAL) : out;
}

// qr_rank.cpp - the rank test of the R interface's designs: the pivoted QR decomposition that
// R's qr() makes (LINPACK's dqrdc2, tolerance and limited column pivoting as there), run on a
// standardised copy of the design made here, so that the test costs one copy of the design
// instead of the three that qr() on a standardised matrix makes.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Applic.h>
#include "alloc.h"
#include "host.h"
#include "../init/routines.h"

using namespace qx;

/* qx_design_rank: rank and pivot of qr(z, tol) for z = the columns `keep` of x, each
 * standardised as (x - center) / scale.
 *   x        double N x p  the design
 *   center   double p, scale double p  the columns' centres and scales
 *   keep     integer k     the columns to test (1-based), in order
 *   tol      double 1      the tolerance of qr(), finite and at least 0
 * Returns list(rank, pivot): pivot over 1..k, as qr() gives it. */
extern "C" SEXP qx_design_rank(SEXP x, SEXP center, SEXP scale, SEXP keep, SEXP tol) {
    const int n = Rf_isMatrix(x) ? Rf_nrows(x) : -1, p = n >= 0 ? Rf_ncols(x) : -1;
    const int k = Rf_length(keep);
    bool ok = TYPEOF(x) == REALSXP && n > 0 && TYPEOF(center) == REALSXP &&
              Rf_length(center) == p && TYPEOF(scale) == REALSXP && Rf_length(scale) == p &&
              TYPEOF(keep) == INTSXP && TYPEOF(tol) == REALSXP && Rf_length(tol) == 1;
    for (int j = 0; ok && j < k; j++) ok = INTEGER(keep)[j] >= 1 && INTEGER(keep)[j] <= p;
    if (!ok) fatal_error("qx_design_rank: the design, its scaling and columns do not match");
    if (!R_FINITE(REAL(tol)[0]) || REAL(tol)[0] < 0.0)
        fatal_error("qx_design_rank: tol must be a finite number, 0 or more");
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP pivot = Rf_allocVector(INTSXP, k);
    SET_VECTOR_ELT(out, 1, pivot);
    double *aux = reinterpret_cast<double *>(R_alloc(3 * static_cast<size_t>(k) + 1,
                                                     sizeof(double)));
    double *z = static_cast<double *>(
        counted_calloc(static_cast<long>(n) * (k > 0 ? k : 1), sizeof(double)));
    for (int j = 0; j < k; j++) {
        const int c = INTEGER(keep)[j] - 1;
        const double *col = REAL(x) + static_cast<long>(c) * n;
        double *zc = z + static_cast<long>(j) * n;
        for (int i = 0; i < n; i++) zc[i] = (col[i] - REAL(center)[c]) / REAL(scale)[c];
        INTEGER(pivot)[j] = j + 1;
    }
    int ldx = n, rows = n, cols = k, rank = 0;
    double t = REAL(tol)[0];
    double *qraux = aux, *work = aux + k;  // qraux[k], then dqrdc2's work[2k]
    F77_CALL(dqrdc2)(z, &ldx, &rows, &cols, &t, &rank, qraux, INTEGER(pivot), work);
    free_vect(z);
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(rank));
    UNPROTECT(1);
    return out;
}

// design_rank.cpp - the rank test of the R interface's designs: the pivoted QR decomposition that
// R's qr() makes (LINPACK's dqrdc2, tolerance and limited column pivoting as there), run on a
// standardised copy of the design made here, so that the test costs one copy of the design
// instead of the three that qr() on a standardised matrix makes. A design whose columns are
// plainly independent (the usual case) is recognised first from the Cholesky factor of its
// cross-product, half the work of the decomposition and no copy of the design.
#define USE_FC_LEN_T
#include <cmath>
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Applic.h>
#include <R_ext/BLAS.h>
#ifndef FCONE
#define FCONE
#endif
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "routines.h"

namespace qx {

namespace {

// Whether every column j of z (the columns `keep` of x standardised) keeps a part of norm at
// least 1e-3 of its own once the columns before it are projected out: with G = z'z and its
// Cholesky factor L, that part's squared norm is L_jj^2, and the test is L_jj^2 >= 1e-6 G_jj.
// dqrdc2 moves a column aside only when that part falls below tol (1e-7) times its norm, so
// where this holds the decomposition keeps every column in order; rounding in G (of order
// 1e-10 of G_jj at a million rows) is far below the margin. G is accumulated over blocks of
// rows standardised into `block` (rows x k), by the BLAS's symmetric rank-k update.
bool plainly_independent(const double *x, int n, const double *center, const double *scale,
                         const int *keep, int k, double *gram, double *block, int rows) {
    for (int i0 = 0; i0 < n; i0 += rows) {
        const int m = n - i0 < rows ? n - i0 : rows;
        for (int j = 0; j < k; j++) {
            const int c = keep[j] - 1;
            const double *col = x + static_cast<long>(c) * n + i0;
            double *b = block + static_cast<long>(j) * m;
            for (int i = 0; i < m; i++) b[i] = (col[i] - center[c]) / scale[c];
        }
        const double one = 1.0, beta = i0 == 0 ? 0.0 : 1.0;
        F77_CALL(dsyrk)("U", "T", &k, &m, &one, block, &m, &beta, gram, &k FCONE FCONE);
    }
    // Cholesky factor in place, upper triangle: G = R'R, column by column
    for (int j = 0; j < k; j++) {
        for (int i = 0; i <= j; i++) {
            double v = gram[i + static_cast<long>(j) * k];
            for (int l = 0; l < i; l++)
                v -= gram[l + static_cast<long>(i) * k] * gram[l + static_cast<long>(j) * k];
            if (i < j) {
                gram[i + static_cast<long>(j) * k] = v / gram[i + static_cast<long>(i) * k];
                continue;
            }
            const double own = gram[j + static_cast<long>(j) * k];
            if (!(v >= 1e-6 * own) || !(own > 0.0)) return false;
            gram[j + static_cast<long>(j) * k] = std::sqrt(v);
        }
    }
    return true;
}

}  // namespace

}  // namespace qx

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
    for (int j = 0; j < k; j++) INTEGER(pivot)[j] = j + 1;
    const int block_rows = 256;
    double *gram = reinterpret_cast<double *>(
        R_alloc(static_cast<size_t>(k) * (k + block_rows) + 1, sizeof(double)));
    if (k > 0 && plainly_independent(REAL_RO(x), n, REAL(center), REAL(scale), INTEGER(keep), k,
                                     gram, gram + static_cast<size_t>(k) * k, block_rows)) {
        SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(k));
        UNPROTECT(1);
        return out;
    }
    double *aux = reinterpret_cast<double *>(R_alloc(3 * static_cast<size_t>(k) + 1,
                                                     sizeof(double)));
    double *z = static_cast<double *>(
        counted_calloc(static_cast<long>(n) * (k > 0 ? k : 1), sizeof(double)));
    for (int j = 0; j < k; j++) {
        const int c = INTEGER(keep)[j] - 1;
        const double *col = REAL_RO(x) + static_cast<long>(c) * n;
        double *zc = z + static_cast<long>(j) * n;
        for (int i = 0; i < n; i++) zc[i] = (col[i] - REAL(center)[c]) / REAL(scale)[c];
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

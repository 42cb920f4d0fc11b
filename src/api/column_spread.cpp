// column_spread.cpp - the mean of each column of the R interface's designs and its spread
// about it: the means as colMeans forms them, the (weighted) sums of squared deviations
// sum_i w_i (x_ij - c_j)^2 as R's sum() sums a vector (in long double, each term rounded to
// double first), so that both are R's to the last bit; one pass over each column, no copy of
// a column, no vector of deviations, and the design read through read-only pointers (a design
// whose attributes R changed is a wrapper that a writable pointer would copy whole).
#include <R.h>
#include <Rinternals.h>
#include "../frame/host.h"
#include "routines.h"

/* qx_column_squares(x, center, weights): x a double matrix (n x p), center p doubles, weights
 * NULL or n doubles; returns the p sums sum_i (x_ij - center_j)^2, or sum_i w_i (x_ij -
 * center_j)^2 with weights. */
extern "C" SEXP qx_column_squares(SEXP x, SEXP center, SEXP weights) {
    if (!Rf_isReal(x) || !Rf_isMatrix(x) || !Rf_isReal(center))
        qx::fatal_error("qx_column_squares: give a double matrix and its column means");
    const int n = Rf_nrows(x), p = Rf_ncols(x);
    const bool weighted = !Rf_isNull(weights);
    if (XLENGTH(center) != p || (weighted && (!Rf_isReal(weights) || XLENGTH(weights) != n)))
        qx::fatal_error("qx_column_squares: one mean per column and one weight per row");
    const double *w = weighted ? REAL_RO(weights) : nullptr, *c = REAL_RO(center);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, p));
    for (int j = 0; j < p; j++) {
        const double *col = REAL_RO(x) + static_cast<R_xlen_t>(j) * n;
        long double s = 0.0;
        if (weighted)
            for (int i = 0; i < n; i++) {
                const double d = col[i] - c[j], t = w[i] * (d * d);
                s += t;
            }
        else
            for (int i = 0; i < n; i++) {
                const double d = col[i] - c[j], t = d * d;
                s += t;
            }
        REAL(out)[j] = static_cast<double>(s);
    }
    UNPROTECT(1);
    return out;
}

/* qx_column_means(x): x a double matrix (n x p); returns the p column means sum_i x_ij / n,
 * summed and divided in long double as colMeans does (NaN for n = 0). */
extern "C" SEXP qx_column_means(SEXP x) {
    if (!Rf_isReal(x) || !Rf_isMatrix(x)) qx::fatal_error("qx_column_means: give a double matrix");
    const int n = Rf_nrows(x), p = Rf_ncols(x);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, p));
    for (int j = 0; j < p; j++) {
        const double *col = REAL_RO(x) + static_cast<R_xlen_t>(j) * n;
        long double s = 0.0;
        for (int i = 0; i < n; i++) s += col[i];
        s /= n;
        REAL(out)[j] = static_cast<double>(s);
    }
    UNPROTECT(1);
    return out;
}

// column_spread.cpp - the spread of each column of the R interface's designs about its mean:
// the (weighted) sums of squared deviations sum_i w_i (x_ij - c_j)^2 in one pass over each
// column, with no copy of the column and no vector of deviations, summed as R's sum() sums a
// vector (in long double, each term rounded to double first), so that the standard
// deviations are those of sum((x[, j] - c[j])^2) in R to the last bit.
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
    const double *w = weighted ? REAL(weights) : nullptr, *c = REAL(center);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, p));
    for (int j = 0; j < p; j++) {
        const double *col = REAL(x) + static_cast<R_xlen_t>(j) * n;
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

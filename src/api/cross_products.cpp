// cross_products.cpp - the centred cross-products of a design and a response, what the
// least-squares fit of y on (1, x) needs, formed without a copy of the design: column means,
// then the products of the centred columns over fixed blocks of rows on the threads. Each
// block's sums are its own and are added in block order, so the result is the same whatever
// the number of threads. Relies on the pool of src/frame/threads.h and the four-lane type.
#include <R.h>
#include <Rinternals.h>
#include "../frame/host.h"
#include "../frame/threads.h"
#include "../net/simd.h"
#include "routines.h"

namespace qx {

namespace {

// Rows of a block's centred copy, a multiple of four.
constexpr int panel_rows = 256;

// Position of the pair j <= l of k columns in the order (0,0), (0,1), ..., (0,k-1), (1,1), ...
inline long pair_index(long j, long l, long k) {
    return j * k - j * (j - 1) / 2 + (l - j);
}

// The sums of products over rows i0..i1-1 of the centred columns z_j = c_j - m_j of the
// columns cols[0..k-1] (column-major, n rows), added to sums[pair_index(j, l, k)] for j <= l.
// The rows pass through `panel` (panel_rows x an even number of columns, one of zeros when k
// is odd) and the products are taken two columns by two, so that each load of a column's
// four rows serves two products.
void block_products(const double *const *cols, const double *means, int k, long i0, long i1,
                    double *panel, double *sums) {
    const int even = (k + 1) / 2 * 2;
    for (long r0 = i0; r0 < i1; r0 += panel_rows) {
        const int m = static_cast<int>(i1 - r0 < panel_rows ? i1 - r0 : panel_rows);
        const int padded = (m + 3) / 4 * 4;
        for (int j = 0; j < even; j++) {
            double *z = panel + static_cast<long>(j) * panel_rows;
            int i = 0;
            if (j < k)
                for (; i < m; i++) z[i] = cols[j][r0 + i] - means[j];
            for (; i < padded; i++) z[i] = 0.0;
        }
        for (int j = 0; j < even; j += 2) {
            const double *a0 = panel + static_cast<long>(j) * panel_rows, *a1 = a0 + panel_rows;
            for (int l = j; l < even; l += 2) {
                const double *b0 = panel + static_cast<long>(l) * panel_rows, *b1 = b0 + panel_rows;
                v4d s00 = splat(0.0), s01 = s00, s10 = s00, s11 = s00;
                for (int i = 0; i < padded; i += 4) {
                    const v4d x0 = load4(a0 + i), x1 = load4(a1 + i);
                    const v4d y0 = load4(b0 + i), y1 = load4(b1 + i);
                    s00 = s00 + x0 * y0;
                    s01 = s01 + x0 * y1;
                    s10 = s10 + x1 * y0;
                    s11 = s11 + x1 * y1;
                }
                auto add = [&](int r, int c, const v4d &v) {
                    if (r <= c && c < k) sums[pair_index(r, c, k)] += (v[0] + v[1]) + (v[2] + v[3]);
                };
                add(j, l, s00);
                add(j, l + 1, s01);
                add(j + 1, l, s10);
                add(j + 1, l + 1, s11);
            }
        }
    }
}

}  // namespace

}  // namespace qx

using namespace qx;

/* qx_centred_cross: with m_j the mean of column j of x and my the mean of y, the centred
 * cross-products C = (x - 1m')'(x - 1m') and g = (x - 1m')'(y - my).
 *   x   double N x p  the design, N >= 1
 *   y   double N      the response
 * Returns list(means (p), y_mean, cross (p x p, symmetric), xy (p)). The means are sums in
 * row order divided by N; the products are summed over blocks of rows, fixed by N and p
 * alone, and the blocks' sums added in order. */
extern "C" SEXP qx_centred_cross(SEXP x, SEXP y) {
    const int n = Rf_isMatrix(x) ? Rf_nrows(x) : -1, p = n >= 0 ? Rf_ncols(x) : -1;
    if (TYPEOF(x) != REALSXP || n < 1 || p < 1 || TYPEOF(y) != REALSXP || Rf_length(y) != n)
        fatal_error("qx_centred_cross: x must be a double matrix with rows, y one value per row");
    const int k = p + 1;  // the response as the last column
    const double **cols = reinterpret_cast<const double **>(R_alloc(k, sizeof(double *)));
    for (int j = 0; j < p; j++) cols[j] = REAL(x) + static_cast<long>(j) * n;
    cols[p] = REAL(y);
    double *means = reinterpret_cast<double *>(R_alloc(k, sizeof(double)));
    run_chunks(k, n, [&](int j, int) {
        double s = 0.0;
        for (long i = 0; i < n; i++) s += cols[j][i];
        means[j] = s / n;
    });
    // blocks of whole panels, at most 64 of them, as N alone decides
    const long pairs = static_cast<long>(k) * (k + 1) / 2;
    long rows = (n + 63L) / 64;
    rows = rows < 4096 ? 4096 : (rows + panel_rows - 1) / panel_rows * panel_rows;
    const int blocks = static_cast<int>((n + rows - 1) / rows);
    double *sums = reinterpret_cast<double *>(R_alloc(blocks * pairs, sizeof(double)));
    for (long t = 0; t < blocks * pairs; t++) sums[t] = 0.0;
    const int slots = thread_count();
    double *panels = reinterpret_cast<double *>(
        R_alloc(static_cast<long>(slots) * panel_rows * (k + 1), sizeof(double)));
    run_chunks(blocks, rows * pairs, [&](int b, int slot) {
        const long i0 = b * rows, i1 = i0 + rows < n ? i0 + rows : n;
        block_products(cols, means, k, i0, i1,
                       panels + static_cast<long>(slot) * panel_rows * (k + 1),
                       sums + b * pairs);
    });
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP m = SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, p));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(means[p]));
    SEXP cross = SET_VECTOR_ELT(out, 2, Rf_allocMatrix(REALSXP, p, p));
    SEXP xy = SET_VECTOR_ELT(out, 3, Rf_allocVector(REALSXP, p));
    for (int j = 0; j < p; j++) REAL(m)[j] = means[j];
    long t = 0;
    for (int j = 0; j < k; j++) {
        for (int l = j; l < k; l++, t++) {
            double s = 0.0;
            for (int b = 0; b < blocks; b++) s += sums[b * pairs + t];
            if (l == p) {
                if (j < p) REAL(xy)[j] = s;
                continue;
            }
            REAL(cross)[j + static_cast<long>(l) * p] = s;
            REAL(cross)[l + static_cast<long>(j) * p] = s;
        }
    }
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    const char *labels[] = {"means", "y_mean", "cross", "xy"};
    for (int i = 0; i < 4; i++) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

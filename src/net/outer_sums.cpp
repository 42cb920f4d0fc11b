// outer_sums.cpp - the weighted outer-product sums of outer_sums.h. C is cut into panels of
// sixteen rows, one per chunk of the threads; a panel's four-row tiles of the block (scaled
// by s) are packed once, then the block's columns are swept in panels of 64 that stay in the
// second-level cache while the four tiles pass over them, each 4 x 8 piece of C held in
// registers while the block's rows stream past.
#include "outer_sums.h"
#include "simd.h"
#include "../frame/threads.h"

namespace qx {

namespace {

constexpr int panel_rows = 16, panel_columns = 64;

// C[a + i][b..b+7] += sum over k of pack[4k + i] U[k][b..b+7], i = 0..3.
QX_INLINE void add_piece(const double *U, const double *pack, int K, int w, int a, int b,
                         double *C) {
    double *c = C + static_cast<long>(a) * w + b;
    v4d lo[4], hi[4];
    QX_UNROLL
    for (int i = 0; i < 4; i++) {
        lo[i] = load4(c + static_cast<long>(i) * w);
        hi[i] = load4(c + static_cast<long>(i) * w + 4);
    }
    for (int k = 0; k < K; k++) {
        const double *u = U + static_cast<long>(k) * w + b, *p = pack + 4 * k;
        const v4d r0 = load4(u), r1 = load4(u + 4);
        QX_UNROLL
        for (int i = 0; i < 4; i++) {
            lo[i] = lo[i] + r0 * p[i];
            hi[i] = hi[i] + r1 * p[i];
        }
    }
    QX_UNROLL
    for (int i = 0; i < 4; i++) {
        store4(c + static_cast<long>(i) * w, lo[i]);
        store4(c + static_cast<long>(i) * w + 4, hi[i]);
    }
}

// Rows a0..a0+15 of C (those below w): their pieces from column 8 floor(a / 8) on.
QX_INLINE void panel_body(const double *U, const double *s, int K, int w, int a0, double *C,
                          double *pack) {
    const int a1 = a0 + panel_rows < w ? a0 + panel_rows : w;
    for (int a = a0; a < a1; a += 4) {
        double *p = pack + static_cast<long>(a - a0) * K;
        for (int k = 0; k < K; k++) store4(p + 4 * k, load4(U + static_cast<long>(k) * w + a) * s[k]);
    }
    for (int b0 = a0 / 8 * 8; b0 < w; b0 += panel_columns) {
        const int b1 = b0 + panel_columns < w ? b0 + panel_columns : w;
        for (int a = a0; a < a1; a += 4) {
            const double *p = pack + static_cast<long>(a - a0) * K;
            for (int b = b0 > a / 8 * 8 ? b0 : a / 8 * 8; b < b1; b += 8)
                add_piece(U, p, K, w, a, b, C);
        }
    }
}

QX_TWO_BUILDS(panel, panel_body,
              (const double *U, const double *s, int K, int w, int a0, double *C, double *pack),
              (U, s, K, w, a0, C, pack))

}  // namespace

void add_outer_sums(const double *U, const double *s, int K, int w, double *C, double *pack) {
    run_chunks((w + panel_rows - 1) / panel_rows, static_cast<long>(K) * w * panel_rows,
               [&](int c, int slot) {
                   panel(U, s, K, w, c * panel_rows, C, pack + static_cast<long>(panel_rows) * K * slot);
               });
}

}  // namespace qx

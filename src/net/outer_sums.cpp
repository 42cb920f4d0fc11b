// outer_sums.cpp - the weighted outer-product sums of outer_sums.h, by tiles of four rows and
// eight columns of C held in registers while the block's rows stream past.
#include "outer_sums.h"
#include "simd.h"
#include "../frame/threads.h"

namespace qx {

namespace {

// Rows a..a+3 of C: the four columns a..a+3 of the block scaled by s are packed (s[k] U[k][a
// + i] at pack[4k + i]), then each tile of eight columns from 8 floor(a / 8) on takes the sum
// over k of pack[4k + i] U[k][b..b+7].
QX_INLINE void tile_row_body(const double *U, const double *s, int K, int w, int a, double *C,
                             double *pack) {
    for (int k = 0; k < K; k++) store4(pack + 4 * k, load4(U + static_cast<long>(k) * w + a) * s[k]);
    for (int b = a / 8 * 8; b < w; b += 8) {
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
}

QX_TWO_BUILDS(tile_row, tile_row_body,
              (const double *U, const double *s, int K, int w, int a, double *C, double *pack),
              (U, s, K, w, a, C, pack))

}  // namespace

void add_outer_sums(const double *U, const double *s, int K, int w, double *C, double *pack) {
    run_chunks(w / 4, static_cast<long>(K) * w, [&](int c, int slot) {
        tile_row(U, s, K, w, 4 * c, C, pack + 4L * K * slot);
    });
}

}  // namespace qx

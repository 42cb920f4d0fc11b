// wide_gradient.cpp - the register-blocked kind-1 gradient sums on the one-hidden-layer
// layout, in a 512-bit and a 256-bit build: G[r][j] = sum_k g_kj z_kr for the sources r (z_0 =
// 1, z_r = x_r), g_kj = c_k h_kj v_j (1 - h_kj), the row n+1 G[n+1][j] = sum_k c_k h_kj, and
// the direct weights' lane sums of c_k x_kr, each sum over the cases in case order as the plain
// four-lane loop of src/ph/partial_likelihood.cpp takes them. Tiles of 16 cases: a tile's
// terms go to scratch, then a panel of up to four rows by up to four vectors of hidden units
// is held in registers across the tile's cases.
#include "wide_layer.h"
#include "case_layer.h"
#include "lanes8.h"

namespace qx {

namespace {

constexpr int tile = 16;

// The sums of rows r0..r0+R-1 and hidden units j..j+J w-1 (w the lanes of V) over the T cases
// of a tile: gt + j T holds the terms of the units from j as T rows of w (unit group by unit
// group), xt + r T the sources of row r as a row of T.
template <typename V, int R, int J, int T>
QX_INLINE void panel_sums(double *G, int L, int j, int r0, const double *gt, const double *xt) {
    constexpr int w = sizeof(V) / sizeof(double);
    V acc[R][J];
    QX_UNROLL
    for (int i = 0; i < R; i++)
        QX_UNROLL
        for (int q = 0; q < J; q++) load_lanes(acc[i][q], G + (r0 + i) * L + j + w * q);
    for (int b = 0; b < T; b++) {
        V g[J];
        QX_UNROLL
        for (int q = 0; q < J; q++) load_lanes(g[q], gt + static_cast<long>(j + w * q) * T + w * b);
        QX_UNROLL
        for (int i = 0; i < R; i++) {
            const double z = xt[(r0 + i) * T + b];
            QX_UNROLL
            for (int q = 0; q < J; q++) acc[i][q] = acc[i][q] + g[q] * z;
        }
    }
    QX_UNROLL
    for (int i = 0; i < R; i++)
        QX_UNROLL
        for (int q = 0; q < J; q++) store_lanes(G + (r0 + i) * L + j + w * q, acc[i][q]);
}

// panel_sums over the rows 0..rows-1 of the tile's g terms, four rows at a time, then the row
// n+1 = rows of its c h terms.
template <typename V, int J, int T>
QX_INLINE void panel_rows(double *G, int L, int rows, int j, const double *gt,
                          const double *cht, const double *xt) {
    int r = 0;
    for (; r + 4 <= rows; r += 4) panel_sums<V, 4, J, T>(G, L, j, r, gt, xt);
    if (rows - r == 3) panel_sums<V, 3, J, T>(G, L, j, r, gt, xt);
    else if (rows - r == 2) panel_sums<V, 2, J, T>(G, L, j, r, gt, xt);
    else if (rows - r == 1) panel_sums<V, 1, J, T>(G, L, j, r, gt, xt);
    panel_sums<V, 1, J, T>(G, L, j, rows, cht, xt);
}

// The terms c h and c h v (1 - h) of case b of a tile for the w hidden units from j.
template <typename V>
QX_INLINE void case_terms(const double *h, const double *vrow, double c, int j, int T, int b,
                          double *gt, double *cht) {
    constexpr int w = sizeof(V) / sizeof(double);
    V hv, v;
    load_lanes(hv, h + j);
    load_lanes(v, vrow + j);
    const V ch = hv * c;
    store_lanes(cht + static_cast<long>(j) * T + w * b, ch);
    store_lanes(gt + static_cast<long>(j) * T + w * b, ch * v * (1.0 - hv));
}

// One tile of T cases (a multiple of four) from k, the next tile's data (up to end) fetched
// meanwhile. scratch: the g terms at [j T + w b], the c h terms L T further, then the sources
// of row r at [2 L T + r T + b] (the bias 1.0, inputs 1..n, then 1.0 for the row of c h).
template <typename V, int MaxJ, int T>
QX_INLINE void gradient_tile(NetworkStore &network, CaseArrays &arrays, int k, int end, double *G,
                             double *scratch) {
    constexpr int w = sizeof(V) / sizeof(double);
    const int n = network.input_count, L = arrays.hidden_lanes;
    const double *vrow = arrays.layer_weights + (n + 1) * L;
    double *lanes = G + (n + 2) * L;
    for (int q = k; q < k + T; q += 4) {
        const float *xf = arrays.case_inputs + static_cast<long>(q) * n;
        const v4d c4 = load4(arrays.case_residual + q);
        for (int r = 0; r < n; r++)
            store4(lanes + 4 * r, load4(lanes + 4 * r) + c4 * widen4(xf + 4 * r));
    }
    double *gt = scratch, *cht = gt + static_cast<long>(L) * T,
           *xt = cht + static_cast<long>(L) * T;
    const int Lw = L / w * w;
    if (k + T < end)
        prefetch_cases(arrays, n, L, k + T, end - k - T < tile ? end - k - T : tile, false);
    for (int b = 0; b < T; b++) {
        if (b % 4 == 0) tile_sources(arrays, n, k + b, b, T, xt);
        const double c = arrays.case_residual[k + b];
        const double *h = arrays.case_hidden + static_cast<long>(k + b) * L;
        for (int j = 0; j < Lw; j += w) case_terms<V>(h, vrow, c, j, T, b, gt, cht);
        if (Lw < L) case_terms<v4d>(h, vrow, c, Lw, T, b, gt, cht);
    }
    int j = 0;
    for (; j + MaxJ * w <= L; j += MaxJ * w) panel_rows<V, MaxJ, T>(G, L, n + 1, j, gt, cht, xt);
    if (MaxJ > 2 && L - j >= 2 * w) {
        panel_rows<V, 2, T>(G, L, n + 1, j, gt, cht, xt);
        j += 2 * w;
    }
    if (MaxJ > 1 && L - j >= w) {
        panel_rows<V, 1, T>(G, L, n + 1, j, gt, cht, xt);
        j += w;
    }
    if (j < L) panel_rows<v4d, 1, T>(G, L, n + 1, j, gt, cht, xt);
}

template <typename V, int MaxJ>
QX_INLINE void gradient_range_lanes(NetworkStore &network, CaseArrays &arrays, int k0, int k1,
                                    double *G, double *scratch, bool poll) {
    const int end = (k1 + 3) / 4 * 4;
    long work = 0;
    for (int k = k0; k < end; k += tile) {
        if (poll) poll_interrupt_every(work, tile * (network.weight_count + 1L));
        switch (end - k < tile ? end - k : tile) {
        case 4: gradient_tile<V, MaxJ, 4>(network, arrays, k, end, G, scratch); break;
        case 8: gradient_tile<V, MaxJ, 8>(network, arrays, k, end, G, scratch); break;
        case 12: gradient_tile<V, MaxJ, 12>(network, arrays, k, end, G, scratch); break;
        default: gradient_tile<V, MaxJ, tile>(network, arrays, k, end, G, scratch);
        }
    }
}

}  // namespace

// Eight lanes, four vectors a panel: 16 accumulators of the 32 registers.
QX_AVX512 void gradient_range_512(NetworkStore &network, CaseArrays &arrays, int k0, int k1,
                                  double *G, double *scratch, bool poll) {
    gradient_range_lanes<v8d, 4>(network, arrays, k0, k1, G, scratch, poll);
}

// Four lanes, two vectors a panel: 8 accumulators of the 16 registers.
QX_AVX2 void gradient_range_256(NetworkStore &network, CaseArrays &arrays, int k0, int k1,
                                double *G, double *scratch, bool poll) {
    gradient_range_lanes<v4d, 2>(network, arrays, k0, k1, G, scratch, poll);
}

}  // namespace qx

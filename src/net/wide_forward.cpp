// wide_forward.cpp - the register-blocked kind-1 forward pass on the one-hidden-layer layout,
// in a 512-bit and a 256-bit build: h_ij = logistic(w_j0 + sum_r x_ir w_jr), then eta_i = w_o
// + sum_j v_j h_ij (+ sum_m d_m x_im), every sum from 0.0 in connection order, as the plain
// four-lane loop of src/ph/risk_pass.cpp forms them; here a panel of hidden units of the four
// cases of a block is summed at once, 16 (512-bit) or 8 (256-bit) independent chains. Hidden
// outputs too many for the caches, every case's on whole cache lines, go out with streaming
// stores, past the caches, and the output sums read a copy the pass keeps in scratch.
#include <stdint.h>

#include "wide_layer.h"
#include "case_layer.h"
#include "lanes8.h"

namespace qx {

namespace {

// A store of v to p (aligned to the vector's width) that bypasses the caches: the line is not
// read first, and stream_fence at the pass's end orders it before what follows. Clang's
// builtin, or under GCC assembly, as the builds' functions take their processor features from
// their callers.
#if QX_AVX2_BUILD && defined(__clang__)
QX_INLINE void stream_lanes(double *p, const v8d &v) {
    __builtin_nontemporal_store(v.n, reinterpret_cast<n8d *>(p));
}
QX_INLINE void stream_lanes(double *p, const v4d &v) {
    __builtin_nontemporal_store(v.n, reinterpret_cast<n4d *>(p));
}
QX_INLINE void stream_fence() { __asm__ __volatile__("sfence" ::: "memory"); }
#elif QX_AVX2_BUILD
QX_INLINE void stream_lanes(double *p, const v8d &v) {
    __asm__("vmovntpd %1, %0" : "=m"(*reinterpret_cast<n8d *>(p)) : "v"(v.n));
}
QX_INLINE void stream_lanes(double *p, const v4d &v) {
    __asm__("vmovntpd %1, %0" : "=m"(*reinterpret_cast<n4d *>(p)) : "x"(v.n));
}
QX_INLINE void stream_fence() { __asm__ __volatile__("sfence" ::: "memory"); }
#else
template <typename V>
QX_INLINE void stream_lanes(double *p, const V &v) { store_lanes(p, v); }
QX_INLINE void stream_fence() {}
#endif

// Whether the hidden outputs of the N cases stream: they are too many for the caches to keep
// them (16 MB and more) until the gradient reads them, and every case's start and end on a
// cache line, so that the blocks of four cases write whole lines.
inline bool stream_hidden(const CaseArrays &arrays, int N) {
    const long L = arrays.hidden_lanes;
    return 8 * L * N >= (16L << 20) && L % 8 == 0 &&
           reinterpret_cast<uintptr_t>(arrays.case_hidden) % 64 == 0;
}

// Hidden units j..j+J w-1 (w the lanes of V) of the four cases of a block: their inputs x
// widened (case b's input r at x[4r + b]), the hidden outputs of case b to h + b L, with
// Stream streamed there and kept at hl + b L as well.
template <typename V, int J, bool Stream>
QX_INLINE void hidden_panel(const Layer &net, int j, const double *x, double *h, double *hl) {
    constexpr int w = sizeof(V) / sizeof(double);
    const int n = net.n, L = net.L;
    V s[4][J];
    QX_UNROLL
    for (int q = 0; q < J; q++) {
        V b0;
        load_lanes(b0, net.wt + j + w * q);
        QX_UNROLL
        for (int b = 0; b < 4; b++) s[b][q] = 0.0 + b0;
    }
    for (int r = 0; r < n; r++) {
        V wr[J];
        QX_UNROLL
        for (int q = 0; q < J; q++) load_lanes(wr[q], net.wt + (r + 1) * L + j + w * q);
        QX_UNROLL
        for (int b = 0; b < 4; b++) {
            const double xb = x[4 * r + b];
            QX_UNROLL
            for (int q = 0; q < J; q++) s[b][q] = s[b][q] + wr[q] * xb;
        }
    }
    QX_UNROLL
    for (int b = 0; b < 4; b++)
        QX_UNROLL
        for (int q = 0; q < J; q++) {
            const V y = logistic_of(s[b][q]);
            if (Stream) {
                stream_lanes(h + b * L + j + w * q, y);
                store_lanes(hl + b * L + j + w * q, y);
            } else {
                store_lanes(h + b * L + j + w * q, y);
            }
        }
}

// Hidden units in panels of MaxJ, 2 and 1 vectors of V (eight lanes: 32, 16 and 8 units) and
// a last group of four for the block of four cases from i, its inputs widened into scratch
// (4n doubles), with Stream its hidden outputs kept at hl (4 L doubles) as well.
template <typename V, int MaxJ, bool Stream>
QX_INLINE void hidden_block(CaseArrays &arrays, const Layer &net, int i, double *scratch,
                            double *hl) {
    constexpr int w = sizeof(V) / sizeof(double);
    const int n = net.n, L = net.L;
    double *h = arrays.case_hidden + static_cast<long>(i) * L;
    widen_floats(scratch, arrays.case_inputs + static_cast<long>(i) * n, 4 * n);
    int j = 0;
    for (; j + MaxJ * w <= L; j += MaxJ * w) hidden_panel<V, MaxJ, Stream>(net, j, scratch, h, hl);
    if (MaxJ > 2 && L - j >= 2 * w) {
        hidden_panel<V, 2, Stream>(net, j, scratch, h, hl);
        j += 2 * w;
    }
    if (MaxJ > 1 && L - j >= w) {
        hidden_panel<V, 1, Stream>(net, j, scratch, h, hl);
        j += w;
    }
    if (j < L) hidden_panel<v4d, 1, Stream>(net, j, scratch, h, hl);
}

// The NB blocks of four cases from i: hidden outputs block by block, then the outputs of the
// NB blocks side by side (NB independent chains of sums) into case_eta and e[0..NB-1]. The
// four cases' products v_k h_bk are rounded, then added lane-wise, never fused: the sums as
// the four-lane build forms them (its compiler joins the four products into one vector before
// the addition). With Stream the sums read the copy in scratch + 4n (16 L doubles), not the
// streamed lines.
template <typename V, int MaxJ, bool Stream, int NB>
QX_INLINE void forward_blocks(CaseArrays &arrays, const Layer &net, int i, double *scratch,
                              v4d *e) {
    const int n = net.n, L = net.L;
    double *hl = scratch + 4 * n;
    QX_UNROLL
    for (int q = 0; q < NB; q++)
        hidden_block<V, MaxJ, Stream>(arrays, net, i + 4 * q, scratch, hl + 4 * q * L);
    const double *h = Stream ? hl : arrays.case_hidden + static_cast<long>(i) * L;
    const float *x = arrays.case_inputs + static_cast<long>(i) * n;  // block q: x + 4nq
    QX_UNROLL
    for (int q = 0; q < NB; q++) e[q] = splat(0.0 + net.bias);
    for (int k = 0; k < net.H; k++)
        QX_UNROLL
        for (int q = 0; q < NB; q++) {
            v4d p;
            QX_UNROLL
            for (int b = 0; b < 4; b++) p[b] = h[(4 * q + b) * L + k] * net.v[k];
            keep_rounded(p);
            e[q] = e[q] + p;
        }
    finish_outputs<NB>(net, arrays, i, x, e);
}

// The largest eta is raised only by a larger value (so never by NaN), lane by lane over the
// whole blocks in order, then over the lanes and the cases of a last partial block. Blocks go
// four at a time, the last one to three together, the next four's data fetched meanwhile (with
// Stream the inputs alone).
template <typename V, int MaxJ, bool Stream>
QX_INLINE void layer_range_lanes(NetworkStore &network, CaseArrays &arrays, int i0, int i1,
                                 double *scratch, double *top) {
    const Layer net = layer_of_network(network, arrays);
    const int blocks = (i1 - i0 + 3) / 4, whole = (i1 - i0) / 4;
    v4d m4 = splat(-1000000.0), e[4];
    for (int q0 = 0; q0 < blocks; q0 += 4) {
        const int i = i0 + 4 * q0, count = blocks - q0 < 4 ? blocks - q0 : 4;
        const int ahead = blocks - q0 - 4 < 4 ? blocks - q0 - 4 : 4;
        if (ahead > 0) prefetch_cases(arrays, net.n, Stream ? 0 : net.L, i + 16, 4 * ahead, true);
        switch (count) {
        case 1: forward_blocks<V, MaxJ, Stream, 1>(arrays, net, i, scratch, e); break;
        case 2: forward_blocks<V, MaxJ, Stream, 2>(arrays, net, i, scratch, e); break;
        case 3: forward_blocks<V, MaxJ, Stream, 3>(arrays, net, i, scratch, e); break;
        default: forward_blocks<V, MaxJ, Stream, 4>(arrays, net, i, scratch, e);
        }
        for (int q = 0; q < count && q0 + q < whole; q++) m4 = select4(e[q] > m4, e[q], m4);
    }
    double m = -1000000.0;
    for (int b = 0; b < 4; b++)
        if (m4[b] > m) m = m4[b];
    if (whole < blocks) {
        const v4d &last = e[(blocks - 1) % 4];
        for (int b = 0; b < i1 - i0 - 4 * whole; b++)
            if (last[b] > m) m = last[b];
    }
    *top = m;
    if (Stream) stream_fence();
}

// The pass over i0..i1 of the N cases at width V, streaming the hidden outputs where they
// pay.
template <typename V, int MaxJ>
QX_INLINE void layer_range_width(NetworkStore &network, CaseArrays &arrays, int i0, int i1,
                                 int N, double *scratch, double *top) {
    if (stream_hidden(arrays, N))
        layer_range_lanes<V, MaxJ, true>(network, arrays, i0, i1, scratch, top);
    else
        layer_range_lanes<V, MaxJ, false>(network, arrays, i0, i1, scratch, top);
}

}  // namespace

// Eight lanes, four vectors a panel: 16 accumulators of the 32 registers.
QX_AVX512 void layer_range_512(NetworkStore &network, CaseArrays &arrays, int i0, int i1,
                               int N, double *scratch, double *top) {
    layer_range_width<v8d, 4>(network, arrays, i0, i1, N, scratch, top);
}

// Four lanes, two vectors a panel: 8 accumulators of the 16 registers.
QX_AVX2 void layer_range_256(NetworkStore &network, CaseArrays &arrays, int i0, int i1,
                             int N, double *scratch, double *top) {
    layer_range_width<v4d, 2>(network, arrays, i0, i1, N, scratch, top);
}

}  // namespace qx

// wide_blocks.cpp - the one-output models of blocked_network.cpp on the register-blocked
// forward pass and gradient sums of the Cox network (src/net/wide_layer.h), where the
// processor has them: per chunk of cases the hidden outputs and outputs, the case terms of
// block_terms.h, their signals c_i = w_i dE/d eta_i, then the gradient sums over the chunk's
// cases, all in buffers of the thread's own. Chunks add in chunk order, so value and gradient
// are the same whatever the number of threads.
#include "param.h"
#include "block_terms.h"
#include "../frame/threads.h"
#include "../net/net.h"
#include "../net/simd.h"
#include "../net/wide_layer.h"
#include "../state/state.h"

namespace qx {

namespace {

// The scratch of one thread: the hidden outputs of a chunk's cases (chunk_cases rows of L),
// their outputs and signals (chunk_cases each), and the kernels' own scratch.
long kernel_scratch(int n, int L) {
    const long forward = 4L * n + 16L * L, gradient = 16L * (2 * L + n + 2);
    return forward > gradient ? forward : gradient;
}

long thread_share(int n, int L) {
    return chunk_cases * (L + 2L) + kernel_scratch(n, L);
}

// A chunk's row: the head of row_head, the sum of the signals (the output bias's gradient),
// then the sums of the layer's weights as wide_layer.h lays them out ((n + 2) L, then four
// lanes per direct weight).
long layer_sums(int n, int L) { return (n + 2L) * L + 4L * n; }

// The cases i0..i1-1 of a chunk (i0 a multiple of four): the arrays' view of them (inputs from
// case i0, the rest in the thread's scratch), forward by the widest kernel, the terms of
// block_terms block by block into the head of the row and, with Gradient, the signals into
// the view's residuals and the gradient sums over the chunk after the head.
template <int T, int Out, bool Gradient> struct WideChunk {
    static QX_INLINE void run(NetworkStore &network, TrainingStore &training,
                              CaseArrays &arrays, EventBounds &bounds, long i0, long i1,
                              double *scratch, double *row) {
        const int n = network.input_count, L = arrays.hidden_lanes,
                  m = static_cast<int>(i1 - i0), head = row_head(bounds);
        CaseArrays view = arrays;
        view.case_inputs = arrays.case_inputs + i0 * n;
        view.case_hidden = scratch;
        view.case_eta = scratch + static_cast<long>(chunk_cases) * L;
        view.case_residual = view.case_eta + chunk_cases;
        double *work = view.case_residual + chunk_cases, top;
        const bool wide = use_avx512();
        // a chunk's hidden outputs stay in the thread's cache for the terms (never streamed)
        if (wide) layer_range_512(network, view, 0, m, m, work, &top);
        else layer_range_256(network, view, 0, m, m, work, &top);
        for (int k = 1; k < head; k++) row[k] = 0.0;
        const TermModel model = term_model<T>(network, bounds);
        double total = 0.0, theta = 0.0;
        for (int i = 0; i < m; i += 4) {
            const int cases = m - i < 4 ? m - i : 4;
            v4d e = splat(0.0), wv = splat(0.0);
            block_terms<T, Out, Gradient>(model, training, arrays, bounds, i0 + i, cases,
                                          load4(view.case_eta + i), e, wv, total, theta, row);
            if (Gradient) store4(view.case_residual + i, e * wv);
        }
        row[0] = total;
        if (T != bounded_type) row[1] = theta;
        if (!Gradient) return;
        double bias = 0.0, *G = row + head + 1;
        for (int i = 0; i < m; i++) bias += view.case_residual[i];
        row[head] = bias;
        for (long q = 0; q < layer_sums(n, L); q++) G[q] = 0.0;
        if (wide) gradient_range_512(network, view, 0, m, G, work, false);
        else gradient_range_256(network, view, 0, m, G, work, false);
    }
};

// The chunk routine, compiled for AVX2 like the terms of the four-lane path's AVX2 build.
QX_AVX2 void wide_chunk(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                        EventBounds &bounds, long i0, long i1, double *scratch, double *row,
                        bool gradient) {
    if (gradient)
        run_for_model<WideChunk, true>(network, bounds, network, training, arrays, bounds, i0,
                                       i1, scratch, row);
    else
        run_for_model<WideChunk, false>(network, bounds, network, training, arrays, bounds, i0,
                                        i1, scratch, row);
}

// The summed rows' layer sums into weight_grad, connection by connection: hidden unit j's
// from source r at G[r L + j], the output's bias from the signals' sum, from hidden unit j at
// G[(n + 1) L + j], from input m as its four lanes (l0 + l1) + (l2 + l3).
void add_layer_sums(NetworkStore &network, int L, double bias, const double *G) {
    const int n = network.input_count, H = network.hidden_count;
    const int o = network.conn_start[network.first_output_unit];
    for (int j = 0; j < H; j++) {
        double *g = network.weight_grad + network.conn_start[network.first_hidden_unit + j];
        for (int r = 0; r <= n; r++) g[r] += G[r * L + j];
        network.weight_grad[o + 1 + j] += G[(n + 1) * L + j];
    }
    network.weight_grad[o] += bias;
    if (network.conn_start[network.unit_count] - o == H + 1) return;
    const double *lanes = G + (n + 2) * L;
    for (int m = 0; m < n; m++) {
        const double *l = lanes + 4 * m;
        network.weight_grad[o + 1 + H + m] += (l[0] + l[1]) + (l[2] + l[3]);
    }
}

}  // namespace

bool wide_layer_model(NetworkStore &network, EventBounds &bounds) {
    return use_avx2() &&
           (bounds.held || (!network.softmax_fit && network.dist_type != DIST_HAZARD));
}

void wide_case_terms(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                     CaseArrays &arrays, bool gradient) {
    hold_event_arrays(network, training, arrays);
    const int n = network.input_count, L = (network.hidden_count + 3) / 4 * 4;
    const long N = training.train_count, share = thread_share(n, L), head = row_head(bounds),
               width = head + 1 + layer_sums(n, L), weights = (n + 2L) * L;
    const int chunks = chunk_count(N);
    double *scratch = sized_case_array(arrays.thread_scratch, arrays.held_scratch,
                                       weights + thread_count() * share);
    double *rows = sized_case_array(arrays.chunk_values, arrays.held_chunk_values,
                                    chunks * width + 1);
    // the chunks read the weights by rows of sources from the head of the scratch
    CaseArrays layer = arrays;
    layer.hidden_lanes = L;
    layer.layer_weights = scratch;
    for (long q = 0; q < weights; q++) scratch[q] = 0.0;
    transpose_weights(network, layer);
    run_item_chunks(N, (gradient ? 3L : 1L) * (network.weight_count + 1), [&](long i0, long i1,
                                                                             int slot) {
        wide_chunk(network, training, layer, bounds, i0, i1, scratch + weights + slot * share,
                   rows + (i0 / chunk_cases) * width, gradient);
    });
    add_row_heads(network, bounds, rows, chunks, width, gradient);
    if (!gradient) return;
    // the chunks' sums in chunk order into the first row
    for (int c = 1; c < chunks; c++)
        for (long q = head; q < width; q++) rows[q] += rows[c * width + q];
    add_layer_sums(network, L, rows[head], rows + head + 1);
}

}  // namespace qx

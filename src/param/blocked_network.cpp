// blocked_network.cpp - the parametric objective of networks with one hidden layer and one
// output (the connections of net.h): least squares on a linear or logistic output, the
// entropy of a logistic one, or an event time of distribution type 1 to 4 on a linear one
// (with event bounds attached: the exact, right-, left- or interval-censored terms of
// bounded_terms.h, a theta per stratum), four cases side by side in the lanes of simd.h and
// chunks of cases on the worker pool of src/frame/threads.h. Each chunk sums its cases in
// case order into a row of its own and the rows are added in chunk order, so value and
// gradient are the same whatever the number of threads. The case terms and signals are
// event_term_of and event_signal_of, or bounded_term, shared with the per-case path.
#include <cmath>
#include "param.h"
#include "block_terms.h"
#include "../frame/threads.h"
#include "../net/net.h"
#include "../net/simd.h"
#include "../state/state.h"

namespace qx {

namespace {

// Hidden units formed side by side in the forward pass.
constexpr int group = 8;
// The most classes of a softmax on the blocked path (a case's probabilities are held on the
// stack); larger ones take the per-case path.
constexpr int softmax_max_classes = 64;
// The hidden outputs h_j = logistic(w_j0 + sum_r x_r w_jr) of the block of four cases whose
// widened inputs are xb (4n), each sum from 0.0 in connection order, into hb (4H).
QX_INLINE void block_hidden_of(const NetworkStore &network, const double *xb, double *hb) {
    const int n = network.input_count, H = network.hidden_count;
    const double *w = network.weights;
    const int *hidden_start = network.conn_start + network.first_hidden_unit;
    for (int j0 = 0; j0 < H; j0 += group) {
        // `group` hidden units side by side, as independent chains; a last partial group
        // repeats unit H-1 in the lanes it does not need
        const double *wq[group];
        v4d a[group];
        QX_UNROLL
        for (int q = 0; q < group; q++) {
            wq[q] = w + hidden_start[j0 + q < H ? j0 + q : H - 1];
            a[q] = splat(0.0 + wq[q][0]);
        }
        for (int r = 0; r < n; r++) {
            const v4d xr = load4(xb + 4 * r);
            QX_UNROLL
            for (int q = 0; q < group; q++) a[q] = a[q] + xr * wq[q][r + 1];
        }
        const int m = H - j0 < group ? H - j0 : group;
        for (int q = 0; q < m; q++) store4(hb + 4 * (j0 + q), logistic4(a[q]));
    }
}

// The same from the block's interleaved single-precision inputs x, widened into xb.
QX_INLINE void block_hidden(const NetworkStore &network, const float *x, double *xb,
                            double *hb) {
    for (int r = 0; r < network.input_count; r++) store4(xb + 4 * r, widen4(x + 4 * r));
    block_hidden_of(network, xb, hb);
}

// Output k's eta = w_o + sum_j v_j h_j (+ sum_r d_r x_r) from block_hidden's xb and hb, the
// sum from 0.0 in connection order.
QX_INLINE v4d block_output(const NetworkStore &network, int k, const double *xb,
                           const double *hb) {
    const int n = network.input_count, H = network.hidden_count;
    const int o = network.conn_start[network.first_output_unit + k];
    const double *w = network.weights, *v = w + o + 1, *d = v + H;
    v4d eta = splat(0.0 + w[o]);
    for (int j = 0; j < H; j++) eta = eta + load4(hb + 4 * j) * v[j];
    if (network.conn_start[network.first_output_unit + k + 1] - o > H + 1)
        for (int r = 0; r < n; r++) eta = eta + load4(xb + 4 * r) * d[r];
    return eta;
}

// The one output's eta of the block, its xb and hb left for the backward sums.
QX_INLINE v4d block_outputs(const NetworkStore &network, const float *x, double *xb,
                            double *hb) {
    block_hidden(network, x, xb, hb);
    return block_output(network, 0, xb, hb);
}

// The block's gradient sums, lane by lane into acc (4 doubles per connection), from the
// signals e_k = dE/d eta_k of the K outputs and the case weights wv: dE/dw_c = w_i e_k
// o_source(c) for output k's connections and, through the hidden unit's delta h_j (1 - h_j)
// sum_k e_k v_kj, for the hidden units' connections.
QX_INLINE void block_backward(const NetworkStore &network, int K, const v4d *e, const v4d &wv,
                              const double *xb, const double *hb, double *acc) {
    const int n = network.input_count, H = network.hidden_count, fo = network.first_output_unit;
    const int *hidden_start = network.conn_start + network.first_hidden_unit;
    const double *w = network.weights;
    // a hidden unit's sums: its delta dj from sum_k e_k v_kj (ev), then dj and dj x_r
    const auto hidden_sums = [&](int j, const v4d &h, const v4d &ev) {
        const v4d dj = (1.0 - h) * h * ev * wv;
        double *ah = acc + 4L * hidden_start[j];
        store4(ah, load4(ah) + dj);
        for (int r = 0; r < n; r++)
            store4(ah + 4 * (r + 1), load4(ah + 4 * (r + 1)) + dj * load4(xb + 4 * r));
    };
    for (int k = 0; k < K; k++) {
        const int o = network.conn_start[fo + k];
        const v4d eo = e[k] * wv;
        store4(acc + 4L * o, load4(acc + 4L * o) + eo);
        for (int j = 0; j < H; j++) {
            const v4d h = load4(hb + 4 * j);
            double *aj = acc + 4L * (o + 1 + j);
            store4(aj, load4(aj) + eo * h);
            if (K == 1) hidden_sums(j, h, e[0] * w[o + 1 + j]);  // one pass over the units
        }
        if (network.conn_start[fo + k + 1] - o > H + 1)
            for (int r = 0; r < n; r++) {
                double *ad = acc + 4L * (o + 1 + H + r);
                store4(ad, load4(ad) + eo * load4(xb + 4 * r));
            }
    }
    if (K == 1) return;
    for (int j = 0; j < H; j++) {
        v4d ev = e[0] * w[network.conn_start[fo] + 1 + j];
        for (int k = 1; k < K; k++) ev = ev + e[k] * w[network.conn_start[fo + k] + 1 + j];
        hidden_sums(j, load4(hb + 4 * j), ev);
    }
}

// The gradient's four lane sums of each of W weights, acc[4c..4c+3], into out[c] as
// (l0 + l1) + (l2 + l3).
QX_INLINE void lane_totals(const double *acc, int W, double *out) {
    for (int c = 0; c < W; c++) {
        const double *l = acc + 4L * c;
        out[c] = (l[0] + l[1]) + (l[2] + l[3]);
    }
}

// The scratch every four-case chunk starts with: the block's widened inputs xb (4n), its
// hidden outputs hb (4H) and the gradient's lane sums acc (4W, zeroed when the chunk forms a
// gradient); a chunk's own scratch follows at rest.
struct BlockScratch {
    double *xb, *hb, *acc, *rest;
};

QX_INLINE BlockScratch block_scratch(const NetworkStore &network, double *scratch,
                                     bool gradient) {
    const int n = network.input_count, H = network.hidden_count, W = network.weight_count;
    BlockScratch b{scratch, scratch + 4L * n, scratch + 4L * n + 4L * H,
                   scratch + 4L * n + 4L * H + 4L * W};
    if (gradient)
        for (long k = 0; k < 4L * W; k++) b.acc[k] = 0.0;
    return b;
}

// The cases i0..i1-1 (i0 a multiple of four) in blocks of four: eta from block_outputs, the
// terms and signals of block_terms, the terms into row[0] and the thetas' sums into row[1..];
// with Gradient the signals give the gradient sums of block_backward, summed lane by lane in
// acc and the lanes added into the row. scratch holds the block's widened inputs (4n), its
// hidden outputs (4H) and acc (4W).
template <int T, int Out, bool Gradient> struct LaneChunk {
    static QX_INLINE void run(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                              EventBounds &bounds, long i0, long i1, double *scratch,
                              double *row) {
        const int n = network.input_count, W = network.weight_count;
        const BlockScratch b = block_scratch(network, scratch, Gradient);
        double *xb = b.xb, *hb = b.hb, *acc = b.acc;
        const int head = row_head(bounds);
        for (int k = 1; k < head; k++) row[k] = 0.0;
        const TermModel m = term_model<T>(network, bounds);
        double total = 0.0, theta = 0.0;
        for (long i = i0; i < i1; i += 4) {
            const int cases = i1 - i < 4 ? static_cast<int>(i1 - i) : 4;
            const v4d eta = block_outputs(network, arrays.case_inputs + i * n, xb, hb);
            v4d e = splat(0.0), wv = splat(0.0);
            block_terms<T, Out, Gradient>(m, training, arrays, bounds, i, cases, eta, e, wv,
                                          total, theta, row);
            if (Gradient) block_backward(network, 1, &e, wv, xb, hb, acc);
        }
        row[0] = total;
        if (T != bounded_type) row[1] = theta;
        if (Gradient) lane_totals(acc, W, row + head);
    }
};

// The softmax of K linear outputs over the cases i0..i1-1 (i0 a multiple of four) in blocks
// of four: p_k = e^{eta_k - m} / sum_l e^{eta_l - m} (m the largest eta) and the term
// E = -sum_k y_k log p_k, or with censored classes E = -log sum_{k: y_k = 1} p_k (a p of 0
// costs 1000 w instead), w_i E summed into row[0]; with Gradient the signals e_k = p_k
// sum_l y_l - y_k, or p_k - [y_k = 1] p_k / sum_{y_l = 1} p_l, give block_backward's sums.
// scratch holds xb (4n), hb (4H), acc (4W) and the outputs' signals (4K).
template <bool Gradient>
QX_INLINE void chunk_softmax(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                             long i0, long i1, double *scratch, double *row) {
    const int n = network.input_count, W = network.weight_count, K = network.output_count;
    const BlockScratch b = block_scratch(network, scratch, Gradient);
    double *xb = b.xb, *hb = b.hb, *acc = b.acc;
    v4d *e = reinterpret_cast<v4d *>(b.rest);
    double total = 0.0, p[softmax_max_classes], eta[softmax_max_classes];
    for (long i = i0; i < i1; i += 4) {
        const int cases = i1 - i < 4 ? static_cast<int>(i1 - i) : 4;
        block_hidden(network, arrays.case_inputs + i * n, xb, hb);
        for (int k = 0; k < K; k++) e[k] = block_output(network, k, xb, hb);
        v4d wv = splat(0.0);
        for (int b = 0; b < cases; b++) {
            const float *y = training.train_target[i + b];
            const float w = training.case_weight[i + b];
            double m = e[0][b];
            for (int k = 0; k < K; k++) {
                eta[k] = e[k][b];
                if (eta[k] > m) m = eta[k];
            }
            double s0 = 0.0;
            for (int k = 0; k < K; k++) {
                p[k] = std::exp(eta[k] - m);
                s0 += p[k];
            }
            for (int k = 0; k < K; k++) p[k] = p[k] / s0;
            const double cap = 1000.0f * w;
            if (network.censored_fit) {
                double s1 = 0.0;
                for (int k = 0; k < K; k++)
                    if (y[k] == 1.0f) s1 += p[k];
                if (s1 > 0) total -= w * std::log(s1);
                else total += cap;
                for (int k = 0; k < K; k++) e[k][b] = y[k] == 1.0f ? p[k] - p[k] / s1 : p[k];
            } else {
                double ysum = 0.0;
                for (int k = 0; k < K; k++) {
                    ysum += y[k];
                    if (!(y[k] > 0)) continue;
                    if (p[k] > 0) total -= w * y[k] * std::log(p[k]);
                    else total += cap;
                }
                for (int k = 0; k < K; k++) e[k][b] = p[k] * ysum - y[k];
            }
            wv[b] = w;
        }
        if (Gradient) block_backward(network, K, e, wv, xb, hb, acc);
    }
    row[0] = total;
    row[1] = 0.0;
    if (Gradient) lane_totals(acc, W, row + 2);
}

// The hazard model (type 5) over the cases i0..i1-1 (i0 a multiple of four) in blocks of
// four: the output a at each case's inputs (its last input its time t) and eta_k at the grid
// times t_k = (k+1) t / G (rounded as grid_forward rounds them), the term
// E = -delta a + sum_k e^{eta_k} t / G of grid_cumhaz, w_i E summed into row[0]; with
// Gradient block_backward's sums of the signals -delta at the case's inputs and
// e^{eta_k} t / G at each grid time. scratch holds xb (4n), hb (4H), acc (4W), then the grid
// times (4G), outputs (4G) and hidden outputs (4HG).
template <bool Gradient>
QX_INLINE void chunk_hazard(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                            long i0, long i1, double *scratch, double *row) {
    const int n = network.input_count, H = network.hidden_count, W = network.weight_count,
              G = network.grid_size;
    const BlockScratch b = block_scratch(network, scratch, Gradient);
    double *xb = b.xb, *hb = b.hb, *acc = b.acc;
    double *tg = b.rest, *eg = tg + 4L * G, *hg = eg + 4L * G;
    double *last = xb + 4L * (n - 1);
    double total = 0.0;
    for (long i = i0; i < i1; i += 4) {
        const int cases = i1 - i < 4 ? static_cast<int>(i1 - i) : 4;
        const v4d a = block_outputs(network, arrays.case_inputs + i * n, xb, hb);
        const v4d at = load4(last);
        v4d t = splat(0.0), wv = splat(0.0), e = splat(0.0);
        for (int b = 0; b < cases; b++) {
            t[b] = training.case_time[i + b];
            wv[b] = training.case_weight[i + b];
            e[b] = -static_cast<double>(training.train_target[i + b][0]);
        }
        if (Gradient) block_backward(network, 1, &e, wv, xb, hb, acc);
        for (int k = 0; k < G; k++) {
            double *tk = tg + 4L * k;
            for (int b = 0; b < 4; b++)
                tk[b] = static_cast<float>(static_cast<float>((k + 1) * static_cast<float>(t[b])) /
                                           static_cast<double>(G));
            store4(last, load4(tk));
            block_hidden_of(network, xb, hg + 4L * H * k);
            store4(eg + 4L * k, block_output(network, 0, xb, hg + 4L * H * k));
        }
        for (int b = 0; b < cases; b++) {
            const float delta = training.train_target[i + b][0];
            double r = (-delta) * a[b];
            for (int k = 0; k < G; k++) r += (std::exp(eg[4L * k + b]) * t[b]) / G;
            total += r * wv[b];
        }
        if (Gradient)
            for (int k = 0; k < G; k++) {
                v4d ek = splat(0.0);
                for (int b = 0; b < cases; b++) ek[b] = std::exp(eg[4L * k + b]) * t[b] / G;
                store4(last, load4(tg + 4L * k));
                block_backward(network, 1, &ek, wv, xb, hg + 4L * H * k, acc);
            }
        store4(last, at);
    }
    row[0] = total;
    row[1] = 0.0;
    if (Gradient) lane_totals(acc, W, row + 2);
}

template <bool Gradient>
QX_INLINE void chunk_terms_body(NetworkStore &network, TrainingStore &training,
                                CaseArrays &arrays, EventBounds &bounds, long i0, long i1,
                                double *scratch, double *row) {
    if (!bounds.held && network.softmax_fit)
        chunk_softmax<Gradient>(network, training, arrays, i0, i1, scratch, row);
    else if (!bounds.held && network.dist_type == DIST_HAZARD)
        chunk_hazard<Gradient>(network, training, arrays, i0, i1, scratch, row);
    else
        run_for_model<LaneChunk, Gradient>(network, bounds, network, training, arrays, bounds,
                                           i0, i1, scratch, row);
}

// The outputs eta of the cases i0..i1-1 (i0 a multiple of four) into eta[i0..i1-1].
QX_INLINE void chunk_outputs_body(NetworkStore &network, CaseArrays &arrays, long i0, long i1,
                                  double *scratch, double *eta) {
    const int n = network.input_count;
    for (long i = i0; i < i1; i += 4) {
        const v4d e = block_outputs(network, arrays.case_inputs + i * n, scratch,
                                    scratch + 4L * n);
        for (long b = 0; b < 4 && i + b < i1; b++) eta[i + b] = e[b];
    }
}

QX_TWO_BUILDS(chunk_outputs, chunk_outputs_body,
              (NetworkStore &network, CaseArrays &arrays, long i0, long i1, double *scratch,
               double *eta),
              (network, arrays, i0, i1, scratch, eta))
QX_TWO_BUILDS(chunk_terms, chunk_terms_body<false>,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
               EventBounds &bounds, long i0, long i1, double *scratch, double *row),
              (network, training, arrays, bounds, i0, i1, scratch, row))
QX_TWO_BUILDS(chunk_terms_and_sums, chunk_terms_body<true>,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
               EventBounds &bounds, long i0, long i1, double *scratch, double *row),
              (network, training, arrays, bounds, i0, i1, scratch, row))

// The connections of one_layer_connections with K outputs, each fed by the bias, every hidden
// unit in order and, for all or none of them, every input in order.
bool softmax_connections(const NetworkStore &network) {
    const int n = network.input_count, H = network.hidden_count, fo = network.first_output_unit;
    const int K = network.output_count;
    if (network.unit_count != fo + K) return false;
    for (int j = 0; j < H; j++) {
        const int c0 = network.conn_start[network.first_hidden_unit + j];
        if (network.conn_start[network.first_hidden_unit + j + 1] - c0 != n + 1) return false;
        for (int r = 0; r <= n; r++)
            if (network.conn_source[c0 + r] != r) return false;
    }
    const int count = network.conn_start[fo + 1] - network.conn_start[fo];
    if (count != H + 1 && count != H + 1 + n) return false;
    for (int k = 0; k < K; k++) {
        const int o = network.conn_start[fo + k];
        if (network.conn_start[fo + k + 1] - o != count || network.conn_source[o] != 0)
            return false;
        for (int j = 0; j < H; j++)
            if (network.conn_source[o + 1 + j] != network.first_hidden_unit + j) return false;
        for (int m = 0; m < count - H - 1; m++)
            if (network.conn_source[o + 1 + H + m] != m + 1) return false;
    }
    return true;
}

}  // namespace

bool blocked_layer_model(NetworkStore &network) {
    const int T = network.dist_type;
    const bool closed_form = T == DIST_NONE || T == DIST_EXPONENTIAL || T == DIST_LOGLOGISTIC ||
                             T == DIST_LOGNORMAL || T == DIST_WEIBULL ||
                             (T == DIST_HAZARD && network.input_count > 0);
    // least squares may have a logistic output, the entropy must; event terms take a linear one
    const bool linear = network.first_linear_unit == network.first_output_unit,
               logistic = network.first_linear_unit == network.unit_count;
    const bool output = network.entropy_fit ? T == DIST_NONE && logistic
                                            : linear || (T == DIST_NONE && logistic);
    if (!settings.param_blocked || !closed_form || network.hidden_count == 0) return false;
    if (network.softmax_fit)
        return T == DIST_NONE && linear && network.output_count >= 2 &&
               network.output_count <= softmax_max_classes && softmax_connections(network);
    return output && network.output_count == 1 && one_layer_connections(network);
}

void blocked_outputs(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                     double *eta) {
    hold_event_arrays(network, training, arrays);
    const long per_thread = 4L * (network.input_count + network.hidden_count);
    double *scratch = sized_case_array(arrays.thread_scratch, arrays.held_scratch,
                                       thread_count() * per_thread + 1);
    run_item_chunks(training.train_count, network.weight_count + 1L,
                    [&](long i0, long i1, int slot) {
                        chunk_outputs(network, arrays, i0, i1, scratch + slot * per_thread, eta);
                    });
}

void add_row_heads(NetworkStore &network, EventBounds &bounds, const double *rows, int chunks,
                   long width, bool gradient) {
    const int thetas = row_head(bounds) - 1;
    double *theta_sums = bounds.held ? bounds.theta_grad : &network.dist_param_grad;
    if (gradient)
        for (int k = 0; k < thetas; k++) theta_sums[k] = 0.0;
    double total = 0.0;
    for (int c = 0; c < chunks; c++) {
        const double *row = rows + c * width;
        total += row[0];
        if (gradient)
            for (int k = 0; k < thetas; k++) theta_sums[k] += row[1 + k];
    }
    network.total_error = total;
}

void blocked_case_terms(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                        CaseArrays &arrays, bool gradient) {
    if (wide_layer_model(network, bounds)) {
        wide_case_terms(network, training, bounds, arrays, gradient);
        return;
    }
    hold_event_arrays(network, training, arrays);
    const long N = training.train_count, W = network.weight_count,
               per_thread = 4L * (network.input_count + network.hidden_count + W +
                                  network.output_count +
                                  (network.dist_type == DIST_HAZARD
                                       ? (network.hidden_count + 2L) * network.grid_size
                                       : 0)),
               head = row_head(bounds), width = head + W;
    const int chunks = chunk_count(N);
    double *scratch = sized_case_array(arrays.thread_scratch, arrays.held_scratch,
                                       thread_count() * per_thread + 1);
    double *rows = sized_case_array(arrays.chunk_values, arrays.held_chunk_values,
                                    chunks * width + 1);
    run_item_chunks(N, (gradient ? 3L : 1L) * (W + 1), [&](long i0, long i1, int slot) {
        double *row = rows + (i0 / chunk_cases) * width;
        if (gradient) chunk_terms_and_sums(network, training, arrays, bounds, i0, i1,
                                           scratch + slot * per_thread, row);
        else chunk_terms(network, training, arrays, bounds, i0, i1,
                         scratch + slot * per_thread, row);
    });
    add_row_heads(network, bounds, rows, chunks, width, gradient);
    if (!gradient) return;
    for (int c = 0; c < chunks; c++)
        for (long k = 0; k < W; k++) network.weight_grad[k] += rows[c * width + head + k];
}

}  // namespace qx

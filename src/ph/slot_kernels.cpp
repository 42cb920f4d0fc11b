// slot_kernels.cpp - the one-hidden-layer network of model kind 2 over a case's time slots. A
// case's hidden pre-activations are a_j(t) = p_j + t w_jn with p_j = w_j0 + sum_{r<n} x_r w_jr
// formed once per case; each slot then costs one four-lane logistic per four hidden units and
// a few operations per unit. The outputs run with four slots in the lanes, the gradient sums
// with four hidden units in the lanes, so that every sum keeps its order over the units and
// over the slots (each lane rounds as the unit-by-unit loops did).
#include "slot_kernels.h"
#include "../net/simd.h"

namespace qx {

namespace {

// The weights as the kernels read them: n inputs (the last the time point), H hidden units in
// L lanes, layer_weights wt (row r from source r, row n the time point's, row n+1 to the
// output), the output's bias and its direct weights d (null without direct connections).
struct SlotLayer {
    int n, H, L;
    double bias;
    const double *wt, *d;
};

SlotLayer slot_layer(NetworkStore &network, CaseArrays &arrays) {
    const int o = network.conn_start[network.first_output_unit], H = network.hidden_count;
    const bool direct = network.conn_start[network.unit_count] - o > H + 1;
    return {network.input_count,  H, arrays.hidden_lanes, network.weights[o],
            arrays.layer_weights, direct ? network.weights + o + 1 + H : nullptr};
}

// p_j for the L lanes of units, four at a time, each from 0.0 in connection order.
QX_INLINE void fixed_parts(const SlotLayer &net, const float *x, double *p) {
    for (int j = 0; j < net.L; j += 4) {
        v4d s = 0.0 + load4(net.wt + j);
        for (int r = 1; r < net.n; r++)
            s = s + load4(net.wt + r * net.L + j) * static_cast<double>(x[r - 1]);
        store4(p + j, s);
    }
}

// eta(t) = w_o + sum_j v_j logistic(a_j(t)) (+ sum_{m<n} d_m x_m + d_n t) at the four slots of
// each of the NB vectors of time points t4, the sums in connection order, then + offset.
template <int NB>
QX_INLINE void slot_blocks(const SlotLayer &net, const float *x, const double *p, const v4d *t4,
                           const double *offset, v4d *e) {
    const double *wn = net.wt + net.n * net.L, *v = net.wt + (net.n + 1) * net.L;
    QX_UNROLL
    for (int q = 0; q < NB; q++) e[q] = splat(0.0 + net.bias);
    for (int j = 0; j < net.H; j++)
        QX_UNROLL
        for (int q = 0; q < NB; q++) e[q] = e[q] + logistic4(p[j] + t4[q] * wn[j]) * v[j];
    if (net.d) {
        for (int r = 1; r < net.n; r++) {
            const double u = x[r - 1];
            QX_UNROLL
            for (int q = 0; q < NB; q++) e[q] = e[q] + u * splat(net.d[r - 1]);
        }
        QX_UNROLL
        for (int q = 0; q < NB; q++) e[q] = e[q] + t4[q] * net.d[net.n - 1];
    }
    if (offset)
        QX_UNROLL
        for (int q = 0; q < NB; q++) e[q] = e[q] + *offset;
}

// One case's outputs at its T slots into eta, eight slots at a time while they last, then
// four, then the last partial four through padded copies; returns their largest, raised only
// by a larger value.
QX_INLINE double case_outputs(const SlotLayer &net, const float *x, const double *tv, int T,
                              const double *offset, double *p, double *eta) {
    fixed_parts(net, x, p);
    v4d m4 = splat(-1000000.0), t4[2], e[2];
    int t = 0;
    for (; t + 8 <= T; t += 8) {
        t4[0] = load4(tv + t);
        t4[1] = load4(tv + t + 4);
        slot_blocks<2>(net, x, p, t4, offset, e);
        store4(eta + t, e[0]);
        store4(eta + t + 4, e[1]);
        m4 = select4(e[0] > m4, e[0], m4);
        m4 = select4(e[1] > m4, e[1], m4);
    }
    for (; t + 4 <= T; t += 4) {
        t4[0] = load4(tv + t);
        slot_blocks<1>(net, x, p, t4, offset, e);
        store4(eta + t, e[0]);
        m4 = select4(e[0] > m4, e[0], m4);
    }
    double m = -1000000.0;
    for (int b = 0; b < 4; b++)
        if (m4[b] > m) m = m4[b];
    if (t == T) return m;
    double pad[4] = {0.0, 0.0, 0.0, 0.0};
    for (int s = t; s < T; s++) pad[s - t] = tv[s];
    t4[0] = load4(pad);
    slot_blocks<1>(net, x, p, t4, offset, e);
    for (int s = t; s < T; s++) {
        eta[s] = e[0][s - t];
        if (eta[s] > m) m = eta[s];
    }
    return m;
}

QX_INLINE void slot_outputs_body(NetworkStore &network, TrainingStore &training,
                                 CaseArrays &arrays, float **rows, long i0, long i1,
                                 const double *tv, const double *offset, double *p,
                                 double *top) {
    const SlotLayer net = slot_layer(network, arrays);
    const int T = training.time_count;
    double m = -1000000.0;
    for (long i = i0; i < i1; i++) {
        float *x = rows[i];
        const double e = case_outputs(net, x, tv, T, offset ? offset + i : nullptr, p,
                                      training.risk_output[i][0]);
        if (e > m) m = e;
        if (T > 0) x[net.n - 1] = training.time_values[T - 1];
    }
    *top = m;
}

// With h_j(t) = logistic(a_j(t)) and the residual c(t): the sums over t = 0..last of c h_j
// (into row n+1), of g_j = c h_j v_j (1 - h_j) (row 0, and times x_r into row r) and of g_j t
// (row n), four units at a time.
QX_INLINE void slot_hidden_sums_body(NetworkStore &network, CaseArrays &arrays, const float *x,
                                     int last, const double *c, const double *tv, double *G) {
    const int n = network.input_count, L = arrays.hidden_lanes;
    const double *wt = arrays.layer_weights;
    double *gout = G + (n + 1) * L;
    for (int j = 0; j < L; j += 4) {
        v4d p = 0.0 + load4(wt + j);
        for (int r = 1; r < n; r++) p = p + load4(wt + r * L + j) * static_cast<double>(x[r - 1]);
        const v4d wn = load4(wt + n * L + j), v = load4(wt + (n + 1) * L + j);
        v4d hs = splat(0.0), gs = hs, gt = hs;
        for (int t = 0; t <= last; t++) {
            const v4d h = logistic4(p + wn * tv[t]), ch = h * c[t], g = ch * v * (1.0 - h);
            hs = hs + ch;
            gs = gs + g;
            gt = gt + g * tv[t];
        }
        store4(gout + j, load4(gout + j) + hs);
        store4(G + j, load4(G + j) + gs);
        for (int r = 1; r < n; r++)
            store4(G + r * L + j, load4(G + r * L + j) + gs * static_cast<double>(x[r - 1]));
        store4(G + n * L + j, load4(G + n * L + j) + gt);
    }
}

}  // namespace

QX_TWO_BUILDS(slot_outputs, slot_outputs_body,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays, float **rows,
               long i0, long i1, const double *tv, const double *offset, double *p,
               double *top),
              (network, training, arrays, rows, i0, i1, tv, offset, p, top))

QX_TWO_BUILDS(slot_hidden_sums, slot_hidden_sums_body,
              (NetworkStore &network, CaseArrays &arrays, const float *x, int last,
               const double *c, const double *tv, double *G),
              (network, arrays, x, last, c, tv, G))

}  // namespace qx

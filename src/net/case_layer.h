// case_layer.h - the one-hidden-layer network's sizes and weights as the blocked kind-1
// forward loops read them (the four-lane loop of src/ph/risk_pass.cpp, the register-blocked
// builds of wide_forward.cpp).
#ifndef QX_NET_CASE_LAYER_H
#define QX_NET_CASE_LAYER_H

#include "simd.h"
#include "../state/state.h"

namespace qx {

struct Layer {
    int n, H, L;
    bool direct;                // direct connections from the inputs to the output
    double bias;                // w_o, the output's bias weight
    const double *wt, *v, *d;   // layer_weights; weights from hidden units and inputs
};

inline Layer layer_of_network(NetworkStore &network, CaseArrays &arrays) {
    const int o = network.conn_start[network.first_output_unit], H = network.hidden_count;
    return {network.input_count, H, arrays.hidden_lanes,
            network.conn_start[network.unit_count] - o > H + 1, network.weights[o],
            arrays.layer_weights, network.weights + o + 1, network.weights + o + 1 + H};
}

// The outputs of NB blocks of four cases from i: the direct connections' terms d_r x_r added
// to the sums e (inputs widened from x, block q's input r at x[4 n q + 4 r]), then stored in
// case_eta.
template <int NB>
QX_INLINE void finish_outputs(const Layer &net, CaseArrays &arrays, int i, const float *x,
                              v4d *e) {
    const int n = net.n;
    if (net.direct)
        for (int r = 0; r < n; r++)
            QX_UNROLL
            for (int q = 0; q < NB; q++) e[q] = e[q] + widen4(x + 4 * n * q + 4 * r) * net.d[r];
    QX_UNROLL
    for (int q = 0; q < NB; q++) store4(arrays.case_eta + i + 4 * q, e[q]);
}

// The sources of the block of four cases from k (a multiple of four) in a gradient tile of T
// cases from k0, at b = k - k0: the bias 1.0, the inputs 1..n widened, then 1.0 for the sums of
// c h into the output's row, source r of tile case b at xt[r T + b].
QX_INLINE void tile_sources(const CaseArrays &arrays, int n, int k, int b, int T, double *xt) {
    const float *xf = arrays.case_inputs + static_cast<long>(k) * n;
    store4(xt + b, splat(1.0));
    store4(xt + (n + 1) * T + b, splat(1.0));
    for (int r = 0; r < n; r++) store4(xt + (r + 1) * T + b, widen4(xf + 4 * r));
}

}  // namespace qx

#endif

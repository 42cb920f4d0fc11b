// case_layer.h - the one-hidden-layer network's sizes and weights as the blocked kind-1
// forward loops read them (the four-lane loop of src/ph/risk_pass.cpp, the register-blocked
// builds of wide_forward.cpp).
#ifndef QX_NET_CASE_LAYER_H
#define QX_NET_CASE_LAYER_H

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

}  // namespace qx

#endif

// layout.cpp - recognises the one-hidden-layer layout of the network store, which the
// four-lane loops of both families and the proportional-hazards Hessian are written for, and
// lays its weights out by rows of sources for the blocked kernels of both families.
#include "net.h"

namespace qx {

bool one_layer_connections(const NetworkStore &network) {
    const int n = network.input_count, H = network.hidden_count;
    if (network.unit_count != network.first_output_unit + 1) return false;
    for (int j = 0; j < H; j++) {
        const int c0 = network.conn_start[network.first_hidden_unit + j];
        if (network.conn_start[network.first_hidden_unit + j + 1] - c0 != n + 1) return false;
        for (int r = 0; r <= n; r++)
            if (network.conn_source[c0 + r] != r) return false;
    }
    const int o = network.conn_start[network.first_output_unit],
              count = network.conn_start[network.unit_count] - o;
    if ((count != H + 1 && count != H + 1 + n) || network.conn_source[o] != 0) return false;
    for (int j = 0; j < H; j++)
        if (network.conn_source[o + 1 + j] != network.first_hidden_unit + j) return false;
    for (int m = 0; m < count - H - 1; m++)
        if (network.conn_source[o + 1 + H + m] != m + 1) return false;
    return true;
}

bool one_layer_layout(const NetworkStore &network) {
    return network.first_linear_unit == network.first_output_unit &&
           one_layer_connections(network);
}

// layer_weights[r][j] = weight from source r (0 the bias) into hidden unit j, and row n+1 the
// weight from hidden unit j to the output; padding lanes stay zero.
void transpose_weights(NetworkStore &network, CaseArrays &arrays) {
    const int n = network.input_count, L = arrays.hidden_lanes;
    const int o = network.conn_start[network.first_output_unit];
    for (int j = 0; j < network.hidden_count; j++) {
        const double *w = network.weights + network.conn_start[network.first_hidden_unit + j];
        for (int r = 0; r <= n; r++) arrays.layer_weights[r * L + j] = w[r];
        arrays.layer_weights[(n + 1) * L + j] = network.weights[o + 1 + j];
    }
}

}  // namespace qx

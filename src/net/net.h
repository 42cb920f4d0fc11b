// net.h - the network store's layout routine and release, its zero-filled arrays, and the unit
// rule of every pass, each on the network store it is handed.
#ifndef QX_NET_NET_H
#define QX_NET_NET_H

#include "../frame/alloc.h"
#include "../state/state.h"

namespace qx {

// n zero-filled elements of T from the counted allocator.
template <typename T> T *zeros(int n) {
    return static_cast<T *>(counted_calloc(n, sizeof(T)));
}

// Lays out the units for the given layer sizes and allocates the unit arrays and conn_start.
void setup_units(NetworkStore &network, int inputs, int hidden, int outputs);
// Releases every array of the network store that is held; safe to call twice.
void release_network(NetworkStore &network);

// Copies the first weight_count parameters into the network's weights.
void install_weights(NetworkStore &network, const double *params);
// The weight-decay penalty sum_c lambda_c w_c^2 of the first weight_count parameters.
double decay_penalty(const NetworkStore &network, const double *params);

// 0 below -100, 1 above 100, else 1/(1+exp(-x)).
double logistic(double x);
// Net input of unit j from the source outputs in `source` (summed in connection order from
// 0.0), passed through the logistic when j < first_linear_unit.
double unit_value(const NetworkStore &network, int j, const double *source);
// Places the input row (input_count floats) on the input units and computes every further
// unit in increasing order into unit_output.
void forward_pass(NetworkStore &network, const float *input);

// Whether the held network has the layout the four-lane loops, the closed-form gradients and
// the Hessian are written for: logistic hidden units fed by the bias and inputs 1..n in that
// order, one linear output fed by the bias, hidden units 1..H and optionally inputs 1..n.
bool one_layer_layout(const NetworkStore &network);
// The same connections with the output unit linear or logistic.
bool one_layer_connections(const NetworkStore &network);
// layer_weights[r][j] (rows of arrays.hidden_lanes) = the weight from source r (0 the bias)
// into hidden unit j of that layout, row n+1 the weight from hidden unit j to the output.
void transpose_weights(NetworkStore &network, CaseArrays &arrays);

}  // namespace qx

#endif

// net.h - the network store's layout routine and release, its zero-filled arrays, and the unit
// rule of every pass.
#ifndef QX_NET_NET_H
#define QX_NET_NET_H

#include "../frame/alloc.h"

namespace qx {

// n zero-filled elements of T from the counted allocator.
template <typename T> T *zeros(int n) {
    return static_cast<T *>(counted_calloc(n, sizeof(T)));
}

// Lays out the units for the given layer sizes and allocates the unit arrays and conn_start.
void setup_units(int inputs, int hidden, int outputs);
// Releases every array of the network store that is held; safe to call twice.
void release_network();

// Copies the first weight_count parameters into the network's weights.
void install_weights(const double *params);
// The weight-decay penalty sum_c lambda_c w_c^2 of the first weight_count parameters.
double decay_penalty(const double *params);

// 0 below -100, 1 above 100, else 1/(1+exp(-x)).
double logistic(double x);
// Net input of unit j from the source outputs in `source` (summed in connection order from
// 0.0), passed through the logistic when j < first_linear_unit.
double unit_value(int j, const double *source);
// Places the input row (input_count floats) on the input units and computes every further
// unit in increasing order into unit_output.
void forward_pass(const float *input);

}  // namespace qx

#endif

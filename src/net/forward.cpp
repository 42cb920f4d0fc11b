// forward.cpp - the logistic activation and the forward pass of the network store: each unit
// from first_hidden_unit on sums its connections in order from 0.0, logistic below
// first_linear_unit, identity from it on.
#include <cmath>
#include "net.h"

namespace qx {

double logistic(double x) {
    if (x < -100.0) return 0.0;
    if (x > 100.0) return 1.0;
    return 1.0 / (1.0 + std::exp(-x));
}

double unit_value(const NetworkStore &network, int j, const double *source) {
    double s = 0.0;
    for (int c = network.conn_start[j]; c < network.conn_start[j + 1]; c++)
        s += source[network.conn_source[c]] * network.weights[c];
    return j < network.first_linear_unit ? logistic(s) : s;
}

void forward_pass(NetworkStore &network, const float *input) {
    for (int i = 1; i <= network.input_count; i++) network.unit_output[i] = input[i - 1];
    for (int j = network.first_hidden_unit; j < network.unit_count; j++)
        network.unit_output[j] = unit_value(network, j, network.unit_output);
}

}  // namespace qx

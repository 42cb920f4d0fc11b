// forward.cpp - the logistic activation and the forward pass of the network store: each unit
// from first_hidden_unit on sums its connections in order from 0.0, logistic below
// first_linear_unit, identity from it on.
#include <cmath>
#include "net.h"
#include "../state/state.h"

namespace qx {

double logistic(double x) {
    if (x < -100.0) return 0.0;
    if (x > 100.0) return 1.0;
    return 1.0 / (1.0 + std::exp(-x));
}

double unit_value(int j, const double *source) {
    double s = 0.0;
    for (int c = conn_start[j]; c < conn_start[j + 1]; c++) s += source[conn_source[c]] * weights[c];
    return j < first_linear_unit ? logistic(s) : s;
}

void forward_pass(const float *input) {
    for (int i = 1; i <= input_count; i++) unit_output[i] = input[i - 1];
    for (int j = first_hidden_unit; j < unit_count; j++) unit_output[j] = unit_value(j, unit_output);
}

}  // namespace qx

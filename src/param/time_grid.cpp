// time_grid.cpp - distribution type 5: the network evaluated at the right ends
// t_k = (k+1) t / G of G equal slices of (0, t], every unit's output kept in
// grid_output[case][unit][k] (bias plane 1.0, set by the owner of the array), and the
// right-endpoint Riemann sum H(t) = sum_k exp(eta_k) t / G of the first output's log-hazard.
#include <cmath>
#include "param.h"
#include "../net/net.h"
#include "../state/state.h"

namespace qx {

void grid_forward(NetworkStore &network, TrainingStore &training, float *row, int case_index,
                  float t) {
    double **grid = training.grid_output[case_index];
    const int last = network.input_count - 1;
    for (int k = 0; k < network.grid_size; k++) {
        // the grid time: a float product, divided by G in double, rounded back to float
        row[last] = static_cast<float>(static_cast<float>((k + 1) * t) /
                                       static_cast<double>(network.grid_size));
        for (int i = 0; i < network.input_count; i++) grid[i + 1][k] = row[i];
        for (int u = network.first_hidden_unit; u < network.unit_count; u++) {
            double s = 0.0;
            for (int c = network.conn_start[u]; c < network.conn_start[u + 1]; c++)
                s += grid[network.conn_source[c]][k] * network.weights[c];
            grid[u][k] = u < network.first_linear_unit ? logistic(s) : s;
        }
    }
    if (network.input_count > 0) row[last] = t;
}

double grid_cumhaz(NetworkStore &network, TrainingStore &training, double a, double b, float t,
                   int case_index) {
    const double *eta = training.grid_output[case_index][network.first_output_unit];
    const double g = network.grid_size;
    double r = (-b) * a;
    for (int k = 0; k < network.grid_size; k++)
        r += (std::exp(eta[k]) * static_cast<double>(t)) / g;
    return r;
}

}  // namespace qx

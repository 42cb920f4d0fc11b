// backprop.cpp - one case's gradient of the parametric objective. Stage 1 sets the error
// signal of every output unit (the derivative of the case term with respect to its net input;
// for the scale output of type 6, to its output) and the case's share of dist_param_grad;
// stage 2 sweeps the units downward, turning signals e_j into deltas d_j and accumulating
// d_j w o_u into weight_grad; type 5 repeats the sweep at every grid point with the grid's
// unit values. unit_error_sum and unit_delta keep the last sweep's values.
#include <cmath>
#include <R.h>
#include <Rmath.h>
#include "param.h"
#include "event_terms.h"
#include "../state/state.h"

namespace qx {

namespace {

// The backward sweep: out(u) is the output of unit u that the case's forward pass left.
template <typename Out> void backward_sweep(NetworkStore &network, Out out, double w) {
    for (int j = network.first_hidden_unit; j < network.first_output_unit; j++)
        network.unit_error_sum[j] = 0.0;
    for (int j = network.unit_count - 1; j >= network.first_hidden_unit; j--) {
        const double oj = out(j);
        const double d = j >= network.first_output_unit ? network.unit_error_sum[j]
                                                        : (1 - oj) * oj * network.unit_error_sum[j];
        network.unit_delta[j] = d;
        const double dw = d * w;
        for (int c = network.conn_start[j]; c < network.conn_start[j + 1]; c++) {
            const int u = network.conn_source[c];
            network.unit_error_sum[u] += d * network.weights[c];
            network.weight_grad[c] += dw * out(u);
        }
    }
}

// Stage 1 for the log-normal types 3 and 6: e_0, and g = d(term)/ds into dist_param_grad
// (type 3) or into the scale output's signal (type 6).
void lognormal_signals(NetworkStore &network, const float *y, float tf, double w) {
    const int fo = network.first_output_unit;
    const double s = network.dist_type == DIST_LOGNORMAL ? network.dist_param
                                            : network.unit_output[network.unit_count - 1] /
                                                  static_cast<double>(network.scale_divisor);
    const double es = std::exp(s), lt = std::log(static_cast<double>(tf));
    const double z = es * (lt + network.unit_output[fo]);
    double g;
    network.unit_error_sum[fo] = event_signal(network.dist_type, network.unit_output[fo], y[0],
                                              tf, lt, es, z,
                                      z < 7 ? 1 - Rf_pnorm5(z, 0.0, 1.0, 1, 0) : 0.0, g);
    if (network.dist_type == DIST_LOGNORMAL_SCALE)
        network.unit_error_sum[fo + 1] = g / static_cast<double>(network.scale_divisor);
    else network.dist_param_grad += w * g;
}

void output_signals(NetworkStore &network, const float *y, float tf, double w) {
    const int fo = network.first_output_unit;
    const double *o = network.unit_output + fo;
    const double *p = network.unit_prob + fo;
    double *e = network.unit_error_sum + fo;
    const double t = tf;
    if (network.softmax_fit && network.censored_fit) {
        double s1 = 0.0;
        for (int k = 0; k < network.output_count; k++)
            if (y[k] == 1.0f) s1 += p[k];
        for (int k = 0; k < network.output_count; k++)
            e[k] = y[k] == 1.0f ? p[k] - p[k] / s1 : p[k];
        return;
    }
    if (network.softmax_fit) {
        double ysum = 0.0;
        for (int k = 0; k < network.output_count; k++) ysum += y[k];
        for (int k = 0; k < network.output_count; k++) e[k] = p[k] * ysum - y[k];
        return;
    }
    if (network.entropy_fit) {
        for (int k = 0; k < network.output_count; k++) e[k] = o[k] - y[k];
        return;
    }
    switch (network.dist_type) {
    case DIST_EXPONENTIAL: {
        double g;
        for (int k = 0; k < network.output_count; k++)
            e[k] = event_signal(network.dist_type, o[k], y[k], t, 0.0, 0.0, 0.0, std::exp(o[k]), g);
        break;
    }
    case DIST_LOGLOGISTIC:
    case DIST_WEIBULL: {
        const double pw = std::exp(network.dist_param), lt = std::log(t);
        for (int k = 0; k < network.output_count; k++) {
            const double z = pw * (lt + o[k]);
            double g;
            e[k] = event_signal(network.dist_type, o[k], y[k], t, lt, pw, z, std::exp(z), g);
            network.dist_param_grad += w * g;
        }
        break;
    }
    case DIST_LOGNORMAL:
    case DIST_LOGNORMAL_SCALE:
        lognormal_signals(network, y, tf, w);
        break;
    case DIST_HAZARD:
        for (int k = 0; k < network.output_count; k++) e[k] = -y[k];
        break;
    default:
        for (int k = 0; k < network.output_count; k++) {
            e[k] = 2 * (o[k] - y[k]);
            if (fo + k < network.first_linear_unit) e[k] = (1 - o[k]) * o[k] * e[k];
        }
        break;
    }
}

}  // namespace

void backprop_output_signals(NetworkStore &network, double w) {
    backward_sweep(network, [&network](int u) { return network.unit_output[u]; }, w);
}

void backprop_case(NetworkStore &network, TrainingStore &training, const float *target, float w,
                   float t, int case_index) {
    const double wd = w;
    output_signals(network, target, t, wd);
    backward_sweep(network, [&network](int u) { return network.unit_output[u]; }, wd);
    if (network.dist_type != DIST_HAZARD) return;
    double **grid = training.grid_output[case_index];
    for (int k = 0; k < network.grid_size; k++) {
        network.unit_error_sum[network.first_output_unit] =
            std::exp(grid[network.first_output_unit][k]) * static_cast<double>(t) /
            network.grid_size;
        backward_sweep(network, [grid, k](int u) { return grid[u][k]; }, wd);
    }
}

}  // namespace qx

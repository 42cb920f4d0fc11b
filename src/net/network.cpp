// network.cpp - the network store of the parametric family: set_tolknet, unset_tolknet, and
// the unit layout and release shared with the proportional-hazards store. A set over a held
// network releases it first; a training store keeps its own sizes, so it survives this.
#include <R.h>
#include "quillex.h"
#include "net.h"
#include "../frame/alloc.h"
#include "../state/state.h"

namespace qx {

namespace {

template <typename T> T *zeros(int n) {
    return static_cast<T *>(R_chk_calloc(static_cast<size_t>(n), sizeof(T)));
}

}  // namespace

void setup_units(int inputs, int hidden, int outputs) {
    unit_count = inputs + hidden + outputs + 1;
    conn_start = zeros<int>(unit_count + 1);
    unit_output = zeros<double>(unit_count);
    unit_error_sum = zeros<double>(unit_count);
    unit_delta = zeros<double>(unit_count);
    dummy_target = zeros<float>(unit_count);
    input_count = inputs;
    first_hidden_unit = inputs + 1;
    first_output_unit = inputs + hidden + 1;
    output_count = outputs;
    unit_output[0] = 1.0;
}

void release_network() {
    release_vect(conn_source);
    release_vect(weights);
    release_vect(weight_grad);
    release_vect(unit_prob);
    release_vect(weight_decay);
    release_vect(conn_target);
    release_vect(conn_start);
    release_vect(unit_output);
    release_vect(unit_error_sum);
    release_vect(unit_delta);
    release_vect(dummy_target);
    net_family = NET_NONE;
}

void install_weights(const double *params) {
    for (int c = 0; c < weight_count; c++) weights[c] = params[c];
}

double decay_penalty(const double *params) {
    double p = 0.0;
    for (int c = 0; c < weight_count; c++) p += weight_decay[c] * params[c] * params[c];
    return p;
}

}  // namespace qx

using namespace qx;

/* set_tolknet: builds the network store of the parametric family.
 *   sizes[3]            in  inputs, hidden units, outputs
 *   conn_start[U+1]     in  connections into unit j are conn_start[j]..conn_start[j+1]-1,
 *                           U = inputs + hidden + outputs + 1, W = conn_start[U]
 *   conn_source[W]      in  source unit of each connection (below the unit it feeds)
 *   decay[W]            in  decay coefficient of each connection
 *   first_linear[1]     in  units from this number on are linear, below it logistic
 *   entropy, softmax, censored [1] in  error flags of distribution type 0
 *   dist[1]             in  distribution type 0..6
 *   dist_param[1]       in  initial parameter of types 2-4 (float, widened)
 *   grid[1]             in  grid points of type 5
 *   scale_divisor[1]    in  divisor of the scale output of type 6
 * Weights start at 0.0; model_kind becomes 0. A held network is released first. */
extern "C" void set_tolknet(int *sizes, int *conn_start_in, int *conn_source_in, double *decay,
                            int *first_linear, int *entropy, int *softmax, int *censored,
                            int *dist, float *dist_param_in, int *grid, float *divisor) {
    release_work();
    release_network();
    model_kind = 0;
    setup_units(sizes[0], sizes[1], sizes[2]);
    hidden_count = sizes[1];
    for (int j = 0; j <= unit_count; j++) conn_start[j] = conn_start_in[j];
    weight_count = conn_start[unit_count];
    conn_source = zeros<int>(weight_count);
    weights = zeros<double>(weight_count);
    weight_grad = zeros<double>(weight_count);
    weight_decay = zeros<double>(weight_count);
    unit_prob = zeros<double>(unit_count);
    for (int c = 0; c < weight_count; c++) {
        conn_source[c] = conn_source_in[c];
        weight_decay[c] = decay[c];
    }
    total_error = 0.0;
    first_linear_unit = *first_linear;
    has_linear_units = first_linear_unit < unit_count;
    entropy_fit = *entropy;
    softmax_fit = *softmax;
    censored_fit = *censored;
    dist_type = *dist;
    dist_param = *dist_param_in;
    grid_size = *grid;
    scale_divisor = *divisor;
    net_family = NET_PARAM;
}

/* unset_tolknet: releases the network store; the scalars keep their values. Safe without a
 * held network and when called twice. */
extern "C" void unset_tolknet(void) {
    release_work();
    release_network();
}

// network.cpp - the network store of the parametric family: set_tolknet, unset_tolknet, and
// the unit layout and release shared with the proportional-hazards store. A set over a held
// network releases it first; a training store keeps its own sizes, so it survives this.
#include <R.h>
#include <Rinternals.h>
#include "quillex.h"
#include "net.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../init/routines.h"
#include "../state/state.h"

namespace qx {

namespace {

template <typename T> T *zeros(int n) {
    return static_cast<T *>(counted_calloc(n, sizeof(T)));
}

}  // namespace

void setup_units(int inputs, int hidden, int outputs) {
    network.unit_count = inputs + hidden + outputs + 1;
    network.conn_start = zeros<int>(network.unit_count + 1);
    network.unit_output = zeros<double>(network.unit_count);
    network.unit_error_sum = zeros<double>(network.unit_count);
    network.unit_delta = zeros<double>(network.unit_count);
    network.dummy_target = zeros<float>(network.unit_count);
    network.input_count = inputs;
    network.first_hidden_unit = inputs + 1;
    network.first_output_unit = inputs + hidden + 1;
    network.output_count = outputs;
    network.unit_output[0] = 1.0;
}

void release_network() {
    release_vect(network.conn_source);
    release_vect(network.weights);
    release_vect(network.weight_grad);
    release_vect(network.unit_prob);
    release_vect(network.weight_decay);
    release_vect(network.conn_start);
    release_vect(network.unit_output);
    release_vect(network.unit_error_sum);
    release_vect(network.unit_delta);
    release_vect(network.dummy_target);
    network.net_family = NET_NONE;
}

void install_weights(const double *params) {
    for (int c = 0; c < network.weight_count; c++) network.weights[c] = params[c];
}

double decay_penalty(const double *params) {
    double p = 0.0;
    for (int c = 0; c < network.weight_count; c++)
        p += network.weight_decay[c] * params[c] * params[c];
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
    network.model_kind = 0;
    setup_units(sizes[0], sizes[1], sizes[2]);
    network.hidden_count = sizes[1];
    for (int j = 0; j <= network.unit_count; j++) network.conn_start[j] = conn_start_in[j];
    network.weight_count = network.conn_start[network.unit_count];
    network.conn_source = zeros<int>(network.weight_count);
    network.weights = zeros<double>(network.weight_count);
    network.weight_grad = zeros<double>(network.weight_count);
    network.weight_decay = zeros<double>(network.weight_count);
    network.unit_prob = zeros<double>(network.unit_count);
    for (int c = 0; c < network.weight_count; c++) {
        network.conn_source[c] = conn_source_in[c];
        network.weight_decay[c] = decay[c];
    }
    network.total_error = 0.0;
    network.first_linear_unit = *first_linear;
    network.has_linear_units = network.first_linear_unit < network.unit_count;
    network.entropy_fit = *entropy;
    network.softmax_fit = *softmax;
    network.censored_fit = *censored;
    network.dist_type = *dist;
    network.dist_param = *dist_param_in;
    network.grid_size = *grid;
    network.scale_divisor = *divisor;
    network.net_family = NET_PARAM;
}

/* unset_tolknet: releases the network store; the scalars keep their values. Safe without a
 * held network and when called twice. */
extern "C" void unset_tolknet(void) {
    release_work();
    release_network();
}

/* qx_decay_penalty: the decay penalty sum_c lambda_c w_c^2 of the held network (either
 * family) at the given weights, as the objective adds it (the decay as the store holds it).
 *   params   double[W or more]  weights in connection order; entries past W are ignored
 * Returns one double. */
extern "C" SEXP qx_decay_penalty(SEXP params) {
    require_network(NET_NONE);
    if (TYPEOF(params) != REALSXP || XLENGTH(params) < network.weight_count)
        fatal_error("params must be a double vector of at least one value per weight");
    return Rf_ScalarReal(decay_penalty(REAL(params)));
}

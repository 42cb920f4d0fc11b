// param_network.cpp - set_tolknet and unset_tolknet, the network store of the parametric
// family, and qx_decay_penalty, the weight-decay term of the held network.
#include <R.h>
#include <Rinternals.h>
#include "quillex.h"
#include "../net/net.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "routines.h"
#include "../state/instance.h"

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
    NetworkStore &network = core.network;
    release_network(network);
    network.model_kind = KIND_PARAM;
    setup_units(network, sizes[0], sizes[1], sizes[2]);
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
    release_network(core.network);
}

/* qx_decay_penalty: the decay penalty sum_c lambda_c w_c^2 of the held network (either
 * family) at the given weights, as the objective adds it (the decay as the store holds it).
 *   params   double[W or more]  weights in connection order; entries past W are ignored
 * Returns one double. */
extern "C" SEXP qx_decay_penalty(SEXP params) {
    NetworkStore &network = core.network;
    require_network(network, NET_NONE);
    if (TYPEOF(params) != REALSXP || XLENGTH(params) < network.weight_count)
        fatal_error("params must be a double vector of at least one value per weight");
    return Rf_ScalarReal(decay_penalty(network, REAL(params)));
}

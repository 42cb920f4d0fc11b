// network.cpp - the unit layout and release of the network store, shared by set_tolknet and
// unset_tolknet (src/api/param_network.cpp) and by the proportional-hazards store. A set over a held
// network releases it first; a training store keeps its own sizes, so it survives this.
#include <R.h>
#include <Rinternals.h>
#include "net.h"
#include "../frame/alloc.h"
#include "../frame/host.h"

namespace qx {

void setup_units(NetworkStore &network, int inputs, int hidden, int outputs) {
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

void release_network(NetworkStore &network) {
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

void install_weights(NetworkStore &network, const double *params) {
    for (int c = 0; c < network.weight_count; c++) network.weights[c] = params[c];
}

double decay_penalty(const NetworkStore &network, const double *params) {
    double p = 0.0;
    for (int c = 0; c < network.weight_count; c++)
        p += network.weight_decay[c] * params[c] * params[c];
    return p;
}

}  // namespace qx

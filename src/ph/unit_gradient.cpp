// unit_gradient.cpp - the proportional-hazards gradient of networks outside the
// one-hidden-layer layout: each case's residual c = d l / d eta back-propagated through the
// unit rule of src/net, d eta / d w_c = delta_target(c) o_source(c), into a sum over the
// weights held with the case arrays.
#include "ph.h"
#include "../net/net.h"
#include "../state/state.h"

namespace qx {

void hold_unit_rule_grad(NetworkStore &network, CaseArrays &arrays) {
    if (!arrays.unit_rule_grad) arrays.unit_rule_grad = case_array(network.weight_count);
    for (int c = 0; c < network.weight_count; c++) arrays.unit_rule_grad[c] = 0.0;
}

// With the output's delta c, the units from the last down: a unit's delta is the sum of
// delta times weight over the connections it feeds, times o (1 - o) below first_linear_unit;
// each connection into it adds delta o_source to grad.
void unit_rule_add_case(NetworkStore &network, const float *row, double c, double *grad) {
    forward_pass(network, row);
    for (int u = 0; u < network.unit_count; u++) network.unit_delta[u] = 0.0;
    network.unit_delta[network.first_output_unit] = c;
    for (int u = network.unit_count - 1; u >= network.first_hidden_unit; u--) {
        double d = network.unit_delta[u];
        if (u < network.first_linear_unit)
            d *= network.unit_output[u] * (1.0 - network.unit_output[u]);
        for (int k = network.conn_start[u]; k < network.conn_start[u + 1]; k++) {
            grad[k] += d * network.unit_output[network.conn_source[k]];
            network.unit_delta[network.conn_source[k]] += d * network.weights[k];
        }
    }
}

}  // namespace qx

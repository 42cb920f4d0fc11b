// ph_network.cpp - the network store of the proportional-hazards families: set_phtnet and
// unset_phtnet, on the unit layout and release of src/net. The objective reads weights by
// position, so the store expects logistic hidden units fed by the bias and inputs 1..I, and
// one linear output unit fed by the bias, hidden units 1..H and optionally inputs 1..I, in
// that order.
#include "quillex.h"
#include "../frame/alloc.h"
#include "../net/net.h"
#include "../state/instance.h"

using namespace qx;

/* set_phtnet: builds the network store of the proportional-hazards families.
 *   sizes[3]            in  inputs I, hidden units H, outputs (one)
 *   conn_start[U+1]     in  connections into unit j are conn_start[j]..conn_start[j+1]-1,
 *                           U = I + H + 2, W = conn_start[U]; layout as in the header
 *   conn_source[W]      in  source unit of each connection (below the unit it feeds)
 *   first_linear[1]     in  units from this number on are linear: the output unit's number
 *   decay[W]            in  decay coefficient of each connection (float, widened exactly)
 * Weights start at 0.0. A held network of either family is released first; model_kind and
 * the parametric settings keep their values. A loaded training store keeps its recorded sizes
 * and is refused by evaluations unless the new network has those sizes. */
extern "C" void set_phtnet(int *sizes, int *conn_start_in, int *conn_source_in, int *first_linear,
                           float *decay) {
    release_work();
    NetworkStore &network = core.network;
    release_network(network);
    setup_units(network, sizes[0], sizes[1], sizes[2]);
    network.hidden_count = sizes[1];
    for (int j = 0; j <= network.unit_count; j++) network.conn_start[j] = conn_start_in[j];
    network.weight_count = network.conn_start[network.unit_count];
    network.conn_source = ivect(network.weight_count);
    network.weight_decay = vect(network.weight_count);
    network.weights = vect(network.weight_count);
    for (int c = 0; c < network.weight_count; c++) {
        network.conn_source[c] = conn_source_in[c];
        network.weight_decay[c] = decay[c];
    }
    network.first_linear_unit = *first_linear;
    network.has_linear_units = network.first_linear_unit < network.unit_count;
    network.net_family = NET_PH;
}

/* unset_phtnet: releases the network store; the scalars keep their values. Safe without a
 * held network and when called twice; a loaded training store is left alone. */
extern "C" void unset_phtnet(void) {
    release_work();
    release_network(core.network);
}

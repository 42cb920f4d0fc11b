// param_training.cpp - set_tolktrain and unset_tolktrain: the training store of the
// parametric family (src/param/training.cpp).
#include <R.h>
#include "quillex.h"
#include "../param/param.h"
#include "../frame/alloc.h"
#include "../state/state.h"

using namespace qx;

/* set_tolktrain: loads the training set of the parametric network.
 *   n[1]                    in  number of cases
 *   data[n*(I+O)]           in  column-major: the I input columns, then the O target columns
 *                               (for distribution types 1-6 target 0 is the event indicator)
 *   weights[n], times[n]    in  case weights, event or censoring times
 * Needs a network from set_tolknet; any training store already held (of either family) is
 * released first. */
extern "C" void set_tolktrain(int *n_in, float *data, float *weights_in, float *times) {
    release_work();
    require_network(NET_PARAM);
    release_training();
    const int n = *n_in;
    const bool grid = network.dist_type == DIST_HAZARD;
    training.train_record = {TRAIN_PARAM,
                             n,
                             network.input_count,
                             network.output_count,
                             network.unit_count,
                             network.hidden_count,
                             grid ? network.grid_size : -1,
                             0};
    training.train_count = n;
    training.train_input = matrix(n, network.input_count);
    training.train_target = matrix(n, network.output_count);
    if (grid) {
        training.train_grid = training.grid_output =
            d3matrix(n, network.unit_count, network.grid_size);
        for (int c = 0; c < n; c++)
            for (int g = 0; g < network.grid_size; g++) training.train_grid[c][0][g] = 1.0;
    }
    training.case_weight = fvect(n);
    training.case_time = fvect(n);
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < network.input_count; k++)
            training.train_input[i][k] = data[i + static_cast<long>(k) * n];
        for (int k = 0; k < network.output_count; k++)
            training.train_target[i][k] = data[i + static_cast<long>(network.input_count + k) * n];
        training.case_weight[i] = weights_in[i];
        training.case_time[i] = times[i];
    }
}

/* unset_tolktrain: releases the parametric training set; does nothing when none is held. */
extern "C" void unset_tolktrain(void) {
    release_work();
    if (training.train_record.family == TRAIN_PARAM) release_training();
}

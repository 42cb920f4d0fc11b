// param_training.cpp - set_tolktrain and unset_tolktrain: the training store of the
// parametric family (src/param/training.cpp).
#include <R.h>
#include "quillex.h"
#include "../param/param.h"
#include "../state/instance.h"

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
    NetworkStore &network = core.network;
    require_network(network, NET_PARAM);
    release_training();
    load_param_training(network, core.training, *n_in, data,
                        data + static_cast<long>(*n_in) * network.input_count, weights_in, times);
}

/* unset_tolktrain: releases the parametric training set; does nothing when none is held. */
extern "C" void unset_tolktrain(void) {
    release_work();
    if (core.training.train_record.family == TRAIN_PARAM) release_training();
}

// stores.cpp - the guards that keep calls outside the documented order safe, and the release
// of whichever training store is held. A training store is usable only by the network family
// it was built for and while the network still has the sizes the store was built with.
#include "state.h"
#include "../frame/host.h"
#include "../param/param.h"
#include "../ph/ph.h"

namespace qx {

void require_network(int family) {
    if (net_family == NET_NONE || (family != NET_NONE && net_family != family) || !weights)
        fatal_error("No model set");
}

void require_training(int family) {
    if (train_record.family != family) fatal_error("No training set loaded");
    const TrainRecord &r = train_record;
    bool same = r.inputs == input_count && r.outputs == output_count && r.units == unit_count;
    if (family == TRAIN_PARAM) same = same && r.grid == (dist_type == 5 ? grid_size : -1);
    else same = same && r.hidden == hidden_count;
    if (!same) fatal_error("Training set does not match the network");
}

void release_training() {
    switch (train_record.family) {
    case TRAIN_PARAM: release_param_training(); break;
    case TRAIN_PH:
    case TRAIN_PHT:
        release_ph_training();
        release_case_arrays();
        break;
    default: break;
    }
    train_record.family = TRAIN_NONE;
}

}  // namespace qx

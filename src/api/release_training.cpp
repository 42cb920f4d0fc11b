// release_training.cpp - the release of whichever training store is held, of either family,
// with the event bounds and case arrays that go with it; the set and unset calls of both
// families run it.
#include "../param/param.h"
#include "../ph/ph.h"
#include "../state/instance.h"

namespace qx {

void release_training() {
    switch (training.train_record.family) {
    case TRAIN_PARAM: release_param_training(training); break;
    case TRAIN_PH:
    case TRAIN_PHT: release_ph_training(); break;
    default: break;
    }
    release_event_bounds(bounds);
    release_case_arrays(arrays);
    training.train_record.family = TRAIN_NONE;
}

}  // namespace qx

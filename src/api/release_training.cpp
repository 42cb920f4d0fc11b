// release_training.cpp - the release of whichever training store is held, of either family,
// with the event bounds and case arrays that go with it; the set and unset calls of both
// families run it.
#include "../param/param.h"
#include "../ph/ph.h"
#include "../state/instance.h"

namespace qx {

void release_training() {
    TrainingStore &training = core.training;
    switch (training.train_record.family) {
    case TRAIN_PARAM: release_param_training(training); break;
    case TRAIN_PH:
    case TRAIN_PHT: release_ph_training(training, core.schedule); break;
    default: break;
    }
    release_event_bounds(core.bounds);
    release_case_arrays(core.arrays);
    training.train_record.family = TRAIN_NONE;
}

}  // namespace qx

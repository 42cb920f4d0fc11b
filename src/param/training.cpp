// training.cpp - the parametric training set: set_tolktrain (src/api/param_training.cpp) copies
// the host's cases, inputs and targets into float rows 0..train_count-1 (the allocators' extra row
// and column stay 0), with case weights, times and, for distribution type 5, the grid array whose
// bias plane is 1.0. The store records its sizes; its release uses those, whatever network is set
// later.
#include <R.h>
#include "param.h"
#include "../frame/alloc.h"
#include "../state/state.h"

namespace qx {

void release_param_training() {
    const TrainRecord &r = training.train_record;
    free_matrix(training.train_input, r.cases);
    free_matrix(training.train_target, r.cases);
    free_d3matrix(training.train_grid, r.cases, r.units);
    release_vect(training.case_weight);
    release_vect(training.case_time);
    training.train_input = training.train_target = nullptr;
    training.train_grid = training.grid_output = nullptr;
}

}  // namespace qx

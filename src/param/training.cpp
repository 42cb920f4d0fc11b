// training.cpp - the parametric training set: set_tolktrain (src/api/param_training.cpp) and
// qx_param_load (src/api/param_load.cpp, from doubles) copy the host's cases, inputs and
// targets into float rows 0..train_count-1 (the allocators' extra row and column stay 0), with
// case weights, times and, for distribution type 5, the grid array whose bias plane is 1.0.
// The store records its sizes; its release uses those, whatever network is set later.
#include <R.h>
#include "param.h"
#include "../frame/alloc.h"
#include "../state/state.h"

namespace qx {

void release_param_training(TrainingStore &training) {
    const TrainRecord &r = training.train_record;
    free_matrix(training.train_input, r.cases);
    free_matrix(training.train_target, r.cases);
    free_d3matrix(training.train_grid, r.cases, r.units);
    release_vect(training.case_weight);
    release_vect(training.case_time);
    training.train_input = training.train_target = nullptr;
    training.train_grid = training.grid_output = nullptr;
}

// Copies the n cases into a new store: the column-major n x I inputs and n x O targets, the
// weights and times, rounded to single precision as they are copied.
template <class Value>
void load_param_training(const NetworkStore &network, TrainingStore &training, int n,
                         const Value *inputs, const Value *targets, const Value *weights,
                         const Value *times, const double *center, const double *scale) {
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
        for (int k = 0; k < network.input_count; k++) {
            const double x = inputs[i + static_cast<long>(k) * n];
            training.train_input[i][k] =
                static_cast<float>(center ? (x - center[k]) / scale[k] : x);
        }
        for (int k = 0; k < network.output_count; k++)
            training.train_target[i][k] = static_cast<float>(targets[i + static_cast<long>(k) * n]);
        training.case_weight[i] = static_cast<float>(weights[i]);
        training.case_time[i] = static_cast<float>(times[i]);
    }
}

template void load_param_training(const NetworkStore &, TrainingStore &, int, const float *,
                                  const float *, const float *, const float *, const double *,
                                  const double *);
template void load_param_training(const NetworkStore &, TrainingStore &, int, const double *,
                                  const double *, const double *, const double *,
                                  const double *, const double *);

}  // namespace qx

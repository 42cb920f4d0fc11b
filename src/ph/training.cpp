// training.cpp - the training stores of the proportional-hazards families: set_phtrain (kind 1)
// and set_phttrain (kind 2, both in src/api/ph_training.cpp) copy the host's cases into rows
// 0..train_count-1, with the risk-pass outputs (kind 2) and the gradient's work arrays;
// load_design_store fills the same store from the R interface's design, standardising and sorting
// as it copies (kind 1: straight into the objective's blocks of four cases, without the rows,
// on the threads).
// Invariant: cases latest time first, so the risk set of position i is 0..i; for kind 2 only the
// cases whose time index reaches the time point. Each store records its sizes first and is
// released with those.
#include <R.h>
#include "ph.h"
#include "schedule.h"
#include "../frame/alloc.h"
#include "../frame/threads.h"
#include "../state/state.h"

namespace qx {

// Opens a store of the given family on the network in the empty training store (the entry
// points release the store held first): records the sizes before anything is allocated, so
// that a store left half-built by a failed allocation is released correctly.
void open_store(NetworkStore &network, TrainingStore &training, int family, int n, int times) {
    training.train_record = {family,
                             n,
                             network.input_count,
                             network.output_count,
                             network.unit_count,
                             network.hidden_count,
                             0,
                             times};
    network.model_kind = family == TRAIN_PH ? KIND_PH : KIND_PH_TIME;
    training.train_count = n;
}

// Copies the column-major inputs (case i, input k at i + k*n) and the event indicators.
void copy_cases(NetworkStore &network, TrainingStore &training, int n, const float *inputs,
                const int *status) {
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < network.input_count; k++)
            training.train_input[i][k] = inputs[i + static_cast<long>(k) * n];
        training.case_status[i] = status[i];
    }
}

// The gradient's work arrays of a kind-1 store.
void hold_ph_work(NetworkStore &network, TrainingStore &training) {
    training.grad_hidden_in = dmatrix(network.input_count + 1, network.hidden_count);
    training.grad_direct = vect(network.input_count);
    if (network.hidden_count > 0) training.grad_hidden_out = vect(network.hidden_count);
}

// A kind-2 store of n cases and t_count time points with its rows, outputs and work arrays;
// the rows, time indices and time points are left for the caller to fill.
void open_ph_time_store(NetworkStore &network, TrainingStore &training, int n, int t_count) {
    open_store(network, training, TRAIN_PHT, n, t_count);
    training.time_count = t_count;
    training.train_input = matrix(n, network.input_count);
    training.case_status = ivect(n);
    training.case_time_index = ivect(n);
    training.risk_output = d3matrix(n, network.output_count + 1, t_count);
    training.time_values = fvect(t_count);
    training.grad_hidden_in = dmatrix(network.input_count + 1, network.hidden_count);
    training.risk_sum_by_time = vect(t_count);
    training.grad_direct = vect(network.input_count);
    if (network.hidden_count > 0) training.grad_hidden_out = vect(network.hidden_count);
}


// Input r of the case at store position i is z = (x[o_i, r] - center_r) / scale_r in double,
// rounded to single precision, o_i = order[i] - 1; kind 2 appends the time input, which every
// pass writes. Kind 1 puts input r of position i at [4qp + 4r + b], i = 4q + b, of
// case_inputs, whose padding cases stay 0.
void load_design_store(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                       int kind, int n, int p, const double *x, const double *center,
                       const double *scale, const int *order, const int *status, int t_count,
                       const int *time_index, const double *time_points) {
    auto input = [&](long i, long r) {
        return static_cast<float>((x[order[i] - 1 + r * n] - center[r]) / scale[r]);
    };
    if (kind == KIND_PH) {
        open_store(network, training, TRAIN_PH, n, 0);
        training.case_status = ivect(n);
        const long padded = (n + 3L) / 4 * 4;
        arrays.case_inputs =
            static_cast<float *>(counted_calloc(padded * p > 0 ? padded * p : 1, sizeof(float)));
        float *inputs = arrays.case_inputs;
        int *case_status = training.case_status;
        // (chunks of whole blocks: each position is written by one thread)
        run_item_chunks(n, p, [&](long i0, long i1, int) {
            for (long i = i0; i < i1; i++) {
                float *block = inputs + (i - i % 4) * p + i % 4;
                for (long r = 0; r < p; r++) block[4 * r] = input(i, r);
                case_status[i] = status[i];
            }
        });
        hold_ph_work(network, training);
        return;
    }
    open_ph_time_store(network, training, n, t_count);
    for (long i = 0; i < n; i++) {
        for (long r = 0; r < p; r++) training.train_input[i][r] = input(i, r);
        training.case_status[i] = status[i];
        training.case_time_index[i] = time_index[i];
    }
    for (int t = 0; t < t_count; t++)
        training.time_values[t] = static_cast<float>(time_points[t]);
}

// Arrays of the other kind are null and are skipped.
void release_ph_training(TrainingStore &training, RiskSchedule &schedule) {
    const TrainRecord &r = training.train_record;
    free_matrix(training.train_input, r.cases);
    free_d3matrix(training.risk_output, r.cases, r.outputs + 1);
    free_dmatrix(training.grad_hidden_in, r.inputs + 1);
    training.train_input = nullptr;
    training.risk_output = nullptr;
    training.grad_hidden_in = nullptr;
    release_vect(training.case_status);
    release_vect(training.case_time_index);
    release_vect(training.time_values);
    release_vect(training.grad_direct);
    release_vect(training.grad_hidden_out);
    release_vect(training.risk_sum_by_time);
    release_schedule(schedule);
}

}  // namespace qx

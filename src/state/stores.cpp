// stores.cpp - the guards that keep calls outside the documented order safe, and the
// objectives' case arrays that go with a training store (src/api/release_training.cpp releases
// the store). A training store is usable only by the network family it was built for and while the network
// still has the sizes the store was built with.
#include <R.h>
#include "state.h"
#include "../frame/alloc.h"
#include "../frame/host.h"

namespace qx {

// Passing NET_NONE as the family accepts a network of whichever family is set, but one must still
// be set and have weights.
void require_network(const NetworkStore &network, int family) {
    if (network.net_family == NET_NONE || (family != NET_NONE && network.net_family != family) ||
        !network.weights)
        fatal_error("No model set");
}

void require_training(const NetworkStore &network, const TrainingStore &training, int family) {
    // The family is checked first because it decides below which sizes are compared.
    if (training.train_record.family != family) fatal_error("No training set loaded");
    const TrainRecord &r = training.train_record;
    bool same = r.inputs == network.input_count && r.outputs == network.output_count &&
                r.units == network.unit_count;
    // A TRAIN_PARAM store matches on its grid, with -1 standing for any distribution other than
    // DIST_HAZARD, so switching to or from the hazard distribution invalidates the store. Other
    // families compare the hidden count instead.
    if (family == TRAIN_PARAM)
        same = same && r.grid == (network.dist_type == DIST_HAZARD ? network.grid_size : -1);
    else same = same && r.hidden == network.hidden_count;
    if (!same) fatal_error("Training set does not match the network");
}

// A count of zero or less still requests one element.
double *case_array(long count) {
    return static_cast<double *>(counted_calloc(count > 0 ? count : 1, sizeof(double)));
}

// Grows only: a big enough buffer comes back with its old contents, while a larger count replaces
// it without copying them. Pointers taken from the slot earlier are then stale.
double *sized_case_array(double *&slot, int &held, long count) {
    if (slot && held >= count) return slot;
    release_vect(slot);
    slot = case_array(count);
    held = static_cast<int>(count);
    return slot;
}

// Needs train_input on the first call; later calls keep the existing copy.
void hold_case_inputs(const NetworkStore &network, const TrainingStore &training,
                      CaseArrays &arrays) {
    if (arrays.case_inputs) return;
    // The case count is rounded up to a multiple of 4, so N = 5 and n = 3 give 8 * 3 = 24 floats.
    const long N = training.train_count, n = network.input_count, count = (N + 3) / 4 * 4 * n;
    arrays.case_inputs = static_cast<float *>(counted_calloc(count > 0 ? count : 1, sizeof(float)));
    // Cases sit in groups of four, with the four values of one input side by side. With n = 3,
    // case 5, input 2 lands at 12 + 8 + 1 = 21.
    for (long i = 0; i < N; i++)
        for (long r = 0; r < n; r++)
            arrays.case_inputs[(i - i % 4) * n + 4 * r + i % 4] = training.train_input[i][r];
}

// Rebuilds the rows from case_inputs when they are gone, so one of the two must exist. The index
// must mirror the one in hold_case_inputs.
float **hold_training_rows(const NetworkStore &network, TrainingStore &training,
                           const CaseArrays &arrays) {
    if (training.train_input) return training.train_input;
    const long N = training.train_count, n = network.input_count;
    training.train_input = matrix(training.train_count, network.input_count);
    for (long i = 0; i < N; i++)
        for (long r = 0; r < n; r++)
            training.train_input[i][r] = arrays.case_inputs[(i - i % 4) * n + 4 * r + i % 4];
    return training.train_input;
}

void release_case_arrays(CaseArrays &arrays) {
    // Holds the addresses of the fields, so release_vect works on the members themselves. A double
    // array added to CaseArrays needs an entry here to be released with the rest.
    double **held[] = {&arrays.block_inputs,  &arrays.case_eta,      &arrays.case_rho,
                       &arrays.case_hidden,   &arrays.case_risk_sum, &arrays.case_residual,
                       &arrays.case_log_time, &arrays.case_target,   &arrays.layer_weights,
                       &arrays.layer_grad,    &arrays.slot_buffer,   &arrays.slot_hidden,
                       &arrays.unit_rule_grad,
                       &arrays.thread_scratch, &arrays.chunk_values,
                       &arrays.exit_direct,    &arrays.exit_sums};
    for (double **p : held) release_vect(*p);
    // Capacities drop to zero with their buffers, so sized_case_array allocates afresh for any
    // positive count.
    arrays.held_chunk_values = arrays.held_scratch = 0;
    arrays.held_exit_direct = arrays.held_exit_sums = 0;
    // Released separately because it is a float array and cannot join the table of double
    // pointers.
    release_vect(arrays.case_inputs);
}

}  // namespace qx

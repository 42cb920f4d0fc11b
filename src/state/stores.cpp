// stores.cpp - the guards that keep calls outside the documented order safe, the release of
// whichever training store is held, and the objectives' case arrays that go with it. A training store is usable only by the network family
// it was built for and while the network still has the sizes the store was built with.
#include <R.h>
#include "state.h"
#include "../frame/alloc.h"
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
    case TRAIN_PHT: release_ph_training(); break;
    default: break;
    }
    release_case_arrays();
    train_record.family = TRAIN_NONE;
}

double *case_array(long count) {
    return static_cast<double *>(R_chk_calloc(static_cast<size_t>(count > 0 ? count : 1),
                                              sizeof(double)));
}

void hold_case_inputs() {
    if (case_inputs) return;
    const long N = train_count, n = input_count, count = (N + 3) / 4 * 4 * n;
    case_inputs = static_cast<float *>(R_chk_calloc(static_cast<size_t>(count > 0 ? count : 1),
                                                    sizeof(float)));
    for (long i = 0; i < N; i++)
        for (long r = 0; r < n; r++) case_inputs[(i - i % 4) * n + 4 * r + i % 4] = train_input[i][r];
}

void release_case_arrays() {
    double **held[] = {&block_inputs,  &case_eta,      &case_rho,      &case_hidden,
                       &case_risk_sum, &case_residual, &case_log_time, &case_target,
                       &layer_weights, &layer_grad,    &slot_buffer,   &unit_rule_grad};
    for (double **p : held) release_vect(*p);
    release_vect(case_inputs);
    case_arrays_current = 0;
}

}  // namespace qx

// ph_training.cpp - set_phtrain, unset_phtrain, set_phttrain and unset_phttrain: the
// training stores of the proportional-hazards families (src/ph/training.cpp).
#include <R.h>
#include "quillex.h"
#include "../ph/ph.h"
#include "../ph/schedule.h"
#include "../frame/alloc.h"
#include "../state/instance.h"

using namespace qx;

/* set_phtrain: loads the training store of model kind 1 (proportional hazards).
 *   n[1]             in  number of cases N
 *   inputs[N*I]      in  column-major; cases in order of non-increasing time, latest first
 *                        (at tied times censored cases before events)
 *   status[N]        in  nonzero: the case's time is an event; zero: censored
 * Needs a network from set_phtnet ("No model set" otherwise); a training store already held,
 * of either family, is released first. Sets model_kind = 1; time_count and time_values are
 * left as they were. */
extern "C" void set_phtrain(int *n_in, float *inputs, int *status) {
    release_work();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    const int n = *n_in;
    require_network(network, NET_PH);
    release_training();
    open_store(network, training, TRAIN_PH, n, 0);
    training.train_input = matrix(n, network.input_count);
    training.case_status = ivect(n);
    copy_cases(network, training, n, inputs, status);
    hold_ph_work(network, training);
}

/* unset_phtrain: releases a kind-1 training store; does nothing when none is held (a store of
 * another family stays loaded). model_kind keeps its value. */
extern "C" void unset_phtrain(void) {
    release_work();
    if (core.training.train_record.family == TRAIN_PH) release_training();
}

/* set_phttrain: loads the training store of model kind 2 (time-varying proportional hazards).
 *   n[1]             in  number of cases N
 *   inputs[N*I]      in  column-major, cases ordered as for set_phtrain; the last column is
 *                        never read: every pass puts a time point there
 *   status[N]        in  nonzero: event; zero: censored
 *   time_count[1]    in  number of time points T
 *   time_index[N]    in  index of the last time point at which each case is at risk (an
 *                        event case: its event time), below T; negative: in no risk set
 *   time_points[T]   in  the time points, increasing
 * Needs a network from set_phtnet; a training store already held is released first.
 * Sets model_kind = 2. */
extern "C" void set_phttrain(int *n_in, float *inputs, int *status, int *times_in,
                             int *time_index, float *time_points) {
    release_work();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    const int n = *n_in, t_count = *times_in;
    require_network(network, NET_PH);
    release_training();
    open_ph_time_store(network, training, n, t_count);
    copy_cases(network, training, n, inputs, status);
    for (int i = 0; i < n; i++) training.case_time_index[i] = time_index[i];
    for (int t = 0; t < t_count; t++) training.time_values[t] = time_points[t];
}

/* unset_phttrain: releases a kind-2 training store; does nothing when none is held.
 * model_kind and time_count keep their values. */
extern "C" void unset_phttrain(void) {
    release_work();
    if (core.training.train_record.family == TRAIN_PHT) release_training();
}

// ph_drivers.cpp - the one-call fits phdoit (model kind 1) and phtdoit (model kind 2): load the
// training store, minimise the penalised negative log partial likelihood with dovm, then the
// cumulative baseline hazard at every case's time and, on request, the Hessian at the fitted
// weights. Relies on the training stores, the risk pass and the Hessian of this folder.
#include "quillex.h"
#include "../ph/ph.h"
#include "model.h"
#include "../state/instance.h"

namespace qx {

namespace {

// Breslow cumulative baseline hazard at each case's own time, from the unshifted outputs of
// the weights dovm left installed: hazard[j] = sum over event cases i >= j of 1 / S_i, where
// S_i is the sum of exp(eta_k) over the risk set of case i (kind 2: over k <= i still at risk
// at case i's time slot v_i, taken at that slot). Cases come latest first, so this is the sum
// over the events not later than case j. One forward sweep puts each event's term 1 / S_i at
// hazard[i]; a backward sweep turns those terms into the sums. A kind-2 case with a negative
// time index is in no risk set and adds no term.
void baseline_hazard(double *hazard) {
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    risk_pass(network, training, core.schedule, core.arrays, training.train_input, 0);
    const int N = training.train_count;
    stored_hazard_terms(network, training, hazard);
    for (int j = N - 2; j >= 0; j--) hazard[j] += hazard[j + 1];
}

// The fit on the loaded training store: dovm from params, then the flagged outputs.
void fit(int param_count, double *params, double *value, int max_iter, int trace,
         const int *mask, double *hazard, double *hessian, int want_hazard, int want_hessian) {
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    RiskSchedule &schedule = core.schedule;
    CaseArrays &arrays = core.arrays;
    CallSlots &slots = core.slots;
    if (want_hessian) require_hessian_layout(network);  // before the fit, not after it
    ModelCall call = {core, {}};
    dovm(model_objective(call), slots.vm, param_count, params, value, max_iter, trace, mask, 1e-4f);
    if (want_hazard) baseline_hazard(hazard);
    if (want_hessian) ph_hessian(network, training, schedule, arrays, slots, params, hessian);
}

}  // namespace

}  // namespace qx

using namespace qx;

/* phdoit: fits a proportional-hazards network (model kind 1) in one call. N cases, I inputs,
 * W weights of the network from set_phtnet.
 *   n[1]              in      number of cases N
 *   inputs[N*I]       in      column-major case inputs; cases latest time first, and at tied
 *                             times censored cases before events
 *   status[N]         in      nonzero marks an event, zero a censored case
 *   param_count[1]    in      number of parameters, equal to W
 *   params[W]         in/out  starting weights; the fitted weights
 *   value[1]          out     penalised negative log partial likelihood at the fit
 *   max_iter[1]       in      iteration limit of the minimiser
 *   trace[1]          in      nonzero prints the minimiser's progress lines
 *   mask[W]           in      nonzero marks a free weight, zero a fixed one
 *   hazard[N]         out     cumulative baseline hazard at each case's time (relative risks
 *                             exp of the raw outputs); written only when want_hazard[0] != 0
 *   hessian[W*W]      out     Hessian at the fitted weights in the layout of phtfunc2;
 *                             written only when want_hessian[0] != 0
 *   want_hazard[1], want_hessian[1]  in  flags
 * Needs a network from set_phtnet; any training store already held is released. Leaves the
 * kind-1 training store loaded for phtfunc, phtfunc2 and unset_phtrain. */
extern "C" void phdoit(int *n, float *inputs, int *status, int *param_count, double *params,
                       double *value, int *max_iter, int *trace, int *mask, double *hazard,
                       double *hessian, int *want_hazard, int *want_hessian) {
    release_work();
    NetworkStore &network = core.network;
    require_network(network, NET_PH);
    set_phtrain(n, inputs, status);
    fit(*param_count, params, value, *max_iter, *trace, mask, hazard, hessian, *want_hazard,
        *want_hessian);
}

/* phtdoit: fits a time-varying proportional-hazards network (model kind 2) in one call; the
 * last input of every case is replaced by each time point in turn.
 *   arguments 1-13    as phdoit; the host's values in the last input column are not read
 *   time_count[1]     in  number of time points T
 *   time_index[N]     in  index of the last time point at which each case is at risk (an
 *                         event case: its event time); a negative index puts the case in no
 *                         risk set
 *   time_points[T]    in  the time points, earliest first
 * The hazard of each event case is taken over its risk set at its own time point. Leaves
 * the kind-2 training store loaded for phtfunc, phtfunc2 and unset_phttrain. */
extern "C" void phtdoit(int *n, float *inputs, int *status, int *param_count, double *params,
                        double *value, int *max_iter, int *trace, int *mask, double *hazard,
                        double *hessian, int *want_hazard, int *want_hessian, int *time_count_in,
                        int *time_index, float *time_points) {
    release_work();
    NetworkStore &network = core.network;
    require_network(network, NET_PH);
    set_phttrain(n, inputs, status, time_count_in, time_index, time_points);
    fit(*param_count, params, value, *max_iter, *trace, mask, hazard, hessian, *want_hazard,
        *want_hessian);
}

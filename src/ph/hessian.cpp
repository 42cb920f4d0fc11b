// hessian.cpp - the exact Hessian of the penalised negative log partial likelihood of model
// kinds 1 and 2 (ph_hessian, read by the entry point phtfunc2 of src/api/ph_hessian.cpp), from the outer products of rows of
// hessian_rows.h: per case for kind 1 (case_hessian.cpp), per case and time slot for kind 2
// (slot_hessian.cpp). Relies on the network layout of this family (one logistic hidden layer,
// one linear output, optional direct connections).
#include "hessian_rows.h"
#include "ph.h"
#include "../frame/host.h"
#include "../net/net.h"
#include "../state/state.h"

namespace qx {

void require_hessian_layout(NetworkStore &network) {
    if (!one_layer_layout(network))
        fatal_error("The proportional-hazards Hessian needs one logistic hidden layer fed by the "
                    "bias and inputs 1..I in order, and a linear output fed by the bias, the "
                    "hidden units and optionally the inputs, in order");
}

// out[k W + m] = d2 F / d w_k d w_m for m >= k and -0.0 below, F = sum lambda_c w_c^2 - l at
// params. Installs params as the weights; for a model kind other than 1 or 2 it stops there.
void ph_hessian(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                CaseArrays &arrays, CallSlots &slots, const double *params, double *out) {
    for (int k = 0; k < network.weight_count; k++) network.weights[k] = params[k];
    if (network.model_kind != KIND_PH && network.model_kind != KIND_PH_TIME) return;
    require_hessian_layout(network);
    if (network.model_kind == KIND_PH) case_hessian(network, training, schedule, arrays, slots,
                                                    params, out);
    else slot_hessian(network, training, schedule, arrays, slots, params, out);
    flush_console();  // as the minimiser does after its trace lines
    release_ph_hessian_work(slots.ph_hess);
}

}  // namespace qx

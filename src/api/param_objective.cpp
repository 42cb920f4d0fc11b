// param_objective.cpp - tolkdfunc and tolkdovm: the parametric family's penalised objective
// with its gradient, and its fit by the BFGS minimiser.
#include "quillex.h"
#include "../param/param.h"
#include "../net/net.h"
#include "../frame/host.h"
#include "model.h"
#include "../state/instance.h"

using namespace qx;

/* tolkdfunc: objective and gradient of the parametric network in one pass over the cases.
 *   params[P]  in   weights, then dist_param for types 2-4 (P = W + 1), else P = W; with
 *                   event bounds attached (qx_param_bounds) their objective, P = W + strata
 *                   for types 2-4
 *   grad[P]    out  gradient
 *   value[1]   out  F(P)
 * Needs set_tolknet and set_tolktrain. */
extern "C" void tolkdfunc(double *params, double *grad, double *value) {
    release_work();
    NetworkStore &network = core.network;
    require_param_model(network, core.training);
    param_gradient(network, core.training, core.bounds, core.arrays, params, grad);
    *value = decay_penalty(network, params) + network.total_error;
}

/* tolkdovm: minimises F with the BFGS minimiser.
 *   n[1]         in      number of parameters P
 *   params[P]    in/out  start point; the point the minimiser returns
 *   value[1]     out     the minimiser's final objective value
 *   max_iter[1]  in      iteration limit
 *   trace[1]     in      nonzero prints progress lines
 *   mask[P]      in      nonzero marks a free parameter
 * The absolute stopping level is 1e-4 for distribution type 0 and -1e20 (none) otherwise. */
extern "C" void tolkdovm(int *n, double *params, double *value, int *max_iter, int *trace,
                         int *mask) {
    release_work();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    CallSlots &slots = core.slots;
    require_param_model(network, training);
    ModelCall call = {core, {}};
    dovm(model_objective(call), slots.vm, *n, params, value, *max_iter, *trace, mask,
         model_stop_level(core));
}

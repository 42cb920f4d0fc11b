// dispatch.cpp - the objective of the loaded model, selected by model_kind: the parametric
// family (kind 0) or the partial likelihood (kinds 1 and 2), and the entry point phtfunc.
#include "quillex.h"
#include "model.h"
#include "../frame/host.h"
#include "../state/instance.h"
#include "../param/param.h"
#include "../ph/ph.h"
#include "../net/net.h"

namespace qx {

// A held network of the other family means its own training store was never loaded
// (model_kind changes only with a training store or set_tolknet).
void require_model(const Core &core) {
    const NetworkStore &network = core.network;
    require_network(network, NET_NONE);
    const int net = network.model_kind == KIND_PARAM ? NET_PARAM : NET_PH;
    if (network.net_family != net) fatal_error("No training set loaded");
    require_training(network, core.training,
                     network.model_kind == KIND_PARAM ? TRAIN_PARAM
                     : network.model_kind == KIND_PH  ? TRAIN_PH
                                                      : TRAIN_PHT);
}

double model_value(ModelCall &call, const double *params) {
    Core &core = call.core;
    if (core.network.model_kind == KIND_PARAM)
        return param_value(core.network, core.training, core.bounds, core.arrays, params);
    return ph_value(core.network, core.training, core.schedule, core.arrays, params, call.pass);
}

// Each branch installs params as the weights itself (the proportional-hazards branch first
// compares them with the weights of the call's value pass).
void model_gradient(ModelCall &call, const double *params, double *g) {
    Core &core = call.core;
    if (core.network.model_kind == KIND_PARAM)
        param_gradient(core.network, core.training, core.bounds, core.arrays, params, g);
    else ph_gradient(core.network, core.training, core.schedule, core.arrays, params, g, call.pass);
}

double model_value_gradient(ModelCall &call, const double *params, double *g) {
    Core &core = call.core;
    if (core.network.model_kind == KIND_PARAM) {
        param_gradient(core.network, core.training, core.bounds, core.arrays, params, g);
        return decay_penalty(core.network, params) + core.network.total_error;
    }
    const double value = ph_value(core.network, core.training, core.schedule, core.arrays, params,
                                  call.pass);
    ph_gradient(core.network, core.training, core.schedule, core.arrays, params, g, call.pass);
    return value;
}

Objective model_objective(ModelCall &call) {
    return {&call,
            [](void *c, const double *p) { return model_value(*static_cast<ModelCall *>(c), p); },
            [](void *c, const double *p, double *g) {
                model_gradient(*static_cast<ModelCall *>(c), p, g);
            },
            [](void *c, const double *p, double *g) {
                return model_value_gradient(*static_cast<ModelCall *>(c), p, g);
            }};
}

float model_stop_level(const Core &core) {
    const NetworkStore &network = core.network;
    return network.model_kind == KIND_PARAM && network.dist_type > DIST_NONE ? -1e20f : 1e-4f;
}

int model_param_count(Core &core) {
    if (core.network.model_kind != KIND_PARAM) return core.network.weight_count;
    return core.network.weight_count + param_theta_count(core.network, core.bounds);
}

}  // namespace qx

using namespace qx;

/* phtfunc: value and gradient of the loaded model's penalised objective.
 *   params[P]  in   weights (and dist_param last for kind 0, types 2-4)
 *   grad[P]    out  gradient, same layout
 *   value[1]   out  objective; computed before the gradient
 * Needs the network and the training store of the model kind; stops with a clear message
 * otherwise. */
extern "C" void phtfunc(double *params, double *grad, double *value) {
    release_work();
    require_model(core);
    ModelCall call = {core, {}};
    *value = model_value(call, params);
    model_gradient(call, params, grad);
}

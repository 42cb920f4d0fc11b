// dispatch.cpp - the objective of the loaded model, selected by model_kind: the parametric
// family (kind 0) or the partial likelihood (kinds 1 and 2), and the entry point phtfunc.
#include "quillex.h"
#include "optim.h"
#include "../state/state.h"
#include "../param/param.h"
#include "../ph/ph.h"

namespace qx {

void require_model() {
    switch (model_kind) {
    case 0:
        require_network(NET_PARAM);
        require_training(TRAIN_PARAM);
        break;
    case 1:
        require_network(NET_PH);
        require_training(TRAIN_PH);
        break;
    default:
        require_network(NET_PH);
        require_training(TRAIN_PHT);
        break;
    }
}

double model_value(const double *params) {
    if (model_kind == 0) return param_value(params);
    return ph_value(params);
}

void model_gradient(const double *params, double *g) {
    for (int c = 0; c < weight_count; c++) weights[c] = params[c];
    if (model_kind == 0) param_gradient(params, g);
    else ph_gradient(params, g);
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
    require_model();
    *value = model_value(params);
    model_gradient(params, grad);
}

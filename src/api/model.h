// model.h - the objective of the loaded model, selected by its model kind: the parametric
// family or the partial likelihood, on the context the entry points hold (src/api/dispatch.cpp).
#ifndef QX_API_MODEL_H
#define QX_API_MODEL_H

#include "../optim/optim.h"
#include "../ph/ph.h"

namespace qx {

// The loaded model for one call of an entry point: the context, and the value pass of the
// partial likelihood that a gradient at the same parameters within the call reuses.
struct ModelCall {
    Core &core;
    ValuePass pass;
};
// Penalised objective of the loaded model at params (weights, then dist_param for kind 0
// with distribution types 2-4); installs params as the network's weights.
double model_value(ModelCall &call, const double *params);
// Its gradient, written to g (same layout).
void model_gradient(ModelCall &call, const double *params, double *g);
// Value and gradient together at the cost of one pass where the family has one (kind 0: the
// gradient pass leaves the data term in total_error; kinds 1 and 2 reuse the value's pass).
double model_value_gradient(ModelCall &call, const double *params, double *g);
// The three above as the minimisers' objective over the call.
Objective model_objective(ModelCall &call);
// The length of the parameter vector of the loaded model.
int model_param_count(Core &core);
// Stops with a clear message unless the network and training store that model_kind needs
// are held and match.
void require_model(const Core &core);
// The absolute stopping level of dovm for the loaded model, as the .C fits use it: 1e-4 for
// the proportional-hazards kinds and distribution type 0, none (-1e20) for the event-time
// distributions, whose objective can be negative.
float model_stop_level(const Core &core);

}  // namespace qx

#endif

// hazard_gradient.h - the gradients of the baseline-hazard increments of a kind-1 store with a
// schedule, and their variance terms (hazard_gradient.cpp).
#ifndef QX_PH_HAZARD_GRADIENT_H
#define QX_PH_HAZARD_GRADIENT_H

#include "hessian_rows.h"

namespace qx {

// The walk over the schedule's groups into v[g] and the G x W column-major matrix grad.
void hazard_gradient(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                     CaseArrays &arrays, const Layout &f, double *v, double *grad,
                     double *running, double *tied,
                     double *u, double *z);

}  // namespace qx

#endif

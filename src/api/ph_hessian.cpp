// ph_hessian.cpp - phtfunc2: the Hessian of the proportional-hazards objective of the loaded
// store (src/ph/hessian.cpp).
#include "quillex.h"
#include "../ph/hessian_rows.h"
#include "../ph/ph.h"
#include "../frame/host.h"
#include "model.h"
#include "../state/instance.h"

using namespace qx;

/* phtfunc2: exact Hessian of the loaded proportional-hazards objective (penalised negative log
 * partial likelihood).
 *   params[W]     in   weights, W = weight_count
 *   hessian[W*W]  out  entry (m, k) of the column-major W x W matrix, at k*W + m, holds
 *                      d2 F / d w_k d w_m for m >= k; the entries with m < k are -0.0.
 *                      Untouched for a parametric model (only its weights become params).
 * Needs a network from set_phtnet in the one-hidden-layer layout and a training store from
 * set_phtrain or set_phttrain, or a parametric model; stops with a clear message otherwise.
 * Kind 2 leaves each training row's last input at the time point of the case's own time
 * index. */
extern "C" void phtfunc2(double *params, double *hessian) {
    release_work();
    require_model(core);
    ph_hessian(core.network, core.training, core.schedule, core.arrays, core.slots, params,
               hessian);
}

// bounds.cpp - the release of the event bounds of a parametric store (state.h, EventBounds),
// which the store's release calls; qx_param_bounds (src/api/param_bounds.cpp) attaches them.
#include <cmath>
#include <R.h>
#include <Rinternals.h>
#include "param.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../state/state.h"

namespace qx {

void release_event_bounds(EventBounds &bounds) {
    release_vect(bounds.kind);
    release_vect(bounds.stratum);
    release_vect(bounds.lo);
    release_vect(bounds.gap);
    release_vect(bounds.theta);
    release_vect(bounds.theta_grad);
    bounds.held = 0;
    bounds.cases = bounds.strata = 0;
}

}  // namespace qx

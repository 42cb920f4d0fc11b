// param_blocked.cpp - the registered routine by which the R interface sends event-time
// networks of the one-hidden-layer layout to the blocked, threaded path of
// src/param/blocked_network.cpp; the entry points alone keep the per-case path.
#include <Rinternals.h>
#include "../frame/host.h"
#include "routines.h"
#include "../state/state.h"

using namespace qx;

/* qx_param_blocked: whether the parametric objective takes the blocked path where it applies.
 *   on  logical 1  TRUE or FALSE
 * Returns the previous setting. */
extern "C" SEXP qx_param_blocked(SEXP on) {
    if (TYPEOF(on) != LGLSXP || Rf_length(on) != 1 || LOGICAL(on)[0] == NA_LOGICAL)
        fatal_error("qx_param_blocked: give TRUE or FALSE");
    const int previous = settings.param_blocked;
    settings.param_blocked = LOGICAL(on)[0];
    return Rf_ScalarLogical(previous);
}

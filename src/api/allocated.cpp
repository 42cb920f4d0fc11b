// allocated.cpp - qx_allocated: the bytes requested from R's allocator since the count was
// last reset, the measure the R side's memory estimate meets.
#include <R.h>
#include <Rinternals.h>
#include "../frame/alloc.h"
#include "routines.h"
#include "../frame/host.h"
#include "../state/instance.h"

using namespace qx;

/* qx_allocated: the bytes the core has requested from R's allocator since the last reset.
 *   reset    logical 1  TRUE starts the count again from 0 after reading it
 * Returns a double. */
extern "C" SEXP qx_allocated(SEXP reset) {
    if (TYPEOF(reset) != LGLSXP || Rf_length(reset) != 1 || LOGICAL(reset)[0] == NA_LOGICAL)
        qx::fatal_error("qx_allocated: reset must be TRUE or FALSE");
    const double bytes = qx::settings.requested;
    if (LOGICAL(reset)[0]) qx::settings.requested = 0.0;
    return Rf_ScalarReal(bytes);
}

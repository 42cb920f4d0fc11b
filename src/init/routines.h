// routines.h - the .Call routines of the R interface (C linkage, SEXP in and out), and the
// list QX_CALL_ROUTINES that register.cpp turns into their registration with argument counts.
// A routine's own file documents its arguments.
#ifndef QX_INIT_ROUTINES_H
#define QX_INIT_ROUTINES_H

#include <Rinternals.h>

extern "C" {
SEXP qx_minimise(SEXP params, SEXP mask, SEXP maxit, SEXP trace, SEXP memory, SEXP reltol,
                 SEXP gradtol);
}

#define QX_CALL_ROUTINES \
    QX_CALL(qx_minimise, 7),

#endif

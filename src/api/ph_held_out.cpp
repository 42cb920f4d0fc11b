// ph_held_out.cpp - qx_ph_held_out_loglik: the log partial likelihood of a subset of cases
// at fixed linear predictors over risk sets sorted once (src/ph/held_out_loglik.cpp), for the
// R interface's cross-validation (R/tune-risk-sets.R).
#include <R.h>
#include <Rinternals.h>
#include "../ph/held_out_loglik.h"
#include "../frame/host.h"
#include "routines.h"

using namespace qx;

/* qx_ph_held_out_loglik
 *   eta           double N     linear predictors, in the data's rows
 *   keep          logical N    the rows whose partial likelihood is formed (no NA)
 *   order         integer N    the rows sorted by stratum, then time (1-based)
 *   first, last   integer G    first and last sorted position of each tie group (1-based),
 *                              the groups in sorted order, covering 1..N
 *   stratum_last  integer G    last sorted position of each group's stratum
 *   event         logical N    event indicators, in sorted order
 *   weight        double N     case weights, in sorted order
 *   ties          integer 1    0 Breslow, 1 Efron
 * Returns the log partial likelihood (a double). */
extern "C" SEXP qx_ph_held_out_loglik(SEXP eta, SEXP keep, SEXP order, SEXP first, SEXP last,
                                      SEXP stratum_last, SEXP event, SEXP weight, SEXP ties) {
    const int n = Rf_length(eta), G = Rf_length(first);
    bool ok = TYPEOF(eta) == REALSXP && TYPEOF(keep) == LGLSXP && Rf_length(keep) == n &&
              TYPEOF(order) == INTSXP && Rf_length(order) == n && TYPEOF(first) == INTSXP &&
              TYPEOF(last) == INTSXP && Rf_length(last) == G &&
              TYPEOF(stratum_last) == INTSXP && Rf_length(stratum_last) == G &&
              TYPEOF(event) == LGLSXP && Rf_length(event) == n && TYPEOF(weight) == REALSXP &&
              Rf_length(weight) == n && TYPEOF(ties) == INTSXP && Rf_length(ties) == 1 &&
              n > 0 && G > 0;
    const char *mismatch =
        "qx_ph_held_out_loglik: the linear predictors, rows and tie groups do not match";
    if (!ok) fatal_error(mismatch);
    int *rows = reinterpret_cast<int *>(R_alloc(n, sizeof(int)));
    int *from = reinterpret_cast<int *>(R_alloc(3 * static_cast<size_t>(G), sizeof(int)));
    int *to = from + G, *stratum_to = to + G;
    for (int k = 0; ok && k < n; k++) {
        rows[k] = INTEGER(order)[k] - 1;
        ok = rows[k] >= 0 && rows[k] < n && LOGICAL(keep)[k] != NA_LOGICAL;
    }
    for (int g = 0; ok && g < G; g++) {
        from[g] = INTEGER(first)[g] - 1;
        to[g] = INTEGER(last)[g] - 1;
        stratum_to[g] = INTEGER(stratum_last)[g] - 1;
        ok = from[g] == (g ? to[g - 1] + 1 : 0) && to[g] >= from[g] &&
             stratum_to[g] >= to[g] && stratum_to[g] < n;
    }
    if (!ok || to[G - 1] != n - 1) fatal_error(mismatch);
    const SortedRiskSets rs{n, G, rows, from, to, stratum_to, LOGICAL(event), REAL(weight)};
    return Rf_ScalarReal(held_out_loglik(rs, REAL(eta), LOGICAL(keep), INTEGER(ties)[0] != 0));
}

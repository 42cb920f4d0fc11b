// ph_held_out.cpp - the held-out scores of the R interface's cross-validation (R/tune.R,
// R/tune-risk-sets.R): qx_ph_held_out_loglik, the log partial likelihood of a subset of cases
// at fixed linear predictors over risk sets sorted once (src/ph/held_out_loglik.cpp), and
// qx_ph_held_out_concordance, Harrell's C (src/ph/held_out_concordance.cpp).
#include <R.h>
#include <Rinternals.h>
#include "../ph/held_out_concordance.h"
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

/* qx_ph_held_out_concordance: Harrell's C, (concordant + tied / 2) / (concordant + discordant
 * + tied), over the comparable pairs of right-censored cases (held_out_concordance.h).
 *   order    integer N  the rows sorted by stratum, then time, latest first (1-based)
 *   time     double N, event integer N (0/1), stratum integer N: in the data's rows
 *   rank     integer N  the rank of each row's score among the distinct scores, 1..ranks
 *   ranks    integer 1
 * Returns C, or NA when no pair is comparable. */
extern "C" SEXP qx_ph_held_out_concordance(SEXP order, SEXP time, SEXP event, SEXP stratum,
                                           SEXP rank, SEXP ranks) {
    const int n = Rf_length(order);
    bool ok = TYPEOF(order) == INTSXP && TYPEOF(time) == REALSXP && Rf_length(time) == n &&
              TYPEOF(event) == INTSXP && Rf_length(event) == n && TYPEOF(stratum) == INTSXP &&
              Rf_length(stratum) == n && TYPEOF(rank) == INTSXP && Rf_length(rank) == n &&
              TYPEOF(ranks) == INTSXP && Rf_length(ranks) == 1 && INTEGER(ranks)[0] >= 0;
    const char *mismatch = "qx_ph_held_out_concordance: the rows, times and ranks do not match";
    if (!ok) fatal_error(mismatch);
    const int m = INTEGER(ranks)[0];
    int *rows = reinterpret_cast<int *>(R_alloc(n > 0 ? n : 1, sizeof(int)));
    for (int k = 0; ok && k < n; k++) {
        rows[k] = INTEGER(order)[k] - 1;
        ok = rows[k] >= 0 && rows[k] < n && INTEGER(rank)[k] >= 1 && INTEGER(rank)[k] <= m;
    }
    if (!ok) fatal_error(mismatch);
    double *tree = reinterpret_cast<double *>(R_alloc(static_cast<size_t>(m) + 1, sizeof(double)));
    const PairCounts c = held_out_pairs(n, rows, REAL(time), INTEGER(event), INTEGER(stratum),
                                        INTEGER(rank), m, tree);
    const double pairs = c.concordant + c.discordant + c.tied_score;
    return Rf_ScalarReal(pairs > 0.0 ? (c.concordant + c.tied_score / 2.0) / pairs : NA_REAL);
}

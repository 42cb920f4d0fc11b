// schedule.cpp - the risk-set schedule of a proportional-hazards store: the routine that
// attaches it (qx_ph_schedule), its release, and the closed terms of a tie group.
#include <cmath>
#include <R.h>
#include <Rinternals.h>
#include "schedule.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../init/routines.h"

namespace qx {

void release_schedule() {
    RiskSchedule &rs = schedule;
    release_vect(rs.group_start);
    release_vect(rs.opens_stratum);
    release_vect(rs.weight);
    release_vect(rs.offset);
    release_vect(rs.group_a);
    release_vect(rs.group_b);
    rs.held = 0;
    rs.cases = rs.groups = 0;
    case_arrays_current = 0;
}

TieTerms tie_terms(int ties, double S, double D, double wD, int d) {
    if (ties == TIES_BRESLOW || d == 1) {
        const double s = S + 1e-30;
        return {wD * std::log(s), wD / s, 0.0};
    }
    // the logarithm of a product of the S_j, closed while the product is far inside the
    // double range (each factor lies in [1e-30, S])
    double logs = 0.0, product = 1.0, a = 0.0, b = 0.0;
    for (int j = 0; j < d; j++) {
        const double f = static_cast<double>(j) / d, s = S - f * D + 1e-30;
        a += 1.0 / s;
        b += f / s;
        product *= s;
        if (product >= 1e-150 && product <= 1e150) continue;
        logs += std::log(product);
        product = 1.0;
    }
    const double mean = wD / d;
    return {mean * (logs + std::log(product)), mean * a, mean * b};
}

}  // namespace qx

using namespace qx;

/* qx_ph_schedule: attaches a risk-set schedule to the loaded proportional-hazards store
 * (kind 1 or 2), replacing one already attached; the store's release drops it.
 *   group_start    integer G+1  first position of each tie group, then N; increasing from 0
 *   opens_stratum  integer G    nonzero where a group starts a new stratum (group 0 must)
 *   weight         double N     case weights, finite and non-negative
 *   offset         double N     offsets added to the network's output, finite
 *   ties           integer 1    0 Breslow, 1 Efron
 * Positions follow the store's rows. Returns NULL. Stops with a message when no such store is
 * loaded or the schedule does not describe its N cases. */
extern "C" SEXP qx_ph_schedule(SEXP group_start, SEXP opens_stratum, SEXP weight, SEXP offset,
                               SEXP ties) {
    release_work();
    if (train_record.family != TRAIN_PH && train_record.family != TRAIN_PHT)
        fatal_error("No proportional-hazards training set loaded");
    const int N = train_count, G = Rf_length(group_start) - 1;
    if (TYPEOF(group_start) != INTSXP || TYPEOF(opens_stratum) != INTSXP ||
        TYPEOF(weight) != REALSXP || TYPEOF(offset) != REALSXP || TYPEOF(ties) != INTSXP ||
        G < 1 || Rf_length(opens_stratum) != G || Rf_length(weight) != N ||
        Rf_length(offset) != N || Rf_length(ties) != 1)
        fatal_error("The risk-set schedule does not match the training set");
    const int *start = INTEGER(group_start), *opens = INTEGER(opens_stratum);
    bool ordered = start[0] == 0 && start[G] == N && opens[0] != 0;
    for (int g = 0; g < G && ordered; g++) ordered = start[g] < start[g + 1];
    const double *w = REAL(weight), *off = REAL(offset);
    for (int k = 0; k < N && ordered; k++)
        ordered = R_FINITE(w[k]) && w[k] >= 0.0 && R_FINITE(off[k]);
    if (!ordered) fatal_error("The risk-set schedule does not match the training set");
    release_schedule();
    RiskSchedule &rs = schedule;
    rs.cases = N;
    rs.groups = G;
    rs.ties = INTEGER(ties)[0] == TIES_BRESLOW ? TIES_BRESLOW : TIES_EFRON;
    rs.group_start = ivect(G + 1);
    rs.opens_stratum = ivect(G);
    rs.weight = vect(N);
    rs.offset = vect(N);
    rs.group_a = vect(G);
    rs.group_b = vect(G);
    for (int g = 0; g <= G; g++) rs.group_start[g] = start[g];
    for (int g = 0; g < G; g++) rs.opens_stratum[g] = opens[g] != 0;
    for (int k = 0; k < N; k++) {
        rs.weight[k] = w[k];
        rs.offset[k] = off[k];
    }
    rs.held = 1;
    return R_NilValue;
}

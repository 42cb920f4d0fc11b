// ph_schedule.cpp - qx_ph_schedule: attaches the risk-set schedule (tie groups, strata,
// weights, offsets, exits) to the loaded proportional-hazards store (src/ph/schedule.cpp).
#include <cmath>
#include <R.h>
#include <Rinternals.h>
#include "../ph/schedule.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "routines.h"
#include "../state/instance.h"

using namespace qx;

/* qx_ph_schedule: attaches a risk-set schedule to the loaded proportional-hazards store
 * (kind 1 or 2), replacing one already attached; the store's release drops it.
 *   group_start    integer G+1  first position of each tie group, then N; increasing from 0
 *   opens_stratum  integer G    nonzero where a group starts a new stratum (group 0 must)
 *   weight         double N     case weights, finite and non-negative
 *   offset         double N     offsets added to the network's output, finite
 *   ties           integer 1    0 Breslow, 1 Efron
 *   exit_start     integer G+1  exits of group g at exit_start[g]..exit_start[g+1]-1 of
 *                               exit_case; from 0, non-decreasing, exit_start[G] = E
 *   exit_case      integer E    positions of the cases leaving the risk set before each
 *                               group, each listed once, after the group it joins in and
 *                               within its stratum
 * Positions follow the store's rows. Returns NULL. Stops with a message when no such store is
 * loaded or the schedule does not describe its N cases. */
extern "C" SEXP qx_ph_schedule(SEXP group_start, SEXP opens_stratum, SEXP weight, SEXP offset,
                               SEXP ties, SEXP exit_start, SEXP exit_case) {
    release_work();
    TrainingStore &training = core.training;
    RiskSchedule &schedule = core.schedule;
    if (training.train_record.family != TRAIN_PH && training.train_record.family != TRAIN_PHT)
        fatal_error("No proportional-hazards training set loaded");
    const int N = training.train_count, G = Rf_length(group_start) - 1;
    if (TYPEOF(group_start) != INTSXP || TYPEOF(opens_stratum) != INTSXP ||
        TYPEOF(weight) != REALSXP || TYPEOF(offset) != REALSXP || TYPEOF(ties) != INTSXP ||
        G < 1 || Rf_length(opens_stratum) != G || Rf_length(weight) != N ||
        Rf_length(offset) != N || Rf_length(ties) != 1 || TYPEOF(exit_start) != INTSXP ||
        TYPEOF(exit_case) != INTSXP || Rf_length(exit_start) != G + 1)
        fatal_error("The risk-set schedule does not match the training set");
    if (INTEGER(ties)[0] != TIES_BRESLOW && INTEGER(ties)[0] != TIES_EFRON)
        fatal_error("qx_ph_schedule: ties must be 0 (Breslow) or 1 (Efron)");
    const int *start = INTEGER(group_start), *opens = INTEGER(opens_stratum);
    bool ordered = start[0] == 0 && start[G] == N && opens[0] != 0;
    for (int g = 0; g < G && ordered; g++) ordered = start[g] < start[g + 1];
    // kind 2: the cases of a tie group share their time point
    for (int g = 0; g < G && ordered && training.train_record.family == TRAIN_PHT; g++)
        for (int k = start[g] + 1; k < start[g + 1] && ordered; k++)
            ordered = training.case_time_index[k] == training.case_time_index[start[g]];
    const double *w = REAL(weight), *off = REAL(offset);
    for (int k = 0; k < N && ordered; k++)
        ordered = R_FINITE(w[k]) && w[k] >= 0.0 && R_FINITE(off[k]);
    const int E = Rf_length(exit_case), *exits = INTEGER(exit_start), *leaving = INTEGER(exit_case);
    ordered = ordered && exits[0] == 0 && exits[G] == E;
    if (ordered) {
        // a case leaves after the group it joins in, within its stratum: the stratum number
        // of every position (transient memory of the call)
        int *stratum_at = reinterpret_cast<int *>(R_alloc(N > 0 ? N : 1, sizeof(int)));
        for (int g = 0, s = -1; g < G; g++) {
            s += opens[g] != 0;
            for (int k = start[g]; k < start[g + 1]; k++) stratum_at[k] = s;
        }
        char *seen = R_alloc(N > 0 ? N : 1, 1);
        for (int k = 0; k < N; k++) seen[k] = 0;
        for (int g = 0; g < G && ordered; g++) {
            ordered = exits[g] <= exits[g + 1];
            for (int e = exits[g]; e < exits[g + 1] && ordered; e++) {
                const int k = leaving[e];
                ordered = k >= 0 && k < start[g] && !seen[k] &&
                          stratum_at[k] == stratum_at[start[g]];
                if (ordered) seen[k] = 1;
            }
        }
    }
    if (!ordered) fatal_error("The risk-set schedule does not match the training set");
    release_schedule(schedule);
    RiskSchedule &rs = schedule;
    rs.cases = N;
    rs.groups = G;
    rs.ties = INTEGER(ties)[0];
    rs.group_start = ivect(G + 1);
    rs.opens_stratum = ivect(G);
    rs.weight = vect(N);
    rs.offset = vect(N);
    rs.group_a = vect(G);
    rs.group_b = vect(G);
    rs.group_shift = vect(G);
    rs.exit_start = ivect(G + 1);
    rs.exit_case = ivect(E);
    for (int g = 0; g <= G; g++) rs.exit_start[g] = exits[g];
    for (int e = 0; e < E; e++) rs.exit_case[e] = leaving[e];
    for (int g = 0; g <= G; g++) rs.group_start[g] = start[g];
    for (int g = 0; g < G; g++) rs.opens_stratum[g] = opens[g] != 0;
    rs.case_group = ivect(N);
    rs.exit_group = ivect(N);
    for (int g = 0; g < G; g++)
        for (int k = start[g]; k < start[g + 1]; k++) {
            rs.case_group[k] = g;
            rs.exit_group[k] = G;
        }
    for (int g = 0; g < G; g++)
        for (int e = exits[g]; e < exits[g + 1]; e++) rs.exit_group[leaving[e]] = g;
    for (int k = 0; k < N; k++) {
        rs.weight[k] = w[k];
        rs.offset[k] = off[k];
    }
    rs.held = 1;
    return R_NilValue;
}

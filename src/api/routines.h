// routines.h - the .Call routines of the R interface (C linkage, SEXP in and out), and the
// list QX_CALL_ROUTINES that register.cpp turns into their registration with argument counts.
// A routine's own file documents its arguments.
#ifndef QX_INIT_ROUTINES_H
#define QX_INIT_ROUTINES_H

#include <Rinternals.h>

extern "C" {
// Every argument is checked before the schedule already attached is released, so a rejected call
// leaves that one in place. The store must be loaded first, because its case count and time
// indices are what the arguments are checked against. With group_start 0, 2, 5 the store must hold
// 5 cases: positions 0 and 1 form group 0, positions 2 to 4 form group 1.
SEXP qx_ph_schedule(SEXP group_start, SEXP opens_stratum, SEXP weight, SEXP offset, SEXP ties,
                    SEXP exit_start, SEXP exit_case);
SEXP qx_ph_hazard(SEXP params);
SEXP qx_ph_hazard_gradient(SEXP params);
SEXP qx_ph_load(SEXP x, SEXP center, SEXP scale, SEXP order, SEXP status, SEXP times,
                SEXP index);
SEXP qx_ph_outputs(SEXP params, SEXP order);
SEXP qx_design_rank(SEXP x, SEXP center, SEXP scale, SEXP keep, SEXP tol);
SEXP qx_centred_cross(SEXP x, SEXP y);
// A row missing both its status and its last time is not counted as unread; with three columns the
// infinity test covers both time columns.
SEXP qx_surv_checks(SEXP y);
// Runs chain through neighbouring gaps: with tol 0.1, times 1, 1.08 and 1.16 all become 1,
// although the outer two differ by more than tol. The result can be y itself, so a caller must not
// write into it as if it were a fresh copy.
SEXP qx_timefix_surv(SEXP y, SEXP tol);
SEXP qx_column_squares(SEXP x, SEXP center, SEXP weights);
SEXP qx_column_means(SEXP x);
SEXP qx_single_values(SEXP x);
SEXP qx_set_threads(SEXP threads);
// .Call needs a SEXP back even from a routine without arguments.
SEXP qx_unload(void);
SEXP qx_allocated(SEXP reset);
SEXP qx_kernel_builds(void);
SEXP qx_kernel_map(SEXP x, SEXP fun, SEXP build);
SEXP qx_kernel_build(SEXP build);
SEXP qx_minimise(SEXP params, SEXP mask, SEXP maxit, SEXP trace, SEXP memory, SEXP reltol,
                 SEXP gradtol);
SEXP qx_vm_minimise(SEXP params, SEXP mask, SEXP maxit, SEXP trace);
SEXP qx_decay_penalty(SEXP params);
SEXP qx_param_bounds(SEXP kind, SEXP lo, SEXP gap, SEXP stratum, SEXP strata);
// .Call passes arguments by position, and ties follows the exit arrays here but precedes them in
// qx_ph_schedule.
SEXP qx_ms_objective(SEXP params, SEXP layout, SEXP decay, SEXP z, SEXP row, SEXP out,
                     SEXP status, SEXP weight, SEXP offset, SEXP group_start,
                     SEXP opens_stratum, SEXP exit_start, SEXP exit_case, SEXP ties,
                     SEXP hessian);
SEXP qx_param_blocked(SEXP on);
SEXP qx_param_load(SEXP inputs, SEXP targets, SEXP weights, SEXP times);
SEXP qx_param_store_outputs(SEXP params);
SEXP qx_param_store_sums(SEXP params);
SEXP qx_normal_log_tails(SEXP z);
// center and scale come before targets, which shifts the later positions relative to
// qx_param_load.
SEXP qx_param_load_scaled(SEXP inputs, SEXP center, SEXP scale, SEXP targets, SEXP weights,
                          SEXP times);
SEXP qx_ph_held_out_loglik(SEXP eta, SEXP keep, SEXP order, SEXP first, SEXP last,
                           SEXP stratum_last, SEXP event, SEXP weight, SEXP ties);
SEXP qx_ph_held_out_concordance(SEXP order, SEXP time, SEXP event, SEXP stratum, SEXP rank,
                                SEXP ranks);
}

// QX_CALL must be defined where this list is expanded. Each number has to equal the parameter
// count of the declaration above, so a changed signature needs a change here too. The last entry
// keeps its comma, so further initialisers can follow directly.
#define QX_CALL_ROUTINES                                                                      \
    QX_CALL(qx_ph_schedule, 7), QX_CALL(qx_ph_hazard, 1), QX_CALL(qx_ph_hazard_gradient, 1),  \
    QX_CALL(qx_set_threads, 1), QX_CALL(qx_kernel_builds, 0), QX_CALL(qx_kernel_map, 3),      \
    QX_CALL(qx_kernel_build, 1),                                                              \
    QX_CALL(qx_minimise, 7), QX_CALL(qx_ph_load, 7), QX_CALL(qx_ph_outputs, 2),               \
    QX_CALL(qx_design_rank, 5), QX_CALL(qx_vm_minimise, 4), QX_CALL(qx_decay_penalty, 1),     \
    QX_CALL(qx_param_bounds, 5), QX_CALL(qx_unload, 0), QX_CALL(qx_allocated, 1),            \
    QX_CALL(qx_ms_objective, 15), QX_CALL(qx_param_blocked, 1), QX_CALL(qx_param_load, 4),    \
    QX_CALL(qx_param_store_outputs, 1), QX_CALL(qx_param_store_sums, 1),      \
    QX_CALL(qx_param_load_scaled, 6), QX_CALL(qx_normal_log_tails, 1),                       \
    QX_CALL(qx_ph_held_out_loglik, 9), QX_CALL(qx_ph_held_out_concordance, 6),                \
    QX_CALL(qx_centred_cross, 2), QX_CALL(qx_surv_checks, 1), QX_CALL(qx_timefix_surv, 2),   \
    QX_CALL(qx_column_squares, 3), QX_CALL(qx_column_means, 1), QX_CALL(qx_single_values, 1),

#endif

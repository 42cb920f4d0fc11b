// param_bounds.cpp - qx_param_bounds: attaches the event bounds (exact, right-, left- or
// interval-censored, strata of theta) to the loaded parametric store; qx_normal_log_tails:
// the normal's log tails of the bounded terms, through which the tests hold them against R's.
#include <cmath>
#include <R.h>
#include <Rinternals.h>
#include "../param/param.h"
#include "../param/normal_tails.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "routines.h"
#include "../state/instance.h"

using namespace qx;

/* qx_param_bounds: attaches event bounds to the loaded parametric store, replacing any
 * attached; the store's release drops them. From then on the objective (tolkdfunc,
 * tolkdovm, qx_minimise) and tolknnHessian are those of the bounds, with parameters the W
 * weights and, for distribution types 2-4, `strata` thetas.
 *   kind     integer N  0 exact, 1 right-, 2 left-, 3 interval-censored
 *   lo       double N   log of the time (exact), lower end (right, interval), upper end (left)
 *   gap      double N   log R - log L of an interval, positive; 0 for the other kinds
 *   stratum  integer N  the case's theta, 0..strata-1 (all 0 for types 1 and 6)
 *   strata   integer 1  the number of thetas, at least 1 (1 for types 1 and 6)
 * Needs set_tolknet of distribution type 1-4 or 6 and set_tolktrain of N cases. Returns NULL;
 * stops with a message when no such store is loaded or the bounds do not describe it. */
extern "C" SEXP qx_param_bounds(SEXP kind, SEXP lo, SEXP gap, SEXP stratum, SEXP strata) {
    release_work();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    EventBounds &bounds = core.bounds;
    if (network.net_family != NET_PARAM || training.train_record.family != TRAIN_PARAM)
        fatal_error("No parametric training set loaded");
    const int type = network.dist_type;
    if (network.softmax_fit || network.entropy_fit ||
        !(type == DIST_EXPONENTIAL || type == DIST_LOGLOGISTIC || type == DIST_LOGNORMAL ||
          type == DIST_WEIBULL || type == DIST_LOGNORMAL_SCALE))
        fatal_error("Event bounds need distribution type 1-4 or 6");
    const int N = training.train_count;
    const bool shapes = TYPEOF(kind) == INTSXP && TYPEOF(lo) == REALSXP &&
                        TYPEOF(gap) == REALSXP && TYPEOF(stratum) == INTSXP &&
                        TYPEOF(strata) == INTSXP && Rf_length(kind) == N &&
                        Rf_length(lo) == N && Rf_length(gap) == N &&
                        Rf_length(stratum) == N && Rf_length(strata) == 1;
    if (!shapes) fatal_error("The event bounds do not match the training set");
    const int K = INTEGER(strata)[0];
    const bool theta = type >= DIST_LOGLOGISTIC && type <= DIST_WEIBULL;
    bool valid = K >= 1 && (theta || K == 1);
    const int *k_in = INTEGER(kind), *s_in = INTEGER(stratum);
    const double *lo_in = REAL(lo), *gap_in = REAL(gap);
    for (int i = 0; i < N && valid; i++) {
        valid = k_in[i] >= BOUND_EXACT && k_in[i] <= BOUND_INTERVAL && R_FINITE(lo_in[i]) &&
                s_in[i] >= 0 && s_in[i] < K &&
                (k_in[i] == BOUND_INTERVAL ? R_FINITE(gap_in[i]) && gap_in[i] > 0
                                           : gap_in[i] == 0);
    }
    if (!valid) fatal_error("The event bounds do not match the training set");
    release_event_bounds(bounds);
    bounds.cases = N;
    bounds.strata = K;
    bounds.kind = ivect(N);
    bounds.stratum = ivect(N);
    bounds.lo = vect(N);
    bounds.gap = vect(N);
    bounds.theta = vect(K);
    bounds.theta_grad = vect(K);
    for (int i = 0; i < N; i++) {
        bounds.kind[i] = k_in[i];
        bounds.stratum[i] = s_in[i];
        bounds.lo[i] = lo_in[i];
        bounds.gap[i] = gap_in[i];
    }
    bounds.held = 1;
    return R_NilValue;
}

/* qx_normal_log_tails: log Phi(z) and log(1 - Phi(z)) as the bounded terms form them.
 *   z  double n
 * Returns a double n x 2 matrix. */
extern "C" SEXP qx_normal_log_tails(SEXP z) {
    if (TYPEOF(z) != REALSXP) fatal_error("qx_normal_log_tails: give z as doubles");
    const long n = Rf_xlength(z);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, 2));
    for (long i = 0; i < n; i++) {
        REAL(out)[i] = log_normal_cdf(REAL(z)[i]);
        REAL(out)[i + n] = log_normal_survival(REAL(z)[i]);
    }
    UNPROTECT(1);
    return out;
}

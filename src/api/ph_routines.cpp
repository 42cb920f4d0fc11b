// ph_routines.cpp - the .Call routines through which the R interface fits a proportional-hazards
// network: the load of the training store from its design, the baseline hazard's increments
// and the training cases' outputs at given weights. The case order comes from R, and is
// checked to be a permutation of the rows.
#include <R.h>
#include <Rinternals.h>
#include "../ph/ph.h"
#include "../ph/schedule.h"
#include "../frame/host.h"
#include "routines.h"
#include "../net/net.h"
#include "model.h"
#include "../state/instance.h"

namespace qx {

namespace {

void require_ph_store() {
    require_model(core);
    if (core.network.model_kind != KIND_PH && core.network.model_kind != KIND_PH_TIME)
        fatal_error("No proportional-hazards training set loaded");
}

// Whether order[0..n-1] holds each of 1..n once (transient memory of the call).
bool is_permutation(const int *order, int n) {
    char *seen = R_alloc(n > 0 ? n : 1, 1);
    for (int i = 0; i < n; i++) seen[i] = 0;
    for (int i = 0; i < n; i++) {
        const int row = order[i];
        if (row < 1 || row > n || seen[row - 1]) return false;
        seen[row - 1] = 1;
    }
    return true;
}

}  // namespace

}  // namespace qx

using namespace qx;

/* qx_ph_hazard: the baseline hazard's increments at the given weights, on the unshifted
 * relative risks exp(eta + offset) of the loaded store's cases.
 *   params   double W   weights
 * Returns a double matrix N x 2 over the store's positions: at the first position of each tie
 * group with events, column 1 its increment a (Breslow wD / S, Efron (wD/d) sum_j 1/S_j, S
 * over the group's risk set) and column 2 Efron's part b = (wD/d) sum_j (j/d)/S_j of it that
 * the group's own events are not exposed to (0 for Breslow); 0 elsewhere. Needs a schedule. */
extern "C" SEXP qx_ph_hazard(SEXP params) {
    release_work();
    require_ph_store();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    RiskSchedule &schedule = core.schedule;
    if (!schedule.held) fatal_error("qx_ph_hazard needs a risk-set schedule");
    if (TYPEOF(params) != REALSXP || Rf_length(params) != network.weight_count)
        fatal_error("qx_ph_hazard: params must hold one value per weight");
    install_weights(network, REAL(params));
    case_risk_pass(network, training, schedule, core.arrays, training.train_input, 0);
    group_sums(network, training, schedule, core.arrays, 0);
    const int N = training.train_count;
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, N, 2));
    double *h = REAL(out);
    for (long i = 0; i < 2L * N; i++) h[i] = 0.0;
    for (int g = 0; g < schedule.groups; g++) {
        h[schedule.group_start[g]] = schedule.group_a[g];
        h[N + schedule.group_start[g]] = schedule.group_b[g];
    }
    UNPROTECT(1);
    return out;
}

/* qx_ph_load: loads the training store of model kind 1 or 2 on the held network from the R
 * interface's design, standardised, sorted and rounded to single precision as it is copied.
 *   x        double N x p  the design, rows in the data's order
 *   center   double p      subtracted from each column,
 *   scale    double p      then dividing it
 *   order    integer N     the data's row (1-based) of each store position, latest time first
 *                          (as set_phtrain wants them)
 *   status   integer N     0/1 event indicators in store order
 *   times    double T      kind 2: the standardised time points, increasing; NULL for kind 1
 *   index    integer N     kind 2: the time index of each store position (as set_phttrain
 *                          takes it); NULL for kind 1
 * The network has p inputs (kind 1) or p + 1, the last one time (kind 2). Any training store
 * held is released first and, from a million cases on, R's garbage collected before the
 * store is built. Returns NULL. */
extern "C" SEXP qx_ph_load(SEXP x, SEXP center, SEXP scale, SEXP order, SEXP status, SEXP times,
                           SEXP index) {
    release_work();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    CaseArrays &arrays = core.arrays;
    require_network(network, NET_PH);
    const int kind = Rf_isNull(times) ? KIND_PH : KIND_PH_TIME;
    const int n = Rf_isMatrix(x) ? Rf_nrows(x) : -1, p = n >= 0 ? Rf_ncols(x) : -1;
    bool ok = TYPEOF(x) == REALSXP && n > 0 && TYPEOF(center) == REALSXP &&
              Rf_length(center) == p && TYPEOF(scale) == REALSXP && Rf_length(scale) == p &&
              TYPEOF(order) == INTSXP && Rf_length(order) == n && TYPEOF(status) == INTSXP &&
              Rf_length(status) == n &&
              p == network.input_count - (kind == KIND_PH_TIME ? 1 : 0);
    if (kind == KIND_PH_TIME)
        ok = ok && TYPEOF(times) == REALSXP && TYPEOF(index) == INTSXP && Rf_length(index) == n;
    if (!ok || !is_permutation(INTEGER(order), n))
        fatal_error("qx_ph_load: the design, its scaling, order and status do not match the "
                    "network's inputs");
    const bool timed = kind == KIND_PH_TIME;
    return_free_memory(n);
    release_training();
    load_design_store(network, training, arrays, kind, n, p, REAL_RO(x), REAL(center),
                      REAL(scale), INTEGER(order),
                      INTEGER(status), timed ? Rf_length(times) : 0,
                      timed ? INTEGER(index) : nullptr, timed ? REAL(times) : nullptr);
    return R_NilValue;
}

/* qx_ph_outputs: the network's output of every case of the loaded kind-1 store at the given
 * weights, offsets not added, rounded to single precision as pred_phnnet gives them.
 *   params   double W   weights; they stay installed
 *   order    integer N  the data's row (1-based) of each store position, as qx_ph_load took it
 * Returns a double vector over the data's rows. */
extern "C" SEXP qx_ph_outputs(SEXP params, SEXP order) {
    release_work();
    NetworkStore &network = core.network;
    require_ph_store();
    if (network.model_kind != KIND_PH) fatal_error("qx_ph_outputs needs a kind-1 store");
    const int N = core.training.train_count;
    bool ok = TYPEOF(params) == REALSXP && Rf_length(params) == network.weight_count &&
              TYPEOF(order) == INTSXP && Rf_length(order) == N;
    if (!ok || !is_permutation(INTEGER(order), N))
        fatal_error("qx_ph_outputs: params must hold one value per weight, order one row per case");
    install_weights(network, REAL(params));
    const double *eta = store_outputs(network, core.training, core.arrays);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, N));
    for (int i = 0; i < N; i++) REAL(out)[INTEGER(order)[i] - 1] = static_cast<float>(eta[i]);
    UNPROTECT(1);
    return out;
}

/* qx_set_threads: the number of threads of the per-case work of the proportional-hazards
 * passes (the network's outputs of kind 1; with a schedule, its gradient sums too), whose
 * results do not depend on it.
 *   threads  integer 1  at least 1
 * Returns the previous number. */
extern "C" SEXP qx_set_threads(SEXP threads) {
    if (TYPEOF(threads) != INTSXP || Rf_length(threads) != 1 || INTEGER(threads)[0] < 1)
        fatal_error("qx_set_threads: give a whole number of threads, at least 1");
    const int previous = settings.threads;
    settings.threads = INTEGER(threads)[0];
    return Rf_ScalarInteger(previous);
}

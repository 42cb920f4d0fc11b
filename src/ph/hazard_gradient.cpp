// hazard_gradient.cpp - the routine qx_ph_hazard_gradient: for each tie group of a kind-1
// store with a schedule, the gradient over the weights of its baseline-hazard increment and
// the variance term of that increment, from which the R interface forms the standard errors
// of predicted cumulative hazards (the delta method, as survfit.coxph does for the linear
// model). With r = w exp(eta + offset) unshifted, S and m = sum r u over the group's risk
// set, D and tied the same over its d events (weights summing to wD), S_j = S - (j/d) D:
//     increment  a_g = (wD/d) sum_j 1 / S_j,
//     variance   v_g = (wD/d) sum_j 1 / S_j^2,
//     gradient   d a_g / d w = -(wD/d) sum_j (m - (j/d) tied) / S_j^2,
// Breslow's rule the one term j = 0 with weight wD; the output bias's entry is -a_g.
#include <cstring>
#include <R.h>
#include <Rinternals.h>
#include "hessian_rows.h"
#include "ph.h"
#include "schedule.h"
#include "../frame/host.h"
#include "../init/routines.h"
#include "../net/net.h"
#include "../optim/optim.h"
#include "../state/state.h"

namespace qx {

namespace {

// The walk over the schedule's groups into v[g] and the G x W column-major matrix grad.
void hazard_gradient(const Layout &f, double *v, double *grad, double *running, double *tied,
                     double *u, double *z) {
    const RiskSchedule &rs = schedule;
    const bool efron = rs.ties == TIES_EFRON;
    const int G = rs.groups, W = network.weight_count;
    auto close = [&](int g, const double *m, const double *events, double S_g, double D,
                     double wD, int d) {
        const int terms = efron ? d : 1;
        const double share_weight = efron ? wD / d : wD;
        double variance = 0.0;
        for (int c = 0; c < W; c++) {
            const int q = layout_index(f, c);
            grad[g + static_cast<long>(c) * G] = q < 0 ? -rs.group_a[g] : 0.0;
        }
        for (int j = 0; j < terms; j++) {
            const double share = static_cast<double>(j) / d, s = S_g - share * D + 1e-30,
                         t = share_weight / (s * s);
            variance += t;
            for (int c = 0; c < W; c++) {
                const int q = layout_index(f, c);
                if (q >= 0) grad[g + static_cast<long>(c) * G] -= t * (m[q] - share * events[q]);
            }
        }
        v[g] = variance;
    };
    walk_risk_sums(f, running, tied, u, z, [](int, const double *) {}, close);
}

}  // namespace

}  // namespace qx

using namespace qx;

/* qx_ph_hazard_gradient: the baseline hazard increments' gradients and variance terms at the
 * given weights, on the loaded kind-1 store with its schedule (see the file's header).
 *   params   double W   weights
 * Returns list(variance = double G, gradient = double G x W): per tie group in schedule order
 * (0 for a group without events), the gradient's columns in weight order. */
extern "C" SEXP qx_ph_hazard_gradient(SEXP params) {
    release_work();
    require_model();
    if (network.model_kind != KIND_PH || !schedule.held)
        fatal_error("qx_ph_hazard_gradient needs a kind-1 store with a risk-set schedule");
    if (TYPEOF(params) != REALSXP || Rf_length(params) != network.weight_count)
        fatal_error("qx_ph_hazard_gradient: params must hold one value per weight");
    require_hessian_layout();
    install_weights(REAL(params));
    case_risk_pass(training.train_input, 0);
    group_sums();
    const Layout f = derivative_layout();
    const int G = schedule.groups, W = network.weight_count;
    SEXP v = PROTECT(Rf_allocVector(REALSXP, G));
    SEXP grad = PROTECT(Rf_allocMatrix(REALSXP, G, W));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 3L * f.width + f.n + 1));
    double *w = REAL(work);
    std::memset(w, 0, sizeof(double) * Rf_xlength(work));
    std::memset(REAL(v), 0, sizeof(double) * G);
    std::memset(REAL(grad), 0, sizeof(double) * G * static_cast<long>(W));
    hazard_gradient(f, REAL(v), REAL(grad), w, w + f.width, w + 2 * f.width, w + 3 * f.width);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, v);
    SET_VECTOR_ELT(out, 1, grad);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("variance"));
    SET_STRING_ELT(names, 1, Rf_mkChar("gradient"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(5);
    return out;
}

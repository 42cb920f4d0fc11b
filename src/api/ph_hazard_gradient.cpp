// ph_hazard_gradient.cpp - qx_ph_hazard_gradient: the derivatives of the baseline hazard
// increments of a scheduled kind-1 store in the parameters (src/ph/hazard_gradient.cpp).
#include <cstring>
#include <R.h>
#include <Rinternals.h>
#include "../ph/hazard_gradient.h"
#include "../ph/hessian_rows.h"
#include "../ph/ph.h"
#include "../ph/schedule.h"
#include "../frame/host.h"
#include "routines.h"
#include "../net/net.h"
#include "model.h"
#include "../state/instance.h"

using namespace qx;

/* qx_ph_hazard_gradient: the baseline hazard increments' gradients and variance terms at the
 * given weights, on the loaded kind-1 store with its schedule (see the file's header).
 *   params   double W   weights
 * Returns list(variance = double G, gradient = double G x W): per tie group in schedule order
 * (0 for a group without events), the gradient's columns in weight order. */
extern "C" SEXP qx_ph_hazard_gradient(SEXP params) {
    release_work();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    RiskSchedule &schedule = core.schedule;
    CaseArrays &arrays = core.arrays;
    require_model(core);
    if (network.model_kind != KIND_PH || !schedule.held)
        fatal_error("qx_ph_hazard_gradient needs a kind-1 store with a risk-set schedule");
    if (TYPEOF(params) != REALSXP || Rf_length(params) != network.weight_count)
        fatal_error("qx_ph_hazard_gradient: params must hold one value per weight");
    require_hessian_layout(network);
    install_weights(network, REAL(params));
    case_risk_pass(network, training, schedule, arrays, training.train_input, 0);
    group_sums(network, training, schedule, arrays, 0);
    const Layout f = derivative_layout(network);
    const int G = schedule.groups, W = network.weight_count;
    SEXP v = PROTECT(Rf_allocVector(REALSXP, G));
    SEXP grad = PROTECT(Rf_allocMatrix(REALSXP, G, W));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 3L * f.width + f.n + 1));
    double *w = REAL(work);
    std::memset(w, 0, sizeof(double) * Rf_xlength(work));
    std::memset(REAL(v), 0, sizeof(double) * G);
    std::memset(REAL(grad), 0, sizeof(double) * G * static_cast<long>(W));
    hazard_gradient(network, training, schedule, arrays, f, REAL(v), REAL(grad), w, w + f.width,
                    w + 2 * f.width, w + 3 * f.width);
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

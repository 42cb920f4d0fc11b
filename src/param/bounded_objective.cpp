// bounded_objective.cpp - the parametric objective of a store with event bounds attached:
// F = sum_i w_i E_i + sum_c lambda_c P_c^2, E_i the case's exact, right-, left- or
// interval-censored term (bounded_terms.cpp) at eta = the first output and s = the theta of
// its stratum (types 2-4), 0 (type 1) or the second output over the scale divisor (type 6).
// Every case takes the network's own forward pass and backward sweep.
#include "param.h"
#include "../net/net.h"
#include "../frame/host.h"
#include "../state/state.h"

namespace qx {

int bounded_family(NetworkStore &network) {
    switch (network.dist_type) {
    case DIST_LOGLOGISTIC: return STD_LOGISTIC;
    case DIST_LOGNORMAL:
    case DIST_LOGNORMAL_SCALE: return STD_NORMAL;
    default: return STD_EXTREME;
    }
}

namespace {

bool has_theta(NetworkStore &network) {
    return network.dist_type >= DIST_LOGLOGISTIC && network.dist_type <= DIST_WEIBULL;
}

// The forward pass of case i and its term at the installed parameters.
BoundedTerm case_term(NetworkStore &network, TrainingStore &training, EventBounds &bounds, int i) {
    forward_case(network, training, training.train_input[i], training.train_target[i], 1.0f,
                 training.case_time[i],
                 i, 0);
    const double eta = network.unit_output[network.first_output_unit];
    double s = 0.0;
    if (has_theta(network)) s = bounds.theta[bounds.stratum[i]];
    else if (network.dist_type == DIST_LOGNORMAL_SCALE)
        s = network.unit_output[network.first_output_unit + 1] /
            static_cast<double>(network.scale_divisor);
    return bounded_term(bounded_family(network), bounds.kind[i], bounds.lo[i], bounds.gap[i], eta,
                        s);
}

// The output signals of case i's term t, then its backward sweep with weight w: dE/d eta on
// the first output, dE/ds over the divisor on the scale output of type 6.
void sweep_case(NetworkStore &network, const BoundedTerm &t, double w) {
    const int fo = network.first_output_unit;
    network.unit_error_sum[fo] = t.e_eta;
    if (network.dist_type == DIST_LOGNORMAL_SCALE)
        network.unit_error_sum[fo + 1] = t.e_s / static_cast<double>(network.scale_divisor);
    backprop_output_signals(network, w);
}

}  // namespace

int param_theta_count(NetworkStore &network, EventBounds &bounds) {
    if (!has_theta(network)) return 0;
    return bounds.held ? bounds.strata : 1;
}

void bounded_install(NetworkStore &network, EventBounds &bounds, const double *params) {
    install_weights(network, params);
    if (!has_theta(network)) return;
    for (int k = 0; k < bounds.strata; k++) bounds.theta[k] = params[network.weight_count + k];
    network.dist_param = bounds.theta[0];
}

void bounded_value(NetworkStore &network, TrainingStore &training, EventBounds &bounds) {
    double total = 0.0;
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        poll_interrupt_every(work, network.weight_count + 1L);
        total += training.case_weight[i] * case_term(network, training, bounds, i).e;
    }
    network.total_error = total;
}

void bounded_gradient_sums(NetworkStore &network, TrainingStore &training, EventBounds &bounds) {
    double total = 0.0;
    for (int k = 0; k < bounds.strata; k++) bounds.theta_grad[k] = 0.0;
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        poll_interrupt_every(work, 3 * (network.weight_count + 1L));
        const double w = training.case_weight[i];
        const BoundedTerm t = case_term(network, training, bounds, i);
        total += w * t.e;
        if (has_theta(network)) bounds.theta_grad[bounds.stratum[i]] += w * t.e_s;
        sweep_case(network, t, w);
    }
    network.total_error = total;
}

BoundedTerm bounded_case(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                         int i) {
    const BoundedTerm t = case_term(network, training, bounds, i);
    sweep_case(network, t, 1.0);
    return t;
}

}  // namespace qx

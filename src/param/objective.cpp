// objective.cpp - the parametric objective F(P) = sum_i w_i E_i + sum_c lambda_c P_c^2 and its
// gradient (the dispatch branches of model kind 0), read by the entry points tolkdfunc and
// tolkdovm (src/api/param_objective.cpp). The parameter vector holds the weights in connection order and, for distribution
// types 2-4, dist_param last; dist_param carries no decay.
#include "param.h"
#include "../net/net.h"
#include "../frame/host.h"
#include "../state/state.h"

namespace qx {

namespace {

bool has_dist_param(NetworkStore &network) {
    return network.dist_type == DIST_LOGLOGISTIC || network.dist_type == DIST_LOGNORMAL ||
           network.dist_type == DIST_WEIBULL;
}

void install(NetworkStore &network, const double *params) {
    install_weights(network, params);
    if (has_dist_param(network)) network.dist_param = params[network.weight_count];
}

// The connections one case's forward pass visits, once per grid point and once at its time:
// the measure of work by which the case loops poll for an interrupt.
long case_work(NetworkStore &network) {
    return (network.weight_count + 1L) *
           (network.dist_type == DIST_HAZARD ? network.grid_size + 1L : 1L);
}

}  // namespace

double param_value(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                   CaseArrays &arrays, const double *params) {
    if (bounds.held) {
        bounded_install(network, bounds, params);
        if (blocked_layer_model(network))
            blocked_case_terms(network, training, bounds, arrays, false);
        else bounded_value(network, training, bounds);
        return decay_penalty(network, params) + network.total_error;
    }
    install(network, params);
    if (linear_event_model(network)) {
        linear_data_term(network, training, arrays);
        return decay_penalty(network, params) + network.total_error;
    }
    if (blocked_layer_model(network)) {
        blocked_case_terms(network, training, bounds, arrays, false);
        return decay_penalty(network, params) + network.total_error;
    }
    network.total_error = 0.0;
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        poll_interrupt_every(work, case_work(network));
        if (network.dist_type == DIST_HAZARD)
            grid_forward(network, training, training.train_input[i], i, training.case_time[i]);
        forward_case(network, training, training.train_input[i], training.train_target[i],
                     training.case_weight[i],
                     training.case_time[i], i, 1);
    }
    return decay_penalty(network, params) + network.total_error;
}

// Leaves the data part of the objective in total_error, as the value would.
void param_gradient(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                    CaseArrays &arrays, const double *params, double *g) {
    if (bounds.held) bounded_install(network, bounds, params);
    else install(network, params);
    for (int c = 0; c < network.weight_count; c++)
        network.weight_grad[c] = (network.weight_decay[c] + network.weight_decay[c]) * params[c];
    if (bounds.held) {
        if (blocked_layer_model(network))
            blocked_case_terms(network, training, bounds, arrays, true);
        else bounded_gradient_sums(network, training, bounds);
        for (int c = 0; c < network.weight_count; c++) g[c] = network.weight_grad[c];
        for (int k = 0; k < param_theta_count(network, bounds); k++)
            g[network.weight_count + k] = bounds.theta_grad[k];
        return;
    }
    if (linear_event_model(network)) {
        linear_gradient_sums(network, training, arrays);
    } else if (blocked_layer_model(network)) {
        blocked_case_terms(network, training, bounds, arrays, true);
    } else {
        network.total_error = 0.0;
        network.dist_param_grad = 0.0;
        long work = 0;
        for (int i = 0; i < training.train_count; i++) {
            poll_interrupt_every(work, 3 * case_work(network));  // forward and backward
            if (network.dist_type == DIST_HAZARD)
                grid_forward(network, training, training.train_input[i], i, training.case_time[i]);
            forward_case(network, training, training.train_input[i], training.train_target[i],
                         training.case_weight[i],
                         training.case_time[i], i, 1);
            backprop_case(network, training, training.train_target[i], training.case_weight[i],
                          training.case_time[i],
                          i);
        }
    }
    for (int c = 0; c < network.weight_count; c++) g[c] = network.weight_grad[c];
    if (has_dist_param(network)) g[network.weight_count] = network.dist_param_grad;
}

void require_param_model(NetworkStore &network, TrainingStore &training) {
    require_network(network, NET_PARAM);
    require_training(network, training, TRAIN_PARAM);
}

}  // namespace qx

// objective.cpp - the parametric objective F(P) = sum_i w_i E_i + sum_c lambda_c P_c^2 and its
// gradient (the dispatch branches of model kind 0), and the entry points tolkdfunc and
// tolkdovm. The parameter vector holds the weights in connection order and, for distribution
// types 2-4, dist_param last; dist_param carries no decay.
#include "quillex.h"
#include "param.h"
#include "../net/net.h"
#include "../frame/host.h"
#include "../optim/optim.h"
#include "../state/state.h"

namespace qx {

namespace {

bool has_dist_param() {
    return network.dist_type == DIST_LOGLOGISTIC || network.dist_type == DIST_LOGNORMAL ||
           network.dist_type == DIST_WEIBULL;
}

void install(const double *params) {
    install_weights(params);
    if (has_dist_param()) network.dist_param = params[network.weight_count];
}

// The connections one case's forward pass visits, once per grid point and once at its time:
// the measure of work by which the case loops poll for an interrupt.
long case_work() {
    return (network.weight_count + 1L) *
           (network.dist_type == DIST_HAZARD ? network.grid_size + 1L : 1L);
}

}  // namespace

double param_value(const double *params) {
    if (bounds.held) {
        bounded_install(params);
        bounded_value();
        return decay_penalty(params) + network.total_error;
    }
    install(params);
    if (linear_event_model()) {
        linear_data_term();
        return decay_penalty(params) + network.total_error;
    }
    if (blocked_layer_model()) {
        blocked_case_terms(false);
        return decay_penalty(params) + network.total_error;
    }
    network.total_error = 0.0;
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        poll_interrupt_every(work, case_work());
        if (network.dist_type == DIST_HAZARD)
            grid_forward(training.train_input[i], i, training.case_time[i]);
        forward_case(training.train_input[i], training.train_target[i], training.case_weight[i],
                     training.case_time[i], i, 1);
    }
    return decay_penalty(params) + network.total_error;
}

// Leaves the data part of the objective in total_error, as the value would.
void param_gradient(const double *params, double *g) {
    if (bounds.held) bounded_install(params);
    else install(params);
    for (int c = 0; c < network.weight_count; c++)
        network.weight_grad[c] = (network.weight_decay[c] + network.weight_decay[c]) * params[c];
    if (bounds.held) {
        bounded_gradient_sums();
        for (int c = 0; c < network.weight_count; c++) g[c] = network.weight_grad[c];
        for (int k = 0; k < param_theta_count(); k++)
            g[network.weight_count + k] = bounds.theta_grad[k];
        return;
    }
    if (linear_event_model()) {
        linear_gradient_sums();
    } else if (blocked_layer_model()) {
        blocked_case_terms(true);
    } else {
        network.total_error = 0.0;
        network.dist_param_grad = 0.0;
        long work = 0;
        for (int i = 0; i < training.train_count; i++) {
            poll_interrupt_every(work, 3 * case_work());  // forward and backward
            if (network.dist_type == DIST_HAZARD)
                grid_forward(training.train_input[i], i, training.case_time[i]);
            forward_case(training.train_input[i], training.train_target[i], training.case_weight[i],
                         training.case_time[i], i, 1);
            backprop_case(training.train_target[i], training.case_weight[i], training.case_time[i],
                          i);
        }
    }
    for (int c = 0; c < network.weight_count; c++) g[c] = network.weight_grad[c];
    if (has_dist_param()) g[network.weight_count] = network.dist_param_grad;
}

void require_param_model() {
    require_network(NET_PARAM);
    require_training(TRAIN_PARAM);
}

}  // namespace qx

using namespace qx;

/* tolkdfunc: objective and gradient of the parametric network in one pass over the cases.
 *   params[P]  in   weights, then dist_param for types 2-4 (P = W + 1), else P = W; with
 *                   event bounds attached (qx_param_bounds) their objective, P = W + strata
 *                   for types 2-4
 *   grad[P]    out  gradient
 *   value[1]   out  F(P)
 * Needs set_tolknet and set_tolktrain. */
extern "C" void tolkdfunc(double *params, double *grad, double *value) {
    release_work();
    require_param_model();
    param_gradient(params, grad);
    *value = decay_penalty(params) + network.total_error;
}

/* tolkdovm: minimises F with the BFGS minimiser.
 *   n[1]         in      number of parameters P
 *   params[P]    in/out  start point; the point the minimiser returns
 *   value[1]     out     the minimiser's final objective value
 *   max_iter[1]  in      iteration limit
 *   trace[1]     in      nonzero prints progress lines
 *   mask[P]      in      nonzero marks a free parameter
 * The absolute stopping level is 1e-4 for distribution type 0 and -1e20 (none) otherwise. */
extern "C" void tolkdovm(int *n, double *params, double *value, int *max_iter, int *trace,
                         int *mask) {
    release_work();
    require_param_model();
    dovm(*n, params, value, *max_iter, *trace, mask, model_stop_level());
}

// ph.h - the proportional-hazards families (model kinds 1 and 2): training stores, risk pass,
// partial likelihood, Hessian.
#ifndef QX_PH_PH_H
#define QX_PH_PH_H

namespace qx {

// Releases the held proportional-hazards training store (kind 1 or 2) with its recorded sizes.
void release_ph_training();

// Whether the held network has the layout the four-lane loops, the closed-form gradient and
// the Hessian are written for: logistic hidden units fed by the bias and inputs 1..n in that
// order, one linear output fed by the bias, hidden units 1..H and optionally inputs 1..n.
bool one_layer_layout();

// Network output, its exponential and the hidden outputs of every training case (at every
// time point for kind 2) into risk_output and hidden_output; subtract_max shifts all outputs
// by their common maximum first.
void risk_pass(float **rows, int subtract_max);
// The same pass for the objective on the training rows. Kind 1 leaves the raw outputs in
// case_eta and the hidden outputs in case_hidden, and returns the shift M, which the
// objective's sums subtract as they go; kind 2, and kind 1 with a schedule attached, leave
// the outputs shifted and their exponentials (case_eta and case_rho for kind 1, the store's
// arrays for kind 2), and return 0.
double objective_pass();

// Penalised negative log partial likelihood and its gradient (dispatch branches of kinds 1, 2).
double ph_value(const double *params);
void ph_gradient(const double *params, double *g);

// With a schedule attached: the walk over its tie groups on the relative risks of the last
// pass (kind 1: case_rho, which it weights in place; kind 2: risk_output at each group's
// slot), leaving each group's closed terms in schedule.group_a and group_b; returns the log
// partial likelihood sum over events of w_i eta_i minus the groups' log sums, on the outputs
// as the pass left them.
double group_sums();

// The gradient of networks outside the one-hidden-layer layout: unit_rule_grad zeroed (held
// with the case arrays), and one case's residual c back-propagated from the row's forward
// pass into grad (d l / d w summed).
void hold_unit_rule_grad();
void unit_rule_add_case(const float *row, double c, double *grad);

// Kind 1: the objective's pass and sums at params and the gradient's residuals: case_residual
// holds c_k, case_rho the weighted relative risks r_k and, without a schedule, case_risk_sum
// the risk-set sums S_k (kept as the gradient leaves them).
void ph_case_residuals(const double *params);

// Stops with a message unless the held network has the layout the Hessian is written for.
void require_hessian_layout();
// Hessian of the penalised objective at params: out[k*W + m] for m >= k, -0.0 below.
void ph_hessian(const double *params, double *out);
// The same for kind 1 by per-case outer products (case_hessian.cpp), and the release of its
// work, which release_ph_hessian_work calls.
void case_hessian(const double *params, double *out);
void release_case_hessian_work();

}  // namespace qx

#endif

// ph.h - the proportional-hazards families (model kinds 1 and 2): training stores, risk pass,
// partial likelihood, Hessian.
#ifndef QX_PH_PH_H
#define QX_PH_PH_H

namespace qx {

// Releases the held proportional-hazards training store (kind 1 or 2) with its recorded sizes.
void release_ph_training();

// Network output, its exponential and the hidden outputs of every training case (at every
// time point for kind 2) into risk_output and hidden_output; subtract_max shifts all outputs
// by their common maximum first.
void risk_pass(float **rows, int subtract_max);
// The same pass for the objective on the training rows. Kind 1 leaves the raw outputs in
// case_eta and the hidden outputs in case_hidden, and returns the shift M, which the
// objective's sums subtract as they go; kind 2 fills the store's arrays, shifted, and
// returns 0.
double objective_pass();

// Penalised negative log partial likelihood and its gradient (dispatch branches of kinds 1, 2).
double ph_value(const double *params);
void ph_gradient(const double *params, double *g);

// Hessian of the penalised objective at params: out[k*W + m] for m >= k, -0.0 below.
void ph_hessian(const double *params, double *out);

}  // namespace qx

#endif

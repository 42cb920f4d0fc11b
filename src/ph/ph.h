// ph.h - the proportional-hazards families (model kinds 1 and 2): training stores, risk pass,
// partial likelihood, Hessian.
#ifndef QX_PH_PH_H
#define QX_PH_PH_H

#include "../state/state.h"

namespace qx {

// Releases the held proportional-hazards training store (kind 1 or 2) with its recorded sizes.
void release_ph_training(TrainingStore &training, RiskSchedule &schedule);
// Loads the store of `kind` (KIND_PH or KIND_PH_TIME) from the column-major n x p design x,
// position i taking row order[i] - 1 (1-based), standardised by center and scale; status and
// time_index (kind 2) in store order; see qx_ph_load.
void load_design_store(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                       int kind, int n, int p, const double *x, const double *center,
                       const double *scale, const int *order, const int *status, int t_count,
                       const int *time_index, const double *time_points);

// Network output and its exponential of every training case (at every time point for kind 2)
// into risk_output; subtract_max shifts all outputs by their common maximum first. rows are the store's training rows (null for a
// kind-1 store loaded without them, which builds them).
void risk_pass(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
               CaseArrays &arrays, float **rows, int subtract_max);
// The same pass leaving its results in the objective's arrays only: kind 1 the outputs in
// case_eta and their exponentials in case_rho, kind 2 both in risk_output (kind 2 with a
// schedule and subtract_max: the outputs alone, as objective_pass leaves them).
void case_risk_pass(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                    CaseArrays &arrays, float **rows, int subtract_max);
// Kind 1: the network's raw output of every training case (offsets not added), in case_eta.
const double *store_outputs(NetworkStore &network, TrainingStore &training, CaseArrays &arrays);
// Kind 1: eta -= shift in case_eta and rho = exp(eta) into case_rho over the cases i0..i1-1,
// each value's result the same wherever the range starts.
void shift_case_outputs(CaseArrays &arrays, long i0, long i1, double shift);
// Kind 2, one-hidden-layer layout: the hidden outputs of the training row x at every time
// slot, unit j at slot t into h[j stride + t] (the time points as the last pass set them in
// slot_buffer).
void slot_hidden(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                 const float *x, double *h, long stride);
// The same pass for the objective on the training rows. Kind 1 leaves the outputs (with a
// schedule attached, their offsets joined) in case_eta and the hidden outputs in case_hidden,
// and returns the shift M, which the objective's sums subtract as they go; kind 2 without a
// schedule leaves the outputs shifted and their exponentials in the store's arrays; kind 2
// with a schedule leaves the outputs at each case's slots at risk 0..v_k alone, for
// group_sums(1), whose walk marks those at slots where a case is in no risk set with events
// (slot_sums.h). Kind 2 returns 0.
double objective_pass(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                      CaseArrays &arrays);

// A value pass of the partial likelihood that a gradient may reuse: the installed weights it
// was taken at (null before one). The caller holds it for the length of one call, in which no
// other pass over the store runs between the value and the gradient.
struct ValuePass {
    const double *weights = nullptr;
};
// Penalised negative log partial likelihood, recording its pass, and its gradient, which
// reuses the pass when params are byte for byte the weights it was taken at (dispatch
// branches of kinds 1, 2).
double ph_value(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                CaseArrays &arrays, const double *params, ValuePass &pass);
void ph_gradient(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                 CaseArrays &arrays, const double *params, double *g, const ValuePass &pass);

// With a schedule attached: the walk over its tie groups on the relative risks of the last
// pass (kind 1: case_rho, which it weights in place; kind 2: the exponentials of risk_output's
// outputs at each group's slot, relative to the group's shift M_g, the largest output of its
// risk set with shift_groups, 0 without), leaving each group's closed terms in
// schedule.group_a and group_b (kind 2: relative to exp(M_g), kept in group_shift); returns
// the log partial likelihood, the sum over events of w_i eta_i minus the groups' log sums.
double group_sums(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                  CaseArrays &arrays, int shift_groups);

// Kind 2's forward sums per slot (slot_value.cpp): in stored order on the pass's relative
// risks, each event's S(v_i) kept in case_risk_sum (the residuals and the Hessian read those
// alone) and the totals left in risk_sum_by_time, returning l; over a schedule, group_sums'
// walk for kind 2.
double slot_sums(TrainingStore &training, CaseArrays &arrays);
double slot_group_sums(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays,
                       int shift_groups);
// The sums of slot_group_sums over a schedule of one slot, on the outputs eta (offsets
// included) of its cases: each group's sums at the largest weighted output of its risk set,
// for outputs far apart (kind 1, and each transition of a multi-state model), the groups'
// terms and shifts left in schedule.group_a, group_b and group_shift; returns l.
double shifted_group_sums(const double *eta, const int *status, RiskSchedule &schedule);
// After shifted_group_sums: each case's residual c_k into resid (flags: scratch of one double
// per case), by the backward walk of kind 2's residuals as one slot.
void shifted_group_residuals(const double *eta, const int *status, RiskSchedule &schedule,
                             double *flags, double *resid);
// The baseline hazard's terms in stored order on the relative risks of the last pass:
// hazard[i] = 1 / S_i at each event i (S_i over the cases k <= i at risk at its slot; kind 1
// one slot), 0 elsewhere.
void stored_hazard_terms(NetworkStore &network, TrainingStore &training, double *hazard);

// The gradient of networks outside the one-hidden-layer layout: unit_rule_grad zeroed (held
// with the case arrays), and one case's residual c back-propagated from the row's forward
// pass into grad (d l / d w summed).
void hold_unit_rule_grad(NetworkStore &network, CaseArrays &arrays);
void unit_rule_add_case(NetworkStore &network, const float *row, double c, double *grad);

// Kind 1: the objective's pass and sums at params and the gradient's residuals: case_residual
// holds c_k, case_rho the weighted relative risks r_k and, without a schedule, case_risk_sum
// the risk-set sums S_k (kept as the gradient leaves them).
void ph_case_residuals(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                       CaseArrays &arrays, const double *params);

// Where a kind-2 case's residuals c[0..last] over its slots go (direct: the network has direct
// connections): the gradient's closed-form sums, the unit rule's back-propagation, the Hessian;
// context holds the stores and work the sink writes.
typedef void (*SlotSink)(void *context, int k, int last, const double *c, int direct);
// Kind 2: the objective's pass and sums at params, then every case's residuals to sink, in the
// gradient's order (with a schedule, a case that leaves a risk set comes twice: its terms
// where it leaves, and where it joins).
void ph_slot_residuals(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                       CaseArrays &arrays, const double *params, SlotSink sink, void *context);

// Stops with a message unless the held network has the layout the Hessian is written for.
void require_hessian_layout(NetworkStore &network);
// Hessian of the penalised objective at params: out[k*W + m] for m >= k, -0.0 below.
void ph_hessian(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                CaseArrays &arrays, CallSlots &slots, const double *params, double *out);
// The same for kind 1 (case_hessian.cpp) and kind 2 (slot_hessian.cpp) by outer products of
// rows (hessian_rows.h), their work in slots.ph_hess (released by release_ph_hessian_work).
void case_hessian(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                  CaseArrays &arrays, CallSlots &slots, const double *params, double *out);
void slot_hessian(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                  CaseArrays &arrays, CallSlots &slots, const double *params, double *out);

// Installs the weights and runs the network on the n column-major input rows at `slot_count`
// settings: with times null each row keeps its own last input (one slot); otherwise slot j
// puts times[j] in the last input of the row's copy. The output of case i at slot j goes to
// out[i + j*n], rounded to single precision (predict.cpp).
void predict_cases(NetworkStore &network, CallSlots &slots, int n, const float *inputs,
                   const double *weights_in, float *out, int slot_count,
                   const float *times);

// The steps of the training stores' set calls (training.cpp). open_store opens a store of the
// given family on the network in the empty training store (the entry points release any
// store held, of either family, first) and records the sizes before anything is allocated,
// so that a store left half-built by a failed allocation is released correctly. copy_cases copies the column-major inputs (case i, input k
// at i + k*n) and the event indicators; hold_ph_work holds the gradient's work arrays of a
// kind-1 store; open_ph_time_store opens a kind-2 store of n cases and t_count time points
// with its rows, outputs and work arrays, leaving the rows, time indices and time points for
// the caller to fill.
void open_store(NetworkStore &network, TrainingStore &training, int family, int n, int times);
void copy_cases(NetworkStore &network, TrainingStore &training, int n, const float *inputs,
                const int *status);
void hold_ph_work(NetworkStore &network, TrainingStore &training);
void open_ph_time_store(NetworkStore &network, TrainingStore &training, int n, int t_count);

}  // namespace qx

#endif

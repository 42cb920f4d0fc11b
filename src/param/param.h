// param.h - the parametric time-to-event family (model kind 0), each routine on the stores it is
// handed: training set, case objective, back-propagation, time grid, and the objective of the
// dispatch.
#ifndef QX_PARAM_PARAM_H
#define QX_PARAM_PARAM_H

#include "bounded_terms.h"
#include "../state/state.h"

namespace qx {

// Releases the held parametric training set with its recorded sizes.
void release_param_training(TrainingStore &training);
// Loads a new training set of n cases for the network into an empty training store:
// column-major n x I inputs and n x O targets, case weights and times, rounded to single
// precision as they are copied (Value is float or double); with center and scale (one per
// input) input k is stored as (x - center_k) / scale_k, formed in double before the rounding.
template <class Value>
void load_param_training(const NetworkStore &network, TrainingStore &training, int n,
                         const Value *inputs, const Value *targets, const Value *weights,
                         const Value *times, const double *center = nullptr,
                         const double *scale = nullptr);
// The network's outputs (softmax: probabilities) of every training case at the installed
// weights into out, column-major n x O, rounded to single precision, and, when sums is not
// null, the output units' weighted sums (before their activation) into sums, in double.
void param_store_outputs(double *out, double *sums);

// Runs the network on one case (forward_pass, softmax probabilities) and, when with_error is
// nonzero, adds w times the case's term to total_error. Type 5 needs grid_forward first.
void forward_case(NetworkStore &network, TrainingStore &training, const float *input,
                  const float *target, float w, float t, int case_index,
                  int with_error);
// Adds the case's derivatives, times w, to weight_grad and dist_param_grad; runs right after
// forward_case for the same case.
void backprop_case(NetworkStore &network, TrainingStore &training, const float *target, float w,
                   float t, int case_index);

// Type 5: the network at the G grid times (k+1)t/G of (0, t], into grid_output[case]; the
// row's last input holds t on return.
void grid_forward(NetworkStore &network, TrainingStore &training, float *row, int case_index,
                  float t);
// -b a + sum_k exp(grid_output[case][first_output_unit][k]) t / G.
double grid_cumhaz(NetworkStore &network, TrainingStore &training, double a, double b, float t,
                   int case_index);

// Event-time models without hidden units (distribution types 1-4, one linear output fed by
// the bias and inputs 1..n in order) take the four-case path of linear_cases.cpp.
bool linear_event_model(NetworkStore &network);
// The data part of the objective at the installed parameters into total_error.
void linear_data_term(NetworkStore &network, TrainingStore &training, CaseArrays &arrays);
// The same, and the case sums of the gradient added to weight_grad (which holds the decay
// terms) and set in dist_param_grad.
void linear_gradient_sums(NetworkStore &network, TrainingStore &training, CaseArrays &arrays);

// The case arrays of the four-case paths (padding cases: all 0): the training rows
// interleaved by blocks of four in case_inputs, log t in case_log_time and the event
// indicator in case_target.
void hold_event_arrays(NetworkStore &network, TrainingStore &training, CaseArrays &arrays);

// Networks of the one-hidden-layer connections (net.h) with one output: least squares on a
// linear or logistic output, the entropy on a logistic one, or the event term of distribution
// type 1 to 4 on a linear one, when the R interface asked for the blocked path
// (settings.param_blocked): blocks of four cases on the worker pool (blocked_network.cpp).
bool blocked_layer_model(NetworkStore &network);
// The output eta (before its activation) of every training case at the installed weights.
void blocked_outputs(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                     double *eta);
// The data part of the objective at the installed parameters into total_error; with
// gradient, its case sums added to weight_grad and set in dist_param_grad.
// With event bounds attached, the bounded terms (theta_grad set per stratum instead).
void blocked_case_terms(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                        CaseArrays &arrays, bool gradient);
// Whether blocked_case_terms takes the register-blocked kernels of the Cox network (the
// processor has them and the model has one output, no time grid), and that path
// (wide_blocks.cpp).
bool wide_layer_model(NetworkStore &network, EventBounds &bounds);
void wide_case_terms(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                     CaseArrays &arrays, bool gradient);

// The backward sweep of the current case from the output signals already in
// unit_error_sum (its forward pass just run), adding w times its derivatives to weight_grad.
void backprop_output_signals(NetworkStore &network, double w);

// Event bounds (bounds.cpp, bounded_objective.cpp). Releases the attached bounds (safe to
// call twice); release_training calls it.
void release_event_bounds(EventBounds &bounds);
// The thetas after the weights in the loaded model's parameters: 1 for distribution types
// 2-4 (the strata of attached bounds), else 0.
int param_theta_count(NetworkStore &network, EventBounds &bounds);
// The standard family (a StdFamily) of the loaded distribution type's bounded terms.
int bounded_family(NetworkStore &network);
// With bounds attached: installs the thetas of params; the data part of the objective into
// total_error; the same and its gradient sums added to weight_grad and set in theta_grad.
void bounded_install(NetworkStore &network, EventBounds &bounds, const double *params);
void bounded_value(NetworkStore &network, TrainingStore &training, EventBounds &bounds);
void bounded_gradient_sums(NetworkStore &network, TrainingStore &training, EventBounds &bounds);
// The term of case i at the installed parameters after its forward pass and its backward
// sweep with weight 1 (unit_delta at the outputs holds dE/d output).
BoundedTerm bounded_case(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                         int i);

// Stops with a clear message unless a parametric network and its training set are held.
void require_param_model(NetworkStore &network, TrainingStore &training);

// Objective and gradient of the parametric family at params (dispatch branches of kind 0).
double param_value(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                   CaseArrays &arrays, const double *params);
void param_gradient(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                    CaseArrays &arrays, const double *params, double *g);

}  // namespace qx

#endif

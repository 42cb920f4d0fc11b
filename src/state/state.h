// state.h - the types of the core's stores, in one header at the bottom of the layers, grouped
// by subject: the network store, the one training store of either family with its risk-set
// schedule and event bounds, the objectives' case arrays, the work slots of the calls that
// allocate, and the context that holds one of each (Core). Its one instance is declared in
// instance.h for the entry points, which pass its parts down to whatever reads or writes them.
// Invariants: unit 0 is the bias with output 1.0; units 1..input_count are the inputs, then
// hidden units from first_hidden_unit, then outputs from first_output_unit to unit_count-1;
// connections into unit j are conn_start[j]..conn_start[j+1]-1, every source below j.
// A store is held exactly when its record says so; each store records the sizes it was
// allocated with and is released with those, never with the sizes of a later network.
#ifndef QX_STATE_STATE_H
#define QX_STATE_STATE_H

#include "../frame/alloc.h"
#include "../frame/host.h"

namespace qx {

// ---- network store (set_tolknet, set_phtnet) --------------------------------------------
enum NetFamily { NET_NONE = 0, NET_PARAM = 1, NET_PH = 2 };
// The network store: the layout of the held network, its weights and the unit values of a
// pass.
struct NetworkStore {
    int net_family;          // which set call built the held network, NET_NONE if none
    int model_kind;          // 0 parametric, 1 proportional hazards, 2 time-varying
    int input_count, output_count, hidden_count, unit_count;
    int first_hidden_unit, first_output_unit, first_linear_unit, has_linear_units;
    int weight_count;
    int entropy_fit, softmax_fit, censored_fit, dist_type, grid_size;
    double dist_param, dist_param_grad, total_error;
    float scale_divisor = 1.0f;

    int *conn_start;         // [unit_count+1]
    int *conn_source;        // [weight_count]
    double *weights, *weight_decay, *weight_grad;   // [weight_count]; weight_grad kind 0
    double *unit_output, *unit_error_sum, *unit_delta, *unit_prob;  // [unit_count]
    float *dummy_target;     // [unit_count]
};

// ---- model kinds, as model_kind holds them, and distribution types, as dist_type does ----
enum ModelKind { KIND_PARAM = 0, KIND_PH = 1, KIND_PH_TIME = 2 };
enum DistType { DIST_NONE = 0, DIST_EXPONENTIAL = 1, DIST_LOGLOGISTIC = 2, DIST_LOGNORMAL = 3,
                DIST_WEIBULL = 4, DIST_HAZARD = 5, DIST_LOGNORMAL_SCALE = 6 };

// ---- training store: one at a time across the families ---------------------------------
enum TrainFamily { TRAIN_NONE = 0, TRAIN_PARAM = 1, TRAIN_PH = 2, TRAIN_PHT = 3 };

// The sizes a training store was allocated with.
struct TrainRecord {
    int family;                 // a TrainFamily
    int cases, inputs, outputs, units, hidden, grid, times;
};
// The training store of either family, with its recorded sizes.
struct TrainingStore {
    TrainRecord train_record;

    int train_count;
    float **train_input;     // matrix(train_count, input_count); a kind-1 store loaded by
                                // the R interface holds case_inputs instead, until a reader
                                // of the rows builds them (hold_training_rows)
    // parametric family
    float **train_target;    // matrix(train_count, output_count)
    float *case_weight, *case_time;  // [train_count]
    double ***train_grid;    // d3matrix(train_count, unit_count, grid_size), type 5 only
    double ***grid_output;   // the grid array in use: train_grid, or test_grid while a
                                // prediction runs
    // proportional-hazards families
    int *case_status, *case_time_index;  // [train_count]
    int time_count;
    float *time_values;      // [time_count], earliest first
    double ***risk_output;   // [case][0: output, 1: exp(output)][time slot]; kind 1:
                                // allocated by the first risk_pass
    double *grad_direct, *grad_hidden_out;  // the gradient's sums dl/dw of the direct and
    double **grad_hidden_in;                 // output weights, and [source][hidden unit]
    double *risk_sum_by_time;
};
// ---- the risk-set schedule of a proportional-hazards store (src/ph/schedule.cpp) ---------
// Attached to a loaded kind-1 or kind-2 store by the R interface; without one every sweep is
// the stored-order sweep of the entry points. Invariant: the store's cases are grouped into
// G tie groups of consecutive positions group_start[g]..group_start[g+1]-1 (group_start[G] =
// cases), each the cases of one stratum with one time, latest first within a stratum; a
// group with opens_stratum[g] set starts a new stratum, whose risk sets begin empty. The
// risk set of group g's events is every case of its stratum from the stratum's first group
// through g, less the cases that left it: the exits listed for groups up to g, the cases
// exit_case[exit_start[g]..exit_start[g+1]-1] leaving before group g's events (entry times:
// a case that enters at or after a group's time is not at risk there). Each case carries a
// weight and an offset (added to the network's output).
enum TieMethod { TIES_BRESLOW = 0, TIES_EFRON = 1 };
struct RiskSchedule {
    int held;                   // a schedule is attached to the held store
    int cases, groups;          // the store's case count, the number of tie groups G
    int ties;                   // a TieMethod
    int *group_start;           // [G+1]
    int *opens_stratum;         // [G]
    int *exit_start;            // [G+1], exit_start[G] = number of exits
    int *exit_case;             // [exits], store positions
    int *case_group;            // [cases]: the group case k joins in
    int *exit_group;            // [cases]: the group before which case k leaves (G: none)
    double *weight, *offset;    // [cases]
    // the closed tie-group terms of the last value, read by the gradient: A_g = (wD/d)
    // sum_j 1/S_gj and B_g = (wD/d) sum_j (j/d)/S_gj (Breslow: d = 1), S_gj = S_g - (j/d) D_g
    double *group_a, *group_b;  // [G]
    // kind 2: the shift M_g of group g's sums (a_g and b_g are relative to exp(M_g); a
    // group without events holds 1e300)
    double *group_shift;        // [G]
};

// ---- event bounds of a parametric store (src/param/bounds.cpp) ----------------------------
// Attached to a loaded parametric store by the R interface for responses that are not all
// right-censored times, or for strata with scales of their own; without them the objective
// reads the store's times and event indicators. Case i is exact, right-, left- or
// interval-censored (kind[i], a BoundKind), lo[i] the log of its time, of its lower end
// (right, interval) or of its upper end (left), gap[i] = log R - log L > 0 of an interval
// (0 otherwise); for distribution types 2-4 its theta is parameter W + stratum[i], one of
// `strata` after the weights.
enum BoundKind { BOUND_EXACT = 0, BOUND_RIGHT = 1, BOUND_LEFT = 2, BOUND_INTERVAL = 3 };
struct EventBounds {
    int held;                    // bounds are attached to the held parametric store
    int cases, strata;           // the store's case count, the number of thetas (at least 1)
    int *kind, *stratum;         // [cases]
    double *lo, *gap;            // [cases]
    double *theta, *theta_grad;  // [strata]: the installed thetas and their gradient sums
};

// ---- the objectives' case arrays: allocated by the first evaluation on a training store
// (src/ph/risk_pass.cpp, src/param/linear_cases.cpp) and released with the store ----------
// Kinds 0 and 1 pad the cases to whole blocks of four (a padding case has inputs 0 and
// residual 0); hidden units are padded to hidden_lanes, a multiple of four, in every row
// over them.
struct CaseArrays {
    int hidden_lanes;
    float *case_inputs;      // [padded * input_count], kinds 0, 1: the training rows,
                                // block q as input_count rows of four: input r of case
                                // 4q + b at [4qn + 4r + b]
    double *block_inputs;    // [4 * input_count], kind 1: one block's inputs widened
    double *case_eta;        // [padded], kind 1: each case's output
    double case_shift;       // kind 1: the shift M of the objective's outputs
    int group_shifted;       // kind 1 over a schedule: the last value's sums took each
                                // group's shift (outputs far apart, shifted_group_sums)
    double *case_rho;        // [padded], kind 1: exp(eta - M)
    double *case_hidden;     // [padded * hidden_lanes], kind 1: row i case i
    double *case_risk_sum;   // [padded], kinds 1, 2: S of the case's risk set at its slot
    double *case_residual;   // [padded], kind 1: the gradient's residual c_i
    double *case_log_time;   // [padded], kind 0: log t_i
    double *case_target;     // [padded], kind 0: target 0, the event indicator
    double *layer_weights;   // [(input_count + 2) * hidden_lanes], kinds 1, 2: rows
                                // r = 0..n the weights from source r into the hidden units,
                                // row n+1 the weights from them to the output
    double *layer_grad;      // kinds 1, 2: [(input_count + 2) * hidden_lanes + 4 *
                                // input_count] the gradient sums of the same weights, then
                                // the direct weights' sums lane by lane; kind 0: [4 *
                                // (input_count + 1)] the weights' sums lane by lane
    double *slot_buffer;     // [8 * time_count], kind 2
    double *slot_factors;    // kind 2: exp(-t_s w_jn) of each hidden lane j at each slot s,
                                // by lane ([j Tp + s], Tp = time_count rounded up to four),
                                // then by slot ([s L + j]) with row time_count max_s |t_s w_jn|,
                                // then each case's p_j, exp(-p_j) and rule of the last pass
    double *thread_scratch;  // [threads * 4 * input_count], kind 1: block_inputs of each thread
    double *chunk_values;    // kind 1, chunked passes: [chunks] the largest output of each
                                // chunk of cases, or [chunks * gradient sums] the gradient
                                // sums of each chunk
    double *exit_direct;     // [N], over a schedule with exits: 1 for a case whose
                                // residuals are summed over its risk sets directly
    double *exit_sums;       // [3 * time_count]: the sums of the screen of the exits
    int held_exit_direct, held_exit_sums;  // the sizes of those two
    int held_chunk_values;   // the size chunk_values was allocated with
    int held_scratch;        // the size thread_scratch was allocated with
    double *unit_rule_grad;  // [weight_count]: the gradient sums of a network outside the
                                // one-hidden-layer layout
};
// count zero-filled doubles (at least one) from R's allocator, which raises its own error
// when memory runs out.
double *case_array(long count);
// The case array in `slot` with at least `count` doubles: the one held, or a new zero-filled
// one when that is smaller; `held` records the size.
double *sized_case_array(double *&slot, int &held, long count);
// Fills case_inputs from the rows of the training store, unless it is held.
void hold_case_inputs(const NetworkStore &network, const TrainingStore &training,
                      CaseArrays &arrays);
// The training rows of a kind-1 store: train_input, built from case_inputs when the store was
// loaded without it.
float **hold_training_rows(const NetworkStore &network, TrainingStore &training,
                           const CaseArrays &arrays);
// Releases every case array that is held (safe to call twice); release_training calls it.
void release_case_arrays(CaseArrays &arrays);

// ---- work slots of single calls (released before the call returns) ---------------------
// The BFGS minimiser (src/optim/dovm.cpp): n active parameters.
struct MinimiserWork {
    int count;               // active count n of the metric
    int *active;
    double *grad, *direction, *saved_params, *saved_grad;
    double **metric;         // Lmatrix(count)
};
// The limited-memory minimiser (src/optim/lbfgs.cpp): P parameters, n active, a history of m
// step pairs.
struct LbfgsWork {
    int count, memory;       // n and m that the history matrices were built with
    int *active;             // [P] the active indices, first n used
    double *point, *trial, *eval_grad;           // [P]
    double *grad, *grad_low, *grad_new, *dir;    // [n]
    double **steps, **changes;  // dmatrix(m - 1, n - 1): rows s_k and y_k
    double *rho, *alpha;        // [m]
};
// The first derivatives' layout: w(j, r) (hidden unit j from source r = 0..n, source 0 the
// bias) at j(n+1) + r, v_j (hidden unit j to the output) at H(n+1) + j, the direct weight of
// input m = 1..n at H(n+2) + m - 1; zeros up to width, a multiple of 8. The output bias
// cancels from l and has no place.
struct Layout {
    int n, H, used, width;
    bool direct;
    const double *v;  // the output weights v_j
};

// The block of rows of one Hessian (src/ph/hessian_rows.h), held by hold_hessian_rows.
struct HessianRows {
    Layout f;
    int block_rows, pending;  // rows a block holds, rows gathered
    double *outer;            // [width^2]: sum of the rows' s u u', upper part
    double *rows, *weight;    // [block_rows * width], [block_rows]
    double *pack;             // [threads * 16 * block_rows]
    double *curvature;        // [H (n+1)(n+2)]: per hidden unit the (n+1)^2 block of sum c
                              // d2 eta over w(j, .), then the n+1 sums over w(j, .) and v_j
};

// The case walk's own sums of a kind-1 Hessian (src/ph/case_hessian.cpp).
struct CaseWalkSums {
    double *running;         // [width]: sum of r u over the running risk set
    double *tied;            // [width]: the same over the current tie group's events
    double *leaving;         // [width]: u of the case joining or leaving the risk set
    double *sources;         // [n+1]: z of the case at hand
    double *part_curvature;  // [curvature_parts * curvature_size]: case_curvature's blocks
    double *part_sources;    // [threads * (n+1)]: z of each thread's case
};
// The slot walk's own sums of a kind-2 Hessian (src/ph/slot_hessian.cpp).
struct SlotWalkSums {
    double *slot_sums;   // [T * width]: m(t), row t the sum of r u over the risk set at t
    double *slot_total;  // [T]: the sum of r there
    double *slot_shift;  // [T]: the shift m(t) of both (src/ph/slot_sums.h)
    double *tied;        // [width]: sum of r u over the current tie group's events
    double *slot_u;      // [width]: u of the case at hand at one slot
    double *sources;     // [n+1]: z of the case at hand at one slot
    double *hidden;      // [H]: its hidden outputs there
    double *case_slots;  // [H * T]: the case's hidden outputs at every slot, unit by unit
    double *passed, *members;  // [T] each: the ledger of slot_total (src/ph/slot_sums.h)
};
// The work of a proportional-hazards Hessian, released by release_ph_hessian_work.
struct PhHessianWork {
    HessianRows rows;
    CaseWalkSums case_walk;
    SlotWalkSums slot_walk;
};
struct CallSlots {
    // parametric prediction
    int test_count;
    float **test_input, **test_output;
    double *test_hazard;
    double ***test_grid;     // grid array of the test cases, test_count rows
    // proportional-hazards prediction
    int pred_count, pred_time_count;
    float **pred_input, **pred_output;
    float *pred_time_values;
    MinimiserWork vm;        // the BFGS minimiser of the .C fits
    LbfgsWork lb;            // the limited-memory minimiser of the R interface
    // parametric Hessian
    int hess_n;
    double **hess_lower;     // Lmatrix(hess_n)
    double *hess_curv, *hess_share;
    double **hess_wout;      // dmatrix(unit_count, unit_count)
    int hess_units;          // unit_count that hess_wout was built with
    // proportional-hazards Hessian
    PhHessianWork ph_hess;
};

// One of each store: the context the entry points hold and pass down.
struct Core {
    NetworkStore network;
    TrainingStore training;
    RiskSchedule schedule;
    EventBounds bounds;
    CaseArrays arrays;
    CallSlots slots;
};

// Releases every work slot of the context that is held, and a matrix whose build was cut
// short (safe to call at any time, and twice).
void release_work(Core &core);
// The same for the instance (src/api/instance.cpp): the fatal error path calls it, so an
// error inside a call leaves no work storage behind; every entry point calls it first, which
// reclaims what an error raised by R's allocator left.
void release_work();
// Releases the minimiser's slots alone (the minimiser's own end, and part of release_work).
void release_minimiser_work(MinimiserWork &work);
// The same for the limited-memory minimiser's slots.
void release_lbfgs_work(LbfgsWork &work);
// Releases the work of a proportional-hazards Hessian (its end, and part of release_work).
void release_ph_hessian_work(PhHessianWork &work);
// The multi-output partial likelihood's work area (src/api/ms_objective.cpp).
void release_multistate_work();

// Guards of the entry points: each stops through fatal_error with a message the R user can
// act on when the store the call needs is not held.
void require_network(const NetworkStore &network, int family);  // "No model set"
// the training store of this family, matching the network
void require_training(const NetworkStore &network, const TrainingStore &training, int family);

}  // namespace qx

#endif

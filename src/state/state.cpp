// state.cpp - definitions of the module-level state declared in state.h, and the release of
// every per-call work slot. Pointers start null and are set back to null when released.
#include "state.h"
#include "../frame/alloc.h"

namespace qx {

int net_family = NET_NONE;
int model_kind = 0;
int input_count = 0, output_count = 0, hidden_count = 0, unit_count = 0;
int first_hidden_unit = 0, first_output_unit = 0, first_linear_unit = 0, has_linear_units = 0;
int weight_count = 0;
int entropy_fit = 0, softmax_fit = 0, censored_fit = 0, dist_type = 0, grid_size = 0;
double dist_param = 0.0, dist_param_grad = 0.0, total_error = 0.0;
float scale_divisor = 1.0f;

int *conn_start = nullptr, *conn_source = nullptr, *conn_target = nullptr;
double *weights = nullptr, *weight_decay = nullptr, *weight_grad = nullptr;
double *unit_output = nullptr, *unit_error_sum = nullptr, *unit_delta = nullptr,
       *unit_prob = nullptr;
float *dummy_target = nullptr;

TrainRecord train_record = {TRAIN_NONE, 0, 0, 0, 0, 0, 0, 0};
int train_count = 0;
float **train_input = nullptr, **train_target = nullptr;
float *case_weight = nullptr, *case_time = nullptr;
double ***train_grid = nullptr, ***grid_output = nullptr;
int *case_status = nullptr, *case_time_index = nullptr;
int time_count = 0;
float *time_values = nullptr;
double ***risk_output = nullptr, ***hidden_output = nullptr;
double *risk_hidden_total = nullptr, *risk_input_total = nullptr, *grad_direct = nullptr,
       *grad_hidden_out = nullptr;
double **risk_deriv_total = nullptr, **grad_hidden_in = nullptr;
double **risk_hidden_by_time = nullptr, **risk_input_by_time = nullptr;
double ***risk_deriv_by_time = nullptr;
double *risk_sum_by_time = nullptr;
RiskSchedule schedule = {0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr};
int hidden_lanes = 0;
float *case_inputs = nullptr;
double *block_inputs = nullptr, *case_eta = nullptr, *case_rho = nullptr, *case_hidden = nullptr;
double *case_risk_sum = nullptr, *case_residual = nullptr, *case_log_time = nullptr;
double *case_target = nullptr;
double *layer_weights = nullptr, *layer_grad = nullptr, *slot_buffer = nullptr;
double *unit_rule_grad = nullptr;
double case_shift = 0.0;
int case_arrays_current = 0;

int test_count = 0;
float **test_input = nullptr, **test_output = nullptr;
double *test_hazard = nullptr;
double ***test_grid = nullptr;
int pred_count = 0, pred_time_count = 0;
float **pred_input = nullptr, **pred_output = nullptr;
float *pred_time_values = nullptr;
int vm_count = 0;
int *vm_active = nullptr;
double *vm_grad = nullptr, *vm_direction = nullptr, *vm_saved_params = nullptr,
       *vm_saved_grad = nullptr;
double **vm_metric = nullptr;
int lb_count = 0, lb_memory = 0;
int *lb_active = nullptr;
double *lb_point = nullptr, *lb_trial = nullptr, *lb_eval_grad = nullptr;
double *lb_grad = nullptr, *lb_grad_low = nullptr, *lb_grad_new = nullptr, *lb_dir = nullptr;
double **lb_steps = nullptr, **lb_changes = nullptr;
double *lb_rho = nullptr, *lb_alpha = nullptr;
int hess_n = 0, hess_units = 0;
double **hess_lower = nullptr, *hess_curv = nullptr, *hess_share = nullptr;
double **hess_wout = nullptr;
int build_shape = BUILD_NONE;
void *build_spine = nullptr;
int build_sizes[4] = {0, 0, 0, 0};

void release_minimiser_work() {
    release_vect(vm_grad);
    release_vect(vm_direction);
    release_vect(vm_saved_params);
    release_vect(vm_saved_grad);
    free_Lmatrix(vm_metric, vm_count);
    vm_metric = nullptr;
    release_vect(vm_active);
}

void release_lbfgs_work() {
    release_vect(lb_active);
    double **vectors[] = {&lb_point, &lb_trial, &lb_eval_grad, &lb_grad, &lb_grad_low,
                          &lb_grad_new, &lb_dir, &lb_rho, &lb_alpha};
    for (double **p : vectors) release_vect(*p);
    free_dmatrix(lb_steps, lb_memory - 1);
    free_dmatrix(lb_changes, lb_memory - 1);
    lb_steps = lb_changes = nullptr;
}

void release_work() {
    case_arrays_current = 0;
    // parametric prediction; the grid in use returns to the training set's own
    free_matrix(test_input, test_count);
    free_matrix(test_output, test_count);
    free_d3matrix(test_grid, test_count, unit_count);
    test_input = test_output = nullptr;
    test_grid = nullptr;
    release_vect(test_hazard);
    grid_output = train_grid;
    // proportional-hazards prediction
    free_matrix(pred_input, pred_count);
    free_matrix(pred_output, pred_count);
    pred_input = pred_output = nullptr;
    release_vect(pred_time_values);
    release_minimiser_work();
    release_lbfgs_work();
    // Hessians
    free_Lmatrix(hess_lower, hess_n);
    hess_lower = nullptr;
    release_vect(hess_curv);
    release_vect(hess_share);
    free_dmatrix(hess_wout, hess_units);
    hess_wout = nullptr;
    release_ph_hessian_work();
    release_build();
}

}  // namespace qx

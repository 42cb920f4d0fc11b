// state.cpp - definitions of the module-level state declared in state.h, and the release of
// every per-call work slot. Pointers start null and are set back to null when released.
#include "state.h"
#include "../frame/alloc.h"

namespace qx {

// Static storage: every member starts zero (null pointers, no store held, NET_NONE,
// TRAIN_NONE, BUILD_NONE) but for the defaults the structs give.
NetworkStore network;
TrainingStore training;
RiskSchedule schedule;
EventBounds bounds;
CaseArrays arrays;
CallSlots slots;

void release_minimiser_work() {
    release_vect(slots.vm_grad);
    release_vect(slots.vm_direction);
    release_vect(slots.vm_saved_params);
    release_vect(slots.vm_saved_grad);
    free_Lmatrix(slots.vm_metric, slots.vm_count);
    slots.vm_metric = nullptr;
    release_vect(slots.vm_active);
}

void release_lbfgs_work() {
    release_vect(slots.lb_active);
    double **vectors[] = {&slots.lb_point, &slots.lb_trial,    &slots.lb_eval_grad,
                          &slots.lb_grad,  &slots.lb_grad_low, &slots.lb_grad_new,
                          &slots.lb_dir,   &slots.lb_rho,      &slots.lb_alpha};
    for (double **p : vectors) release_vect(*p);
    free_dmatrix(slots.lb_steps, slots.lb_memory - 1);
    free_dmatrix(slots.lb_changes, slots.lb_memory - 1);
    slots.lb_steps = slots.lb_changes = nullptr;
}

void release_work() {
    arrays.case_arrays_current = 0;
    // parametric prediction; the grid in use returns to the training set's own
    free_matrix(slots.test_input, slots.test_count);
    free_matrix(slots.test_output, slots.test_count);
    free_d3matrix(slots.test_grid, slots.test_count, network.unit_count);
    slots.test_input = slots.test_output = nullptr;
    slots.test_grid = nullptr;
    release_vect(slots.test_hazard);
    training.grid_output = training.train_grid;
    // proportional-hazards prediction
    free_matrix(slots.pred_input, slots.pred_count);
    free_matrix(slots.pred_output, slots.pred_count);
    slots.pred_input = slots.pred_output = nullptr;
    release_vect(slots.pred_time_values);
    release_minimiser_work();
    release_lbfgs_work();
    // Hessians
    free_Lmatrix(slots.hess_lower, slots.hess_n);
    slots.hess_lower = nullptr;
    release_vect(slots.hess_curv);
    release_vect(slots.hess_share);
    free_dmatrix(slots.hess_wout, slots.hess_units);
    slots.hess_wout = nullptr;
    release_ph_hessian_work();
    release_multistate_work();
    release_build();
}

}  // namespace qx

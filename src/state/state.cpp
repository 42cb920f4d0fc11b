// state.cpp - the release of every per-call work slot of a context. Pointers are set back to
// null when released. The context's one instance lives with the entry points
// (src/api/instance.cpp).
#include "state.h"
#include "../frame/alloc.h"

namespace qx {

// Runs both at the minimiser's own end and inside release_work, so it may meet slots that are
// already null.
void release_minimiser_work(MinimiserWork &work) {
    // The addresses of the members are listed, not their values, so that the loop clears the slots
    // themselves and not copies of them.
    double **vectors[] = {&work.grad, &work.direction, &work.saved_params, &work.saved_grad};
    for (double **p : vectors) release_vect(*p);
    // count must still be the n the metric was built with, since the rows are freed by it.
    free_Lmatrix(work.metric, work.count);
    work.metric = nullptr;
    release_vect(work.active);
}

void release_lbfgs_work(LbfgsWork &work) {
    release_vect(work.active);
    double **vectors[] = {&work.point, &work.trial,    &work.eval_grad,
                          &work.grad,  &work.grad_low, &work.grad_new,
                          &work.dir,   &work.rho,      &work.alpha};
    for (double **p : vectors) release_vect(*p);
    // The bound repeats the first argument of dmatrix(m - 1, n - 1), which built both histories: a
    // memory of 5 passes 4.
    free_dmatrix(work.steps, work.memory - 1);
    free_dmatrix(work.changes, work.memory - 1);
    work.steps = work.changes = nullptr;
}

void release_ph_hessian_work(PhHessianWork &work) {
    HessianRows &w = work.rows;
    double **rows[] = {&w.outer, &w.rows, &w.weight, &w.pack, &w.curvature};
    for (double **p : rows) release_vect(*p);
    // Rows gathered but not yet summed go with the block; a count left above 0 would claim rows
    // that are no longer held.
    w.pending = 0;
    CaseWalkSums &c = work.case_walk;
    double **cases[] = {&c.running, &c.tied,           &c.leaving,
                        &c.sources, &c.part_curvature, &c.part_sources};
    for (double **p : cases) release_vect(*p);
    SlotWalkSums &s = work.slot_walk;
    double **slots[] = {&s.slot_sums, &s.slot_total, &s.slot_shift, &s.tied,      &s.slot_u,
                        &s.sources,   &s.hidden,     &s.case_slots, &s.passed, &s.members};
    for (double **p : slots) release_vect(*p);
}

void release_work(Core &core) {
    CallSlots &slots = core.slots;
    // parametric prediction; the grid in use returns to the training set's own
    free_matrix(slots.test_input, slots.test_count);
    free_matrix(slots.test_output, slots.test_count);
    // The unit count comes from the network store, so this has to run while the network the grid
    // was built for is still in place.
    free_d3matrix(slots.test_grid, slots.test_count, core.network.unit_count);
    slots.test_input = slots.test_output = nullptr;
    slots.test_grid = nullptr;
    release_vect(slots.test_hazard);
    // During a prediction grid_output may point at test_grid, freed above, and would be left
    // dangling without this.
    core.training.grid_output = core.training.train_grid;
    // proportional-hazards prediction
    free_matrix(slots.pred_input, slots.pred_count);
    free_matrix(slots.pred_output, slots.pred_count);
    slots.pred_input = slots.pred_output = nullptr;
    release_vect(slots.pred_time_values);
    release_minimiser_work(slots.vm);
    release_lbfgs_work(slots.lb);
    // Hessians
    free_Lmatrix(slots.hess_lower, slots.hess_n);
    slots.hess_lower = nullptr;
    release_vect(slots.hess_curv);
    release_vect(slots.hess_share);
    // Freed by the recorded hess_units, so the network's present size does not matter here.
    free_dmatrix(slots.hess_wout, slots.hess_units);
    slots.hess_wout = nullptr;
    release_ph_hessian_work(slots.ph_hess);
    // Takes no argument because this work area lies outside Core.
    release_multistate_work();
    release_build();
}

}  // namespace qx

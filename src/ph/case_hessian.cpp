// case_hessian.cpp - the rows of model kind 1's Hessian (hessian_rows.h): each case's u_k with
// weight q_k, and each event's risk-set sum m_e with weight -alpha_e, on one walk over the
// cases. The risk sets are those of the gradient: in stored order without a schedule (case
// i's event closes the cases up to i), over the schedule's tie groups with one.
#include "hessian_rows.h"
#include "ph.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../frame/threads.h"
#include "../state/state.h"

namespace qx {

namespace {

const double *case_hidden(CaseArrays &arrays, int k) {
    return arrays.case_hidden + static_cast<long>(k) * arrays.hidden_lanes;
}

// sum c d2 eta over the cases into w.curvature: the cases cut into curvature_parts ranges fixed
// by their count, each summed into a block of its own on the threads, the blocks then added in
// order (the same sums on any number of threads).
constexpr int curvature_parts = 64;

void case_curvature(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                    CallSlots &slots, HessianRows &w) {
    CaseWalkSums &s = slots.ph_hess.case_walk;
    const Layout &f = w.f;
    const long size = curvature_size(f), N = training.train_count;
    if (size == 0) return;
    s.part_curvature = case_array(curvature_parts * size);
    s.part_sources = case_array(thread_count() * (f.n + 1L));
    run_chunks(curvature_parts, (N / curvature_parts + 1) * size, [&](int c, int slot) {
        double *block = s.part_curvature + c * size, *z = s.part_sources + slot * (f.n + 1L);
        for (long k = N * c / curvature_parts; k < N * (c + 1) / curvature_parts; k++)
            add_curvature(f, block, case_hidden(arrays, k), ph_case_sources(network, arrays, k, z),
                          arrays.case_residual[k]);
    });
    for (int c = 0; c < curvature_parts; c++)
        for (long q = 0; q < size; q++) w.curvature[q] += s.part_curvature[c * size + q];
}

// The walk over order's groups (walk_risk_sums): each case joining adds its row u_k with
// weight q_k = w_k delta_k - c_k, and the events' rows follow their group: over a schedule by
// its tie rule (add_group_rows); in stored order case i's event closes the cases up to i with
// alpha = 1/S_i^2, S_i the value's case_risk_sum.
template <class Order>
void walk_cases(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                CaseArrays &arrays, CallSlots &slots, HessianRows &w, const Order &order) {
    CaseWalkSums &s = slots.ph_hess.case_walk;
    const bool efron = schedule.held && schedule.ties == TIES_EFRON;
    auto visit = [&](int k, const double *u) {
        const double event_weight = training.case_status[k] ? order.weight(k) : 0.0;
        add_row(w, u, event_weight - arrays.case_residual[k]);
    };
    auto close = [&](int g, const double *m, const double *events, double S_g, double D,
                     double wD, int d) {
        if (schedule.held) {
            add_group_rows(w, efron, m, events, S_g, D, wD, d);
            return;
        }
        const double S = arrays.case_risk_sum[g];
        add_row(w, m, -1.0 / (S * S));
    };
    walk_risk_sums(network, training, schedule, arrays, order, w.f, s.running, s.tied,
                   s.leaving, s.sources, visit, close);
}

}  // namespace

const double *ph_case_sources(NetworkStore &network, CaseArrays &arrays, int k, double *z) {
    const int n = network.input_count;
    const float *x = arrays.case_inputs + static_cast<long>(k / 4) * 4 * n + k % 4;
    z[0] = 1.0;
    for (int r = 1; r <= n; r++) z[r] = x[4 * (r - 1)];
    return z;
}

void ph_case_derivatives(NetworkStore &network, CaseArrays &arrays, const Layout &f, int k,
                         double *z, double *u) {
    slot_derivatives(f, arrays.case_hidden + static_cast<long>(k) * arrays.hidden_lanes,
                     ph_case_sources(network, arrays, k, z), u);
}

void case_hessian(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                  CaseArrays &arrays, CallSlots &slots, const double *params, double *out) {
    CaseWalkSums &s = slots.ph_hess.case_walk;
    ph_case_residuals(network, training, schedule, arrays, params);
    HessianRows &w = hold_hessian_rows(network, slots);
    s.running = case_array(w.f.width);
    s.tied = case_array(w.f.width);
    s.leaving = case_array(w.f.width);
    s.sources = case_array(w.f.n + 1);
    case_curvature(network, training, arrays, slots, w);
    const StoredOrder stored{training.train_count};
    if (schedule.held)
        walk_cases(network, training, schedule, arrays, slots, w, ScheduleOrder{schedule});
    else walk_cases(network, training, schedule, arrays, slots, w, stored);
    write_hessian(network, w, out);
}

}  // namespace qx

// slot_hessian.cpp - the rows of model kind 2's Hessian (hessian_rows.h), summed over the
// cases and the time slots where each is at risk: the gradient's backward sweep hands each
// case's residuals c(t) over its slots to a sink that adds u(t) with weight -c(t) and the
// curvature c(t) d2 eta(t); one forward walk keeps the risk-set sums m(t) of r u at every slot
// and adds each event's u with its weight w (so that each u(t) carries q = w delta - c in
// all) and its m_e with weight -alpha_e. The risk sets are the gradient's: in stored order
// without a schedule, over the schedule's tie groups with one.
#include <cmath>
#include <cstring>
#include "hessian_rows.h"
#include "ph.h"
#include "schedule.h"
#include "slot_sums.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../state/instance.h"

namespace qx {

namespace {

// The walk's own sums, released by release_slot_hessian_work.
HessianRows *rows_in_use = nullptr;
double *slot_sums = nullptr;   // [T * width]: m(t), row t the sum of r u over the risk set at t
double *slot_total = nullptr;  // [T]: the sum of r there
double *slot_shift = nullptr;  // [T]: the shift m(t) of both (slot_sums.h)
double *tied = nullptr;        // [width]: sum of r u over the current tie group's events
double *slot_u = nullptr;      // [width]: u of the case at hand at one slot
double *sources = nullptr;     // [n+1]: z of the case at hand at one slot
double *hidden = nullptr;      // [H]: its hidden outputs there
double *case_slots = nullptr;  // [H * T]: the case's hidden outputs at every slot, unit by unit

// Case k's hidden outputs at every slot into case_slots, and its inputs into sources.
void take_case(const Layout &f, int k) {
    const float *x = training.train_input[k];
    slot_hidden(x, case_slots, training.time_count);
    sources[0] = 1.0;
    for (int r = 1; r < f.n; r++) sources[r] = x[r - 1];
}

// u of the case taken at slot t (z_0 = 1, its inputs, the slot's time point as the last) into
// slot_u, and the z and h it was formed from.
void slot_row(const Layout &f, int t) {
    const int T = training.time_count;
    sources[f.n] = training.time_values[t];
    for (int j = 0; j < f.H; j++) hidden[j] = case_slots[static_cast<long>(j) * T + t];
    slot_derivatives(f, hidden, sources, slot_u);
}

// The gradient's sink: case k's rows u(t) with weight -c(t), and its curvature.
void residual_sink(int k, int last, const double *c, int) {
    HessianRows &w = *rows_in_use;
    take_case(w.f, k);
    for (int t = 0; t <= last; t++) {
        slot_row(w.f, t);
        add_row(w, slot_u, -c[t]);
        add_curvature(w.f, w.curvature, hidden, sources, c[t]);
    }
}

// Adds weight w_k r_k(t) u_k(t) to m(t) and w_k r_k(t) to its total at the slots t = 0..v of
// case k, r_k(t) its relative risk there (rho, or with a schedule exp(eta - slot_shift));
// leaves slot_u at u_k(v).
void add_to_slots(const Layout &f, int k, int v, double weight) {
    const double *rho = training.risk_output[k][1], *eta = training.risk_output[k][0];
    take_case(f, k);
    for (int t = 0; t <= v; t++) {
        slot_row(f, t);
        const double r =
            weight * (schedule.held ? std::exp(eta[t] - slot_shift[t]) : rho[t]);
        double *m = slot_sums + static_cast<long>(t) * f.width;
        for (int q = 0; q < f.used; q++) m[q] += r * slot_u[q];
        slot_total[t] += r;
    }
}

// Stored order: case i's event at its slot v closes the cases up to i at risk there, alpha =
// 1/S^2.
void walk_cases(HessianRows &w) {
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        const int v = training.case_time_index[i];
        if (v < 0) continue;
        poll_interrupt_every(work, 4L * w.f.width * (v + 1L));
        add_to_slots(w.f, i, v, 1.0);
        if (!training.case_status[i]) continue;
        add_row(w, slot_u, 1.0);
        const double S = arrays.case_risk_sum[i];
        add_row(w, slot_sums + static_cast<long>(v) * w.f.width, -1.0 / (S * S));
    }
}

// The schedule's tie groups, each at its cases' common slot: as for kind 1 (case_hessian.cpp),
// each case joining and leaving the sums at every slot where it is at risk, the sums at slot
// t relative to the running shift slot_shift(t) of the value's walk (group_sums), raised as each
// group opens.
void walk_schedule(HessianRows &w) {
    const RiskSchedule &rs = schedule;
    const Layout &f = w.f;
    const int T = training.time_count;
    const bool efron = rs.ties == TIES_EFRON;
    long work = 0;
    auto reset = [&] {
        std::memset(slot_sums, 0, sizeof(double) * T * f.width);
        std::memset(slot_total, 0, sizeof(double) * T);
        for (int t = 0; t < T; t++) slot_shift[t] = no_shift_yet;
    };
    auto leave = [&](int k) {
        const int v = training.case_time_index[k];
        if (v >= 0) add_to_slots(f, k, v, -rs.weight[k]);
    };
    auto open = [&](int g) {
        for (int k = rs.group_start[g]; k < rs.group_start[g + 1]; k++)
            raise_shifts(training.risk_output[k][0], training.case_time_index[k], slot_shift,
                         [&](int t, double factor) {
                             double *m = slot_sums + static_cast<long>(t) * f.width;
                             for (int q = 0; q < f.used; q++) m[q] *= factor;
                             slot_total[t] *= factor;
                         });
    };
    auto join = [&](int k) {
        const int v = training.case_time_index[k];
        if (v < 0) return -1.0;
        poll_interrupt_every(work, 4L * f.width * (v + 1L));
        add_to_slots(f, k, v, rs.weight[k]);
        const double r =
            rs.weight[k] * std::exp(training.risk_output[k][0][v] - slot_shift[v]);
        if (training.case_status[k]) {
            add_row(w, slot_u, rs.weight[k]);
            if (efron)
                for (int q = 0; q < f.used; q++) tied[q] += r * slot_u[q];
        }
        return r;
    };
    auto risk_sum = [&](int g) { return slot_total[training.case_time_index[rs.group_start[g]]]; };
    auto close = [&](int g, double S_g, double D, double wD, int d) {
        const double *m =
            slot_sums + static_cast<long>(training.case_time_index[rs.group_start[g]]) * f.width;
        add_group_rows(w, efron, m, tied, S_g, D, wD, d);
        if (efron) std::memset(tied, 0, sizeof(double) * f.width);
    };
    walk_groups(rs, training.case_status, reset, leave, open, join, risk_sum, close);
}

}  // namespace

void release_slot_hessian_work() {
    rows_in_use = nullptr;
    release_vect(slot_sums);
    release_vect(slot_total);
    release_vect(slot_shift);
    release_vect(tied);
    release_vect(slot_u);
    release_vect(sources);
    release_vect(hidden);
    release_vect(case_slots);
}

// Leaves each row's last input at the time point of the case's own slot, as the entry point
// documents.
void slot_hessian(const double *params, double *out) {
    HessianRows &w = hold_hessian_rows();
    const int T = training.time_count;
    rows_in_use = &w;
    slot_sums = case_array(static_cast<long>(T) * w.f.width);
    slot_total = case_array(T);
    slot_shift = case_array(T);
    tied = case_array(w.f.width);
    slot_u = case_array(w.f.width);
    sources = case_array(w.f.n + 1);
    hidden = case_array(w.f.H);
    case_slots = case_array(static_cast<long>(w.f.H) * T);
    ph_slot_residuals(params, residual_sink);
    if (schedule.held) walk_schedule(w);
    else walk_cases(w);
    write_hessian(w, out);
    for (int i = 0; i < training.train_count; i++) {
        const int v = training.case_time_index[i];
        if (v >= 0) training.train_input[i][w.f.n - 1] = training.time_values[v];
    }
}

}  // namespace qx

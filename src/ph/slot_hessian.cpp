// slot_hessian.cpp - the rows of model kind 2's Hessian (hessian_rows.h), summed over the
// cases and the time slots where each is at risk: the gradient's backward sweep hands each
// case's residuals c(t) over its slots to a sink that adds u(t) with weight -c(t) and the
// curvature c(t) d2 eta(t); one forward walk keeps the risk-set sums m(t) of r u at every slot
// and adds each event's u with its weight w (so that each u(t) carries q = w delta - c in
// all) and its m_e with weight -alpha_e. The risk sets are the gradient's: in stored order
// without a schedule, over the schedule's tie groups with one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "hessian_rows.h"
#include "ph.h"
#include "schedule.h"
#include "slot_sums.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../state/state.h"

namespace qx {

namespace {

// Case k's hidden outputs at every slot into case_slots, and its inputs into sources.
void take_case(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
               CallSlots &slots, const Layout &f, int k) {
    SlotWalkSums &s = slots.ph_hess.slot_walk;
    const float *x = training.train_input[k];
    slot_hidden(network, training, arrays, x, s.case_slots, training.time_count);
    s.sources[0] = 1.0;
    for (int r = 1; r < f.n; r++) s.sources[r] = x[r - 1];
}

// u of the case taken at slot t (z_0 = 1, its inputs, the slot's time point as the last) into
// slot_u, and the z and h it was formed from.
void slot_row(TrainingStore &training, CallSlots &slots, const Layout &f, int t) {
    SlotWalkSums &s = slots.ph_hess.slot_walk;
    const int T = training.time_count;
    s.sources[f.n] = training.time_values[t];
    for (int j = 0; j < f.H; j++) s.hidden[j] = s.case_slots[static_cast<long>(j) * T + t];
    slot_derivatives(f, s.hidden, s.sources, s.slot_u);
}

// The stores and rows of the gradient's sink.
struct SinkContext {
    NetworkStore &network;
    TrainingStore &training;
    CaseArrays &arrays;
    CallSlots &slots;
    HessianRows &rows;
};

// The gradient's sink: case k's rows u(t) with weight -c(t), and its curvature.
void residual_sink(void *context, int k, int last, const double *c, int) {
    const SinkContext &sc = *static_cast<const SinkContext *>(context);
    NetworkStore &network = sc.network;
    TrainingStore &training = sc.training;
    CaseArrays &arrays = sc.arrays;
    CallSlots &slots = sc.slots;
    SlotWalkSums &s = slots.ph_hess.slot_walk;
    HessianRows &w = sc.rows;
    take_case(network, training, arrays, slots, w.f, k);
    for (int t = 0; t <= last; t++) {
        slot_row(training, slots, w.f, t);
        add_row(w, s.slot_u, -c[t]);
        add_curvature(w.f, w.curvature, s.hidden, s.sources, c[t]);
    }
}

// Adds weight w_k r_k(t) u_k(t) to m(t) and w_k r_k(t) to its total at the slots t = 0..v of
// case k, r_k(t) its relative risk there (rho, or with a schedule exp(eta - slot_shift), and
// then also to the ledger); leaves slot_u at u_k(v).
void add_to_slots(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                  CaseArrays &arrays, CallSlots &slots, const Layout &f, int k, int v,
                  double weight) {
    SlotWalkSums &s = slots.ph_hess.slot_walk;
    const double *rho = training.risk_output[k][1], *eta = training.risk_output[k][0];
    SlotLedger ledger{s.passed, s.members};
    take_case(network, training, arrays, slots, f, k);
    for (int t = 0; t <= v; t++) {
        slot_row(training, slots, f, t);
        const double r =
            weight * (schedule.held ? std::exp(eta[t] - s.slot_shift[t]) : rho[t]);
        double *m = s.slot_sums + static_cast<long>(t) * f.width;
        for (int q = 0; q < f.used; q++) m[q] += r * s.slot_u[q];
        s.slot_total[t] += r;
        if (schedule.held)
            ledger.enter(t, std::fabs(r), weight > 0.0 ? 1.0 : -1.0, eta[t] != outside_risk);
    }
}

// Over a schedule, after group g's exits: the sums at each slot they reach that has no
// members cleared, and those that may have lost their small members (the ledger) formed
// again from the members of the stratum from position first on, at the largest of their
// shifts.
void form_slots_again(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                      CaseArrays &arrays, CallSlots &slots, const Layout &f, int first, int g) {
    SlotWalkSums &s = slots.ph_hess.slot_walk;
    const RiskSchedule &rs = schedule;
    SlotLedger ledger{s.passed, s.members};
    int top = -1;
    for (int e = rs.exit_start[g]; e < rs.exit_start[g + 1]; e++)
        top = std::max(top, training.case_time_index[rs.exit_case[e]]);
    for (int t = 0; t <= top; t++) {
        const int state = ledger.stale(t, s.slot_total[t]);
        if (state == 0) continue;
        double *m = s.slot_sums + static_cast<long>(t) * f.width;
        std::memset(m, 0, sizeof(double) * f.width);
        s.slot_total[t] = 0.0;
        s.slot_shift[t] = no_shift_yet;
        auto at_risk = [&](int k) {
            return rs.weight[k] > 0.0 && training.case_time_index[k] >= t &&
                   training.risk_output[k][0][t] != outside_risk;
        };
        if (state == 2) {
            s.slot_shift[t] = members_shift(rs, first, g, at_risk, [&](int k) {
                return training.risk_output[k][0][t] + std::log(rs.weight[k]);
            });
            each_member(rs, first, g, at_risk, [&](int k) {
                take_case(network, training, arrays, slots, f, k);
                slot_row(training, slots, f, t);
                const double r =
                    weighted_exp(rs.weight[k], training.risk_output[k][0][t] - s.slot_shift[t]);
                for (int q = 0; q < f.used; q++) m[q] += r * s.slot_u[q];
                s.slot_total[t] += r;
            });
        } else {
            s.members[t] = 0.0;
        }
        s.passed[t] = s.slot_total[t];
    }
}

// The walk over order's groups, each at its cases' common slot: as for kind 1 (case_hessian.cpp),
// each case joining and leaving the sums at every slot where it is at risk. Over a schedule
// the sums at slot t are relative to the running shift slot_shift(t) of the value's walk
// (group_sums), raised as each group opens, and each group closes by its tie rule; in stored
// order case i's event at its slot v closes the cases up to i at risk there with alpha =
// 1/S_i^2, S_i the value's case_risk_sum.
template <class Order>
void walk_slots(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                CaseArrays &arrays, CallSlots &slots, HessianRows &w, const Order &order) {
    SlotWalkSums &s = slots.ph_hess.slot_walk;
    const RiskSchedule &rs = schedule;
    const Layout &f = w.f;
    const int T = training.time_count;
    const bool efron = rs.held && rs.ties == TIES_EFRON;
    long work = 0;
    int first = 0;  // the position of the stratum's first case
    auto reset = [&] {
        std::memset(s.slot_sums, 0, sizeof(double) * T * f.width);
        std::memset(s.slot_total, 0, sizeof(double) * T);
        for (int t = 0; t < T; t++) s.slot_shift[t] = no_shift_yet;
        SlotLedger{s.passed, s.members}.clear(T);
    };
    auto leave = [&](int k) {
        const int v = training.case_time_index[k];
        if (v >= 0) add_to_slots(network, training, schedule, arrays, slots, f, k, v,
                                 -order.weight(k));
    };
    auto open = [&](int g) {
        if (!rs.held) return;
        if (rs.opens_stratum[g]) first = rs.group_start[g];
        form_slots_again(network, training, schedule, arrays, slots, f, first, g);
        for (int k = rs.group_start[g]; k < rs.group_start[g + 1]; k++)
            raise_shifts(training.risk_output[k][0], training.case_time_index[k],
                         std::log(rs.weight[k]), s.slot_shift, [&](int t, double factor) {
                             double *m = s.slot_sums + static_cast<long>(t) * f.width;
                             for (int q = 0; q < f.used; q++) m[q] *= factor;
                             s.slot_total[t] *= factor;
                             s.passed[t] *= factor;
                         });
    };
    auto join = [&](int k) {
        const int v = training.case_time_index[k];
        if (v < 0) return -1.0;
        poll_interrupt_every(work, 4L * f.width * (v + 1L));
        add_to_slots(network, training, schedule, arrays, slots, f, k, v, order.weight(k));
        if (!training.case_status[k]) return 0.0;
        add_row(w, s.slot_u, order.weight(k));
        if (!efron) return 0.0;
        const double r =
            rs.weight[k] * std::exp(training.risk_output[k][0][v] - s.slot_shift[v]);
        for (int q = 0; q < f.used; q++) s.tied[q] += r * s.slot_u[q];
        return r;
    };
    auto slot_of = [&](int g) { return training.case_time_index[order.first(g)]; };
    auto risk_sum = [&](int g) {
        return rs.held ? s.slot_total[slot_of(g)] : arrays.case_risk_sum[order.first(g)];
    };
    auto close = [&](int g, double S_g, double D, double wD, int d) {
        const double *m = s.slot_sums + static_cast<long>(slot_of(g)) * f.width;
        if (!rs.held) {
            add_row(w, m, -1.0 / (S_g * S_g));
            return;
        }
        add_group_rows(w, efron, m, s.tied, S_g, D, wD, d);
        if (efron) std::memset(s.tied, 0, sizeof(double) * f.width);
    };
    reset();
    walk_order(order, training.case_status, reset, leave, open, join, risk_sum, close);
}

}  // namespace

// Leaves each row's last input at the time point of the case's own slot, as the entry point
// documents.
void slot_hessian(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                  CaseArrays &arrays, CallSlots &slots, const double *params, double *out) {
    SlotWalkSums &s = slots.ph_hess.slot_walk;
    HessianRows &w = hold_hessian_rows(network, slots);
    const int T = training.time_count;
    s.slot_sums = case_array(static_cast<long>(T) * w.f.width);
    s.slot_total = case_array(T);
    s.slot_shift = case_array(T);
    s.tied = case_array(w.f.width);
    s.slot_u = case_array(w.f.width);
    s.sources = case_array(w.f.n + 1);
    s.hidden = case_array(w.f.H);
    s.case_slots = case_array(static_cast<long>(w.f.H) * T);
    s.passed = case_array(T);
    s.members = case_array(T);
    SinkContext context = {network, training, arrays, slots, w};
    ph_slot_residuals(network, training, schedule, arrays, params, residual_sink, &context);
    const StoredOrder stored{training.train_count};
    if (schedule.held)
        walk_slots(network, training, schedule, arrays, slots, w, ScheduleOrder{schedule});
    else walk_slots(network, training, schedule, arrays, slots, w, stored);
    write_hessian(network, w, out);
    for (int i = 0; i < training.train_count; i++) {
        const int v = training.case_time_index[i];
        if (v >= 0) training.train_input[i][w.f.n - 1] = training.time_values[v];
    }
}

}  // namespace qx

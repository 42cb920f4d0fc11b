// slot_value.cpp - the forward sums of model kind 2 per time slot (slot_walk.h) in both orders:
// the value over the cases in stored order and over a schedule's tie groups, and the
// baseline hazard's terms in stored order (kinds 1 and 2). Stored order reads the pass's
// relative risks rho_k(t) and takes the logarithm of a running product; a schedule forms
// w_k exp(eta_k(t) - m(t)) relative to its shifts and adds up the tie groups' log sums.
#include <cmath>
#include "ph.h"
#include "slot_lanes.h"
#include "slot_sums.h"
#include "slot_walk.h"
#include "../state/state.h"

namespace qx {

namespace {

// The stored order's outputs and relative risks as the pass left them (kind 1: one slot).
struct StoredRisks {
    TrainingStore &training;
    bool one_slot;
    int slot(int k) const { return one_slot ? 0 : training.case_time_index[k]; }
    double risk(int k, int t) const { return training.risk_output[k][1][t]; }
    void enter(int k, int v, double *S, double sign) const {
        for (int t = 0; t <= v; t++) S[t] += sign * risk(k, t);
    }
    double term(int k, int v) const { return training.risk_output[k][0][v]; }
    void reset() {}
    void open(int, double *) {}
};

// l's log sums in stored order: the events' S(v_i) + 1e-30 multiplied into a running product
// whose logarithm is taken once it leaves [1e-200, 1e200]; the event's S(v_i) goes to
// case_risk_sum.
struct StoredValue : StoredRisks {
    CaseArrays &arrays;
    double logs = 0.0, product = 1.0;
    void close(int g, double S, double, double, int) {
        arrays.case_risk_sum[g] = S;
        product *= S + 1e-30;
        if (product >= 1e-200 && product <= 1e200) return;
        logs += std::log(product);
        product = 1.0;
    }
};

// The baseline hazard's term 1 / S(v_i) of each event i in stored order.
struct StoredHazard : StoredRisks {
    double *hazard;
    void close(int g, double S, double, double, int) { hazard[g] = 1.0 / S; }
};

// Over a schedule: r_k(t) = w_k exp(eta_k(t) - m(t)) with m(t) of slot_sums.h, raised as each
// group opens (left at 0 without shift_groups), and each group's tie terms, its shift M_g =
// m(v_g) kept in group_shift. After a group's exits, a sum at a slot they reach that has no
// members is cleared, and one that may have lost its small members (the ledger of
// slot_sums.h) is formed again from them, its shift then the largest of theirs.
// Kind 2 with shift_groups (the objective's walk, on outputs at the slots at risk as its pass
// formed them) marks each case's outputs at the slots where it is in no risk set with events
// as its group opens, before its shifts are raised: the groups with events at slot t span
// the window lo(t)..hi(t) of the stratum's groups; a case of group g that leaves before group
// exit_k and is in the risk set of one of them has g <= hi(t) and exit_k > lo(t), so a case
// that fails the test is in none (slot_lanes.h). The marks stay for the residuals and the
// Hessian.
template <class Outputs> struct ScheduleValue {
    Outputs out;
    const RiskSchedule &rs;
    double *m;
    SlotLedger ledger;
    int shift_groups;
    const int *status;
    double *lo, *hi;  // [T] each, kind 2's windows of the stratum at hand
    double logs = 0.0;
    int first = 0;     // the position of the stratum's first case
    int pending = -1;  // the one case of the group just opened, marked as it joins
    int slot(int k) const { return out.slot(k); }
    const double *eta(int k) const { return out.eta(k); }
    bool member(int k, int t) const { return rs.weight[k] > 0.0 && eta(k)[t] != outside_risk; }
    double risk(int k, int t) const { return weighted_exp(rs.weight[k], eta(k)[t] - m[t]); }
    void enter(int k, int v, double *S, double sign) {
        if constexpr (Outputs::in_lanes) {
            // the cases join in stored order: the one `ahead` after k is asked for now
            if (sign > 0.0 && k + ahead < rs.cases && slot(k + ahead) >= 0)
                prefetch_slots(eta(k + ahead), slot(k + ahead) + 1);
            if (k == pending && sign > 0.0)
                slot_mark_join(out.row(k), v, rs.weight[k], rs.case_group[k], rs.exit_group[k],
                               lo, hi, m, S, ledger.passed, ledger.members);
            else
                slot_join(eta(k), v, rs.weight[k], sign, m, S, ledger.passed, ledger.members);
            return;
        }
        for (int t = 0; t <= v; t++) {
            const double r = risk(k, t);
            S[t] += sign * r;
            ledger.enter(t, r, sign, member(k, t));
        }
    }
    double term(int k, int v) const { return rs.weight[k] * (eta(k)[v] - m[v]); }
    double unshifted() const { return shift_groups ? no_shift_yet : 0.0; }
    void reset() {
        for (int t = 0; t < out.slots(); t++) m[t] = unshifted();
        ledger.clear(out.slots());
    }
    // lo(t) and hi(t) of the stratum that opens at group g0 (none: lo = G, hi = -1).
    void windows(int g0) {
        for (int t = 0; t < out.slots(); t++) {
            lo[t] = rs.groups;
            hi[t] = -1;
        }
        for (int g = g0; g < rs.groups && (g == g0 || !rs.opens_stratum[g]); g++) {
            const int v = slot(rs.group_start[g]);
            bool events = false;
            for (int k = rs.group_start[g]; k < rs.group_start[g + 1]; k++)
                events = events || status[k] != 0;
            if (v < 0 || !events) continue;
            if (g < lo[v]) lo[v] = g;
            if (g > hi[v]) hi[v] = g;
        }
    }
    void open(int g, double *S) {
        pending = -1;
        if (rs.opens_stratum[g]) first = rs.group_start[g];
        if (Outputs::in_lanes && shift_groups && (g == 0 || rs.opens_stratum[g])) windows(g);
        int top = -1;
        for (int e = rs.exit_start[g]; e < rs.exit_start[g + 1]; e++)
            if (slot(rs.exit_case[e]) > top) top = slot(rs.exit_case[e]);
        for (int t = 0; t <= top; t++) {
            const int state = ledger.stale(t, S[t]);
            if (state != 0) form_again(g, t, state == 2, S);
        }
        if (!shift_groups) return;
        const bool one = rs.group_start[g + 1] - rs.group_start[g] == 1;
        for (int k = rs.group_start[g]; k < rs.group_start[g + 1]; k++) {
            if constexpr (Outputs::in_lanes) {
                if (one) pending = k;  // marked, raised and joined in one sweep by enter
                else
                    slot_mark_raise(out.row(k), slot(k), rs.weight[k], g, rs.exit_group[k], lo,
                                    hi, m, S, ledger.passed);
                continue;
            }
            raise_shifts(eta(k), slot(k), std::log(rs.weight[k]), m, [&](int t, double factor) {
                S[t] *= factor;
                ledger.passed[t] *= factor;
            });
        }
    }
    // S(t) and m(t) from the members of group g's risk set at slot t (none: cleared).
    void form_again(int g, int t, bool members, double *S) {
        S[t] = 0.0;
        m[t] = unshifted();
        auto at_risk = [&](int k) { return slot(k) >= t && member(k, t); };
        if (members && shift_groups)
            m[t] = members_shift(rs, first, g, at_risk,
                                 [&](int k) { return eta(k)[t] + std::log(rs.weight[k]); });
        if (members) each_member(rs, first, g, at_risk, [&](int k) { S[t] += risk(k, t); });
        ledger.passed[t] = S[t];
        if (!members) ledger.members[t] = 0.0;
    }
    void close(int g, double S, double D, double wD, int d) {
        const TieTerms terms = tie_terms(rs.ties, S, D, wD, d);
        logs += terms.log_sum;
        rs.group_a[g] = terms.a;
        rs.group_b[g] = terms.b;
        rs.group_shift[g] = m[slot(rs.group_start[g])];
    }
};

}  // namespace

double slot_sums(TrainingStore &training, CaseArrays &arrays) {
    StoredValue terms{{training, false}, arrays};
    const double etas = slot_walk(StoredOrder{training.train_count}, training.case_status,
                                  training.time_count, training.risk_sum_by_time, terms);
    return etas - (terms.logs + std::log(terms.product));
}

namespace {

// The value's walk over the schedule's groups (slot_walk) on outputs: S in S, the shifts, the
// ledger and (kind 2) the windows of its marks in work (3 slots() doubles, kind 2 5).
template <class Outputs>
double schedule_value(const Outputs &out, const int *status, RiskSchedule &schedule, double *S,
                      double *work, int shift_groups) {
    const RiskSchedule &rs = schedule;
    for (int g = 0; g < rs.groups; g++) {
        rs.group_a[g] = rs.group_b[g] = 0.0;
        rs.group_shift[g] = no_scale_yet;  // a group without events adds nothing backward
    }
    const int T = out.slots();
    double *windows = Outputs::in_lanes ? work + 3 * T : nullptr;
    ScheduleValue<Outputs> terms{out, rs, work, {work + T, work + 2 * T}, shift_groups,
                                 status, windows, windows ? windows + T : nullptr};
    const double etas = slot_walk(ScheduleOrder{rs}, status, T, S, terms);
    return etas - terms.logs;
}

}  // namespace

double slot_group_sums(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays,
                       int shift_groups) {
    return schedule_value(SlotOutputs{training}, training.case_status, schedule,
                          training.risk_sum_by_time,
                          arrays.slot_buffer + 3L * training.time_count, shift_groups);
}

double shifted_group_sums(const double *eta, const int *status, RiskSchedule &schedule) {
    double S = 0.0, work[3];
    return schedule_value(CaseOutputs{eta}, status, schedule, &S, work, 1);
}

void stored_hazard_terms(NetworkStore &network, TrainingStore &training, double *hazard) {
    const int N = training.train_count;
    for (int i = 0; i < N; i++) hazard[i] = 0.0;
    const bool one_slot = network.model_kind == KIND_PH;
    double one = 0.0;
    StoredHazard terms{{training, one_slot}, hazard};
    slot_walk(StoredOrder{N}, training.case_status, one_slot ? 1 : training.time_count,
              one_slot ? &one : training.risk_sum_by_time, terms);
}

}  // namespace qx

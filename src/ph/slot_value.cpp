// slot_value.cpp - the forward sums of model kind 2 per time slot (slot_walk.h) in both orders:
// the value over the cases in stored order and over a schedule's tie groups, and the
// baseline hazard's terms in stored order (kinds 1 and 2). Stored order reads the pass's
// relative risks rho_k(t) and takes the logarithm of a running product; a schedule forms
// w_k exp(eta_k(t) - m(t)) relative to its shifts and adds up the tie groups' log sums.
#include <cmath>
#include "ph.h"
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
// m(v_g) kept in group_shift.
struct ScheduleValue {
    TrainingStore &training;
    const RiskSchedule &rs;
    double *m;
    int shift_groups;
    double logs = 0.0;
    int slot(int k) const { return training.case_time_index[k]; }
    double risk(int k, int t) const {
        return rs.weight[k] * std::exp(training.risk_output[k][0][t] - m[t]);
    }
    double term(int k, int v) const {
        return rs.weight[k] * (training.risk_output[k][0][v] - m[v]);
    }
    void reset() {
        for (int t = 0; t < training.time_count; t++) m[t] = shift_groups ? no_shift_yet : 0.0;
    }
    void open(int g, double *S) {
        if (!shift_groups) return;
        for (int k = rs.group_start[g]; k < rs.group_start[g + 1]; k++)
            raise_shifts(training.risk_output[k][0], training.case_time_index[k],
                         std::log(rs.weight[k]), m, [&](int t, double factor) { S[t] *= factor; });
    }
    void close(int g, double S, double D, double wD, int d) {
        const TieTerms terms = tie_terms(rs.ties, S, D, wD, d);
        logs += terms.log_sum;
        rs.group_a[g] = terms.a;
        rs.group_b[g] = terms.b;
        rs.group_shift[g] = m[training.case_time_index[rs.group_start[g]]];
    }
};

}  // namespace

double slot_sums(TrainingStore &training, CaseArrays &arrays) {
    StoredValue terms{{training, false}, arrays};
    const double etas = slot_walk(StoredOrder{training.train_count}, training.case_status,
                                  training.time_count, training.risk_sum_by_time, terms);
    return etas - (terms.logs + std::log(terms.product));
}

double slot_group_sums(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays,
                       int shift_groups) {
    const RiskSchedule &rs = schedule;
    for (int g = 0; g < rs.groups; g++) {
        rs.group_a[g] = rs.group_b[g] = 0.0;
        rs.group_shift[g] = no_scale_yet;  // a group without events adds nothing backward
    }
    ScheduleValue terms{training, rs, arrays.slot_buffer + 3L * training.time_count,
                        shift_groups};
    const double etas = slot_walk(ScheduleOrder{rs}, training.case_status, training.time_count,
                                  training.risk_sum_by_time, terms);
    return etas - terms.logs;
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

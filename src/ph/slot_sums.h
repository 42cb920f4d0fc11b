// slot_sums.h - the sums of model kind 2 over a schedule's tie groups, held relative to a shift
// per time slot (log-sum-exp), shared by the value, the gradient and the Hessian: forward, the
// risk-set sums at slot t relative to m(t), the largest output there of the cases joined so far;
// backward, the sums of the groups' terms a_g exp(-M_g) as alpha exp(-mu).
#ifndef QX_PH_SLOT_SUMS_H
#define QX_PH_SLOT_SUMS_H

#include <cmath>
#include "../state/state.h"

namespace qx {

// The output of a case at a slot where it is in no risk set with events, and of a case of
// weight 0 at every slot (risk_pass.cpp): its relative risk exp(eta - m) is 0 at any shift
// m, and it never raises one.
constexpr double outside_risk = -1e300;
// m(t) before any case joins a stratum's sums at t, below every output but outside_risk.
constexpr double no_shift_yet = -1e299;
// mu(t) before any group adds its term at t: exp(eta - mu) is 0 for every output.
constexpr double no_scale_yet = 1e300;

// Raises the shifts m[0..v] to a case's log weighted relative risks eta[0..v] + log_weight
// where these are larger, each sum held at slot t then multiplied by exp(m_old - m_new) <= 1
// through rescale(t, factor). Called for a group's cases before any of them joins, so that
// m(v_g) is the largest log weighted relative risk of the group's risk set (of the cases
// joined by g that are members at v_g) when its sums are read, and each sum is at least 1.
template <class Rescale>
inline void raise_shifts(const double *eta, int v, double log_weight, double *m,
                         Rescale rescale) {
    for (int t = 0; t <= v; t++) {
        const double top = eta[t] + log_weight;
        if (!(top > m[t])) continue;
        const double factor = std::exp(m[t] - top);
        m[t] = top;
        rescale(t, factor);
    }
}

// The outputs the sums over a schedule read: kind 2's at each of the store's time slots
// (slot_sums of the pass), and kind 1's as one slot, case_eta shifted by the common maximum
// (its sums at each group's shift when that maximum leaves risk sets far below it). in_lanes:
// the walks take their per-slot loops four slots at a time (slot_lanes.h).
struct SlotOutputs {
    static constexpr bool in_lanes = true;
    const TrainingStore &training;
    int slots() const { return training.time_count; }
    int slot(int k) const { return training.case_time_index[k]; }
    const double *eta(int k) const { return training.risk_output[k][0]; }
    double *row(int k) const { return training.risk_output[k][0]; }
};
struct CaseOutputs {
    static constexpr bool in_lanes = false;
    const double *case_eta;
    int slots() const { return 1; }
    int slot(int) const { return 0; }
    const double *eta(int k) const { return case_eta + k; }
};

// w exp(x), and 0 for a weight of 0 whatever x (such a case never sets a shift, so its x may
// lie far above one); 0 without calling exp where exp(x) is 0 (outside_risk, among others),
// which the C library reaches only by a slow path.
inline double weighted_exp(double w, double x) {
    return !(w > 0.0) || x < -746.0 ? 0.0 : w * std::exp(x);
}

// The walks' record of what passed through a risk set's running sum S(t) at each slot t: the
// total of the relative risks added and subtracted since S(t) was last formed from its
// members (at the same shift as S), and the count of members. A sum that holds less than
// lost_share of that total may have lost its small members to the rounding of subtractions
// (a case far above the rest leaving), and is formed again from its members; a sum with no
// members is 0.
constexpr double lost_share = 1e-6;
struct SlotLedger {
    double *passed, *members;  // [T] each
    void clear(int T) {
        for (int t = 0; t < T; t++) passed[t] = members[t] = 0.0;
    }
    void enter(int t, double r, double sign, bool member) {
        passed[t] += r;
        if (member) members[t] += sign;
    }
    // 0: S(t) holds; 1: S(t) has no members; 2: S(t) is to be formed again.
    int stale(int t, double S) const {
        if (members[t] <= 0.0) return passed[t] != 0.0 || S != 0.0 ? 1 : 0;
        return S < lost_share * passed[t] ? 2 : 0;
    }
};

// Visits the cases of the stratum from position first on that joined before group g and have
// not left by g's exits, those that member(k) accepts (at risk at the slot in question).
template <class Member, class Visit>
inline void each_member(const RiskSchedule &rs, int first, int g, Member member, Visit visit) {
    for (int k = first; k < rs.group_start[g]; k++)
        if (rs.exit_group[k] > g && member(k)) visit(k);
}

// The shift of a sum formed again over those members: the largest of their log weighted
// relative risks log_risk(k), no_shift_yet without any.
template <class Member, class LogRisk>
inline double members_shift(const RiskSchedule &rs, int first, int g, Member member,
                            LogRisk log_risk) {
    double top = no_shift_yet;
    each_member(rs, first, g, member, [&](int k) { top = std::fmax(top, log_risk(k)); });
    return top;
}

// The shift of a walk's running risk-set sums over a schedule of one slot (the Hessians' walks
// of kind 1 and of the multi-state sweep, at each group's shift): the largest eta_k + log w_k
// of the cases joined since the stratum opened, raised as each group opens, and the ledger
// of what passed through the sums; where a leaving case may have taken their small members
// with it, the sums are formed again from the members, at the largest of their shifts.
struct GroupShift {
    const RiskSchedule &rs;
    const double *eta;  // the cases' outputs, offsets included
    double shift = no_shift_yet, passed = 0.0, members = 0.0;
    int first = 0;      // the position of the stratum's first case
    double risk(int k) const { return weighted_exp(rs.weight[k], eta[k] - shift); }
    void reset() {
        shift = no_shift_yet;
        passed = members = 0.0;
    }
    void enter(int k, double r, double sign) {
        passed += r;
        if (rs.weight[k] > 0.0) members += sign;
    }
    // After group g's exits, with S the sums' total: empty() clears the other sums and add(k,
    // r) adds member k at relative risk r as the sums are formed again; scale(f) multiplies
    // them by f <= 1 as the shift rises.
    template <class Empty, class Add, class Scale>
    void open(int g, double &S, Empty empty, Add add, Scale scale) {
        if (rs.opens_stratum[g]) first = rs.group_start[g];
        const int state = rs.exit_start[g] < rs.exit_start[g + 1]
                              ? SlotLedger{&passed, &members}.stale(0, S) : 0;
        if (state != 0) {
            empty();
            S = 0.0;
            shift = no_shift_yet;
            auto member = [&](int k) { return rs.weight[k] > 0.0; };
            if (state == 2) {
                shift = members_shift(rs, first, g, member,
                                      [&](int k) { return eta[k] + std::log(rs.weight[k]); });
                each_member(rs, first, g, member, [&](int k) {
                    const double r = risk(k);
                    S += r;
                    add(k, r);
                });
            } else {
                members = 0.0;
            }
            passed = S;
        }
        for (int k = rs.group_start[g]; k < rs.group_start[g + 1]; k++) {
            const double top = eta[k] + std::log(rs.weight[k]);
            if (!(top > shift)) continue;
            const double factor = std::exp(shift - top);
            S *= factor;
            passed *= factor;
            scale(factor);
            shift = top;
        }
    }
};

// alpha exp(-mu) += a exp(-M), held at the smaller of the two shifts, so that each part is
// multiplied by a factor <= 1. Adding a = 0 changes nothing (nor lowers mu, against which a
// case far above M would overflow).
inline void add_scaled(double &alpha, double &mu, double a, double M) {
    if (a == 0.0) return;
    if (M < mu) {
        alpha = alpha * std::exp(M - mu) + a;
        mu = M;
    } else {
        alpha += a * std::exp(mu - M);
    }
}

}  // namespace qx

#endif

// schedule.h - the one place that knows the risk sets of a proportional-hazards store with a
// schedule attached (state.h, RiskSchedule): the walk over its tie groups, shared by the
// value, the gradient's terms, the baseline hazard and the Hessian, and the closed terms of
// one tie group under Breslow's or Efron's rule.
#ifndef QX_PH_SCHEDULE_H
#define QX_PH_SCHEDULE_H

#include "../state/state.h"

namespace qx {

// Releases the schedule's arrays, if held (safe to call twice); the store's release calls it.
void release_schedule(RiskSchedule &schedule);

// The closed terms of a tie group of d events whose weights sum to wD, in a risk set of
// weighted relative-risk sum S of which the events hold D: Breslow takes each event's term
// over the whole risk set, Efron the sums S_j = S - (j/d) D, j = 0..d-1, each with the mean
// event weight wD/d. log_sum = (wD/d) sum_j log(S_j + 1e-30); a = (wD/d) sum_j 1/(S_j +
// 1e-30), the group's baseline-hazard increment; b = (wD/d) sum_j (j/d)/(S_j + 1e-30), the
// part of a that an event of the group itself leaves out of its own risk.
struct TieTerms {
    double log_sum, a, b;
};
TieTerms tie_terms(int ties, double S, double D, double wD, int d);

// The chunks of tie groups of the scans (group_scan.cpp): chunk c holds the groups whose
// first case lies in cases c*chunk_cases..(c+1)*chunk_cases-1, from group
// chunk_first_group(c) on (G past the last chunk that holds a group start).
int chunk_first_group(RiskSchedule &schedule, int c);

// Kind 1 (group_scan.cpp), on the relative risks rho of the objective's pass in case_rho and
// its outputs in case_eta, or, given the shift M (null: none), on the outputs alone, which it
// shifts in place, forming rho = exp(eta - M): weights case_rho in place (r_k = w_k rho_k),
// leaves each group's tie terms in rs.group_a and group_b, and returns the log partial
// likelihood, the sum over events of w_k eta_k less the groups' log sums. With shift_groups,
// where a group's sum is too small for the common shift, the sums are taken again at each
// group's own shift (shifted_group_sums) and arrays.group_shifted is set, for the gradient
// and the Hessian.
double scan_group_sums(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays,
                       int shift_groups, const double *shift);
// Kind 1, after scan_group_sums (and nothing else on chunk_values, where it left the first
// pass of this scan): the residuals c_k = w_k delta_k - r_k (A_k - delta_k b_g)
// into case_residual, A_k the sum of a over the groups whose risk sets hold case k (from its
// own group g to the one it leaves before, or its stratum's end): under Efron an event of
// group g carries only the share (1 - j/d) of its own group's sums. Uses case_risk_sum as
// scratch for the exits' terms.
void scan_group_residuals(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays);
// Kind 1 in stored order, after the value's sums (case_rho the relative risks, case_risk_sum
// the S_i): the residuals c_k = delta_k - rho_k A_k, A_k the sum of 1/S_i over the events i
// >= k, by the same backward walk, into case_residual.
void case_residuals(TrainingStore &training, CaseArrays &arrays);

// The tie groups a walk runs over, in the walk's order: a schedule's (ScheduleOrder), or the
// cases in stored order (StoredOrder), each case a group of its own, of weight 1, in one
// stratum that holds every case before it and none leaves.
struct ScheduleOrder {
    const RiskSchedule &rs;
    int groups() const { return rs.groups; }
    bool opens(int g) const { return rs.opens_stratum[g] != 0; }
    int exit_begin(int g) const { return rs.exit_start[g]; }
    int exit_end(int g) const { return rs.exit_start[g + 1]; }
    int exit_case(int e) const { return rs.exit_case[e]; }
    int first(int g) const { return rs.group_start[g]; }
    int end(int g) const { return rs.group_start[g + 1]; }
    double weight(int k) const { return rs.weight[k]; }
};
struct StoredOrder {
    int cases;
    int groups() const { return cases; }
    bool opens(int) const { return false; }
    int exit_begin(int) const { return 0; }
    int exit_end(int) const { return 0; }
    int exit_case(int) const { return 0; }
    int first(int g) const { return g; }
    int end(int g) const { return g + 1; }
    double weight(int) const { return 1.0; }
};

// Walks the groups of order in turn: reset() where a group opens a stratum; leave(k) for
// every case k that exits before the group, which takes it out of the running sums; open(g)
// before the group's cases join; join(k) for every case k of the group, which adds the case
// to the running sums and returns its weighted relative risk at the group's time (-1 for a
// case in no risk set, which then counts as no event either); then close(g, S, D, wD, d)
// with S the running sum at the group's time (from risk_sum(g)), D and wD the group's
// events' weighted relative risks and weights, d their count; status[k] marks the events.
template <class Order, class Reset, class Leave, class Open, class Join, class RiskSum,
          class Close>
void walk_order(const Order &order, const int *status, Reset reset, Leave leave, Open open,
                Join join, RiskSum risk_sum, Close close) {
    for (int g = 0; g < order.groups(); g++) {
        if (order.opens(g)) reset();
        for (int e = order.exit_begin(g); e < order.exit_end(g); e++) leave(order.exit_case(e));
        open(g);
        double D = 0.0, wD = 0.0;
        int d = 0;
        for (int k = order.first(g); k < order.end(g); k++) {
            const double r = join(k);
            if (r < 0.0 || !status[k]) continue;
            D += r;
            wD += order.weight(k);
            d++;
        }
        if (d > 0) close(g, risk_sum(g), D, wD, d);
    }
}

// walk_order over the groups of schedule rs.
template <class Reset, class Leave, class Open, class Join, class RiskSum, class Close>
void walk_groups(const RiskSchedule &rs, const int *status, Reset reset, Leave leave, Open open,
                 Join join, RiskSum risk_sum, Close close) {
    walk_order(ScheduleOrder{rs}, status, reset, leave, open, join, risk_sum, close);
}

// The same walk with nothing to do as a group opens.
template <class Reset, class Leave, class Join, class RiskSum, class Close>
void walk_groups(const RiskSchedule &rs, const int *status, Reset reset, Leave leave, Join join,
                 RiskSum risk_sum, Close close) {
    walk_groups(rs, status, reset, leave, [](int) {}, join, risk_sum, close);
}

}  // namespace qx

#endif

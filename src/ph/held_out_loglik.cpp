// held_out_loglik.cpp - the log partial likelihood of held_out_loglik.h. Each stratum's tie
// groups are walked from the latest time back, the risk sum S growing as cases join it; S is
// kept relative to the largest eta m of the cases joined so far (rescaled when a larger one
// joins), so no risk set underflows and none is formed as a difference of sums.
#include <cmath>
#include "held_out_loglik.h"

namespace qx {

double held_out_loglik(const SortedRiskSets &rs, const double *eta, const int *keep,
                       bool efron) {
    double loglik = 0.0, sum = 0.0, top = -INFINITY;
    for (int g = rs.groups - 1; g >= 0; g--) {
        if (rs.last[g] == rs.stratum_last[g]) {  // the latest group of a stratum
            sum = 0.0;
            top = -INFINITY;
        }
        double group_top = -INFINITY;
        for (int k = rs.first[g]; k <= rs.last[g]; k++) {
            const int row = rs.order[k];
            if (keep[row] && rs.weight[k] > 0.0 && eta[row] > group_top) group_top = eta[row];
        }
        if (group_top == -INFINITY) continue;  // no kept case
        if (group_top > top) {
            sum *= std::exp(top - group_top);
            top = group_top;
        }
        double event_sum = 0.0, event_weight = 0.0, event_eta = 0.0;
        int events = 0;
        for (int k = rs.first[g]; k <= rs.last[g]; k++) {
            const int row = rs.order[k];
            const double w = rs.weight[k];
            if (!keep[row] || !(w > 0.0)) continue;
            const double r = w * std::exp(eta[row] - top);
            sum += r;
            if (rs.event[k]) {
                event_sum += r;
                event_weight += w;
                event_eta += w * eta[row];
                events++;
            }
        }
        if (!events) continue;
        double log_sums = 0.0;
        if (efron) {
            for (int j = 0; j < events; j++)
                log_sums += std::log(sum - (static_cast<double>(j) / events) * event_sum);
            log_sums *= event_weight / events;
        } else {
            log_sums = event_weight * std::log(sum);
        }
        loglik += event_eta - log_sums - event_weight * top;
    }
    return loglik;
}

}  // namespace qx

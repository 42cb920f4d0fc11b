// hazard_gradient.cpp - the kernel of qx_ph_hazard_gradient (src/api): for each tie group of a kind-1
// store with a schedule, the gradient over the weights of its baseline-hazard increment and
// the variance term of that increment, from which the R interface forms the standard errors
// of predicted cumulative hazards (the delta method, as survfit.coxph does for the linear
// model). With r = w exp(eta + offset) unshifted, S and m = sum r u over the group's risk
// set, D and tied the same over its d events (weights summing to wD), S_j = S - (j/d) D:
//     increment  a_g = (wD/d) sum_j 1 / S_j,
//     variance   v_g = (wD/d) sum_j 1 / S_j^2,
//     gradient   d a_g / d w = -(wD/d) sum_j (m - (j/d) tied) / S_j^2,
// Breslow's rule the one term j = 0 with weight wD; the output bias's entry is -a_g.
#include <cstring>
#include <R.h>
#include <Rinternals.h>
#include "hazard_gradient.h"
#include "hessian_rows.h"
#include "ph.h"
#include "schedule.h"
#include "../frame/host.h"
#include "../net/net.h"
#include "../state/state.h"

namespace qx {

// The walk over the schedule's groups into v[g] and the G x W column-major matrix grad.
void hazard_gradient(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                     CaseArrays &arrays, const Layout &f, double *v, double *grad,
                     double *running, double *tied,
                     double *u, double *z) {
    const RiskSchedule &rs = schedule;
    const bool efron = rs.ties == TIES_EFRON;
    const int G = rs.groups, W = network.weight_count;
    auto close = [&](int g, const double *m, const double *events, double S_g, double D,
                     double wD, int d) {
        const int terms = efron ? d : 1;
        const double share_weight = efron ? wD / d : wD;
        double variance = 0.0;
        for (int c = 0; c < W; c++) {
            const int q = layout_index(network, f, c);
            grad[g + static_cast<long>(c) * G] = q < 0 ? -rs.group_a[g] : 0.0;
        }
        for (int j = 0; j < terms; j++) {
            const double share = static_cast<double>(j) / d, s = S_g - share * D + 1e-30,
                         t = share_weight / (s * s);
            variance += t;
            for (int c = 0; c < W; c++) {
                const int q = layout_index(network, f, c);
                if (q >= 0) grad[g + static_cast<long>(c) * G] -= t * (m[q] - share * events[q]);
            }
        }
        v[g] = variance;
    };
    walk_risk_sums(network, training, schedule, arrays, ScheduleOrder{schedule}, f, running, tied,
                   u, z, [](int, const double *) {}, close);
}

}  // namespace qx

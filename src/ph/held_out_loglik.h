// held_out_loglik.h - the log partial likelihood of a subset of right-censored cases at fixed
// linear predictors, over tie groups sorted once by stratum and time: what cross-validation
// scores each grid fit with (the R interface's qx_cv). Plain arrays in, one number out.
#ifndef QX_PH_HELD_OUT_LOGLIK_H
#define QX_PH_HELD_OUT_LOGLIK_H

namespace qx {

// The cases sorted by stratum, then time: case k of the order is row order[k] (0-based) of
// eta and keep; weight and event follow the sorted order. Tie group g holds sorted positions
// first[g]..last[g] (0-based, groups increasing), and stratum_last[g] is the last position of
// its stratum. Cases with keep 0 or weight 0 are left out.
struct SortedRiskSets {
    int n, groups;
    const int *order, *first, *last, *stratum_last, *event;
    const double *weight;
};

// sum over tie groups with d > 0 kept events of [sum_events w_i eta_i - (Breslow) w_D log S
// or (Efron) (w_D / d) sum_{j<d} log(S - (j / d) S_D)], S the weighted risk sum of the kept
// cases of the stratum at or after the group's time and S_D that of its kept events.
double held_out_loglik(const SortedRiskSets &rs, const double *eta, const int *keep,
                       bool efron);

}  // namespace qx

#endif

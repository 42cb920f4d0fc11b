// schedule.cpp - the risk-set schedule of a proportional-hazards store: its release and the
// closed terms of a tie group; qx_ph_schedule (src/api/ph_schedule.cpp) attaches it.
#include <cmath>
#include <R.h>
#include <Rinternals.h>
#include "schedule.h"
#include "../frame/alloc.h"
#include "../frame/host.h"

namespace qx {

void release_schedule(RiskSchedule &schedule) {
    RiskSchedule &rs = schedule;
    release_vect(rs.group_start);
    release_vect(rs.opens_stratum);
    release_vect(rs.exit_start);
    release_vect(rs.exit_case);
    release_vect(rs.case_group);
    release_vect(rs.exit_group);
    release_vect(rs.weight);
    release_vect(rs.offset);
    release_vect(rs.group_a);
    release_vect(rs.group_b);
    release_vect(rs.group_shift);
    rs.held = 0;
    rs.cases = rs.groups = 0;
}

TieTerms tie_terms(int ties, double S, double D, double wD, int d) {
    // events of weight 0 add nothing, even where the risk set's sum is 0 up to rounding
    if (!(wD > 0.0)) return {0.0, 0.0, 0.0};
    if (ties == TIES_BRESLOW || d == 1) {
        const double s = S + 1e-30;
        return {wD * std::log(s), wD / s, 0.0};
    }
    // the logarithm of a product of the S_j, closed while the product is far inside the
    // double range (each factor lies in [1e-30, S])
    double logs = 0.0, product = 1.0, a = 0.0, b = 0.0;
    for (int j = 0; j < d; j++) {
        const double f = static_cast<double>(j) / d, s = S - f * D + 1e-30;
        a += 1.0 / s;
        b += f / s;
        product *= s;
        if (product >= 1e-150 && product <= 1e150) continue;
        logs += std::log(product);
        product = 1.0;
    }
    const double mean = wD / d;
    return {mean * (logs + std::log(product)), mean * a, mean * b};
}

}  // namespace qx

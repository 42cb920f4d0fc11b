// slot_sums.h - the sums of model kind 2 over a schedule's tie groups, held relative to a shift
// per time slot (log-sum-exp), shared by the value, the gradient and the Hessian: forward, the
// risk-set sums at slot t relative to m(t), the largest output there of the cases joined so far;
// backward, the sums of the groups' terms a_g exp(-M_g) as alpha exp(-mu).
#ifndef QX_PH_SLOT_SUMS_H
#define QX_PH_SLOT_SUMS_H

#include <cmath>

namespace qx {

// The output of a case at a slot where it is in no risk set with events (risk_pass.cpp): its
// relative risk exp(eta - m) is 0 at any shift m, and it never raises one.
constexpr double outside_risk = -1e300;
// m(t) before any case joins a stratum's sums at t, below every output but outside_risk.
constexpr double no_shift_yet = -1e299;
// mu(t) before any group adds its term at t: exp(eta - mu) is 0 for every output.
constexpr double no_scale_yet = 1e300;

// Raises the shifts m[0..v] to the outputs eta[0..v] where these are larger, each sum held
// at slot t then multiplied by exp(m_old - m_new) <= 1 through rescale(t, factor). Called
// for a group's cases before any of them joins, so that m(v_g) is the largest output of the
// group's risk set (of the cases joined by g that are members at v_g) when its sums are read.
template <class Rescale>
inline void raise_shifts(const double *eta, int v, double *m, Rescale rescale) {
    for (int t = 0; t <= v; t++) {
        if (!(eta[t] > m[t])) continue;
        const double factor = std::exp(m[t] - eta[t]);
        m[t] = eta[t];
        rescale(t, factor);
    }
}

// alpha exp(-mu) += a exp(-M), held at the smaller of the two shifts, so that each part is
// multiplied by a factor <= 1. Adding (0, no_scale_yet) changes nothing.
inline void add_scaled(double &alpha, double &mu, double a, double M) {
    if (M < mu) {
        alpha = alpha * std::exp(M - mu) + a;
        mu = M;
    } else {
        alpha += a * std::exp(mu - M);
    }
}

}  // namespace qx

#endif

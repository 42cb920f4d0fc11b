// event_terms.h - one case's event-time term E and output signal dE/d eta for distribution
// types 1-4 and 6, from the parts of the case that need exp or the normal distribution
// function, so that the per-case path and the four-case path of models without hidden units
// share one formula. The templates take the type as a constant (the four-case loops are
// built per type); event_term and event_signal switch on dist_type.
#ifndef QX_PARAM_EVENT_TERMS_H
#define QX_PARAM_EVENT_TERMS_H

#include <cmath>
#include <type_traits>
#include "../state/state.h"

namespace qx {

// E for output eta, event indicator delta and time t (lt = log t), from s = theta
// (dist_param) or the scale (type 6), es = e^s, z = es (lt + eta), and special = e^eta
// (type 1), e^z (types 2 and 4; unused when the term is capped at z > 80) or 1 - Phi(z)
// (types 3 and 6; unused when capped at z >= 7).
template <int T>
inline double event_term_of(double eta, double delta, double t, double lt, double s, double es,
                            double z, double special) {
    if constexpr (T == DIST_EXPONENTIAL) {
        return special * t - delta * eta;
    } else if constexpr (T == DIST_LOGLOGISTIC || T == DIST_WEIBULL) {
        if (z > 80) return 999999.0;
        const double theta = s, p = es;
        if constexpr (T == DIST_WEIBULL)
            return special - delta * ((p - 1) * (eta + lt) + theta + eta);
        const double l = std::log(special + 1);
        return l - delta * (theta + eta + (p - 1) * (eta + lt) - l);
    } else {
        if (!(z < 7)) return 999999.0;
        return -delta * ((s - lt) - 0.5 * z * z) - (1 - delta) * std::log(special);
    }
}

// The output signal e_0 = dE/d eta for target y (the event indicator) from the same parts
// (types 2 and 4 read e^z whatever z), and in g dE/ds (types 2-4 and 6; 0 for type 1).
template <int T>
inline double event_signal_of(double o, float y, double t, double lt, double es, double z,
                              double special, double &g) {
    if constexpr (T == DIST_EXPONENTIAL) {
        g = 0.0;
        return special * t - y;
    } else if constexpr (T == DIST_LOGLOGISTIC || T == DIST_WEIBULL) {
        const double pw = es, ez = special;
        if constexpr (T == DIST_LOGLOGISTIC) {
            g = -((y - ez) * z / (ez + 1) + y);
            return pw * (ez - y) / (ez + 1);
        }
        g = -((lt + o) * pw * (y - ez) + y);
        return (ez - y) * pw;
    } else {
        const double delta = y;
        const double q = static_cast<float>(1.0f - y);
        if (z < 7) {
            const double phi = std::exp(-0.5 * z * z) / 2.5066282746310002;
            const double ratio = phi / special;
            g = q * z * ratio - delta * (1 - z * z);
            return q * es * ratio + delta * es * z;
        }
        if constexpr (T == DIST_LOGNORMAL) {
            g = -delta * (1 - z * z) + q * z * z;
            return es * delta * z + es * q * z;
        }
        g = 999999.0;
        return 999999.0;
    }
}

// Calls f with the distribution type as a compile-time constant (an
// std::integral_constant) for the types with a closed-form event term, otherwise() for others.
template <class F, class G> inline double with_dist_type(int dist_type, F f, G otherwise) {
    switch (dist_type) {
    case DIST_EXPONENTIAL: return f(std::integral_constant<int, DIST_EXPONENTIAL>());
    case DIST_LOGLOGISTIC: return f(std::integral_constant<int, DIST_LOGLOGISTIC>());
    case DIST_LOGNORMAL: return f(std::integral_constant<int, DIST_LOGNORMAL>());
    case DIST_WEIBULL: return f(std::integral_constant<int, DIST_WEIBULL>());
    case DIST_LOGNORMAL_SCALE: return f(std::integral_constant<int, DIST_LOGNORMAL_SCALE>());
    default: return otherwise();
    }
}

inline double event_term(int dist_type, double eta, double delta, double t, double lt, double s,
                         double es, double z, double special) {
    return with_dist_type(
        dist_type,
        [&](auto type) {
            return event_term_of<decltype(type)::value>(eta, delta, t, lt, s, es, z, special);
        },
        [] { return 0.0; });
}

inline double event_signal(int dist_type, double o, float y, double t, double lt, double es,
                           double z, double special, double &g) {
    return with_dist_type(
        dist_type,
        [&](auto type) {
            return event_signal_of<decltype(type)::value>(o, y, t, lt, es, z, special, g);
        },
        [&] {
            g = 0.0;
            return 0.0;
        });
}

}  // namespace qx

#endif

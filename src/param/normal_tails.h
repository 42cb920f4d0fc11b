// normal_tails.h - log Phi(z) and log(1 - Phi(z)) of the standard normal distribution to
// full double precision over the whole line, from the C library's erfc and, far in the lower
// tail where erfc underflows, the asymptotic series of Mills' ratio. No R API: the worker
// threads of the blocked path call them.
#ifndef QX_PARAM_NORMAL_TAILS_H
#define QX_PARAM_NORMAL_TAILS_H

#include <cmath>

namespace qx {

// Q(z) = 1 - Phi(z) = erfc(z / sqrt 2) / 2 for z >= 0, to the relative precision of erfc:
// z / sqrt 2 is rounded to x with a remainder dx (from a fused multiply-add and the low part
// of 1/sqrt 2), and erfc(x + dx) = erfc(x) - dx (2 / sqrt pi) e^{-x^2} to first order, since
// a rounded argument alone would cost a relative error of z^2 times the rounding. Past x = 27
// erfc is subnormal or 0 and takes no correction.
inline double normal_upper_tail(double z) {
    const double sqrt1_2_hi = M_SQRT1_2, sqrt1_2_lo = -0x1.bdd3413b26456p-55;
    const double x = z * sqrt1_2_hi;
    if (!(x < 27)) return 0.5 * std::erfc(x);
    const double dx = std::fma(z, sqrt1_2_hi, -x) + z * sqrt1_2_lo;
    return 0.5 * (std::erfc(x) - dx * M_2_SQRTPI * std::exp(-x * x));
}

// log Phi(z), from the smaller tail Q = Q(|z|):
//   z >= 0:       log1p(-Q), to the relative precision of Q;
//   -20 < z < 0:  log Q;
//   z <= -20:     -z^2/2 - log(-z) - log sqrt(2 pi) + log(1 + sum_k (-1)^k (2k-1)!! / z^2k),
// the series summed while its terms fall below 1e-17 (at |z| >= 20 they fall for some two
// hundred terms, far past that). Beyond z = 37.5 Q leaves the normal numbers and log Phi(z)
// = -Q keeps only the precision of a subnormal.
inline double log_normal_cdf(double z) {
    if (z >= 0) return std::log1p(-normal_upper_tail(z));
    if (z > -20) return std::log(normal_upper_tail(-z));
    if (z < -1e154) return -HUGE_VAL;  // z^2 overflows: Phi(z) is 0 (NaN falls through)
    const double r = 1 / (z * z);
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 60; k++) {
        term *= -(2 * k - 1) * r;
        sum += term;
        if (std::fabs(term) < 1e-17) break;
    }
    return -0.5 * z * z - std::log(-z) - 0.918938533204672741780329736406 + std::log(sum);
}

// log(1 - Phi(z)) = log Phi(-z).
inline double log_normal_survival(double z) { return log_normal_cdf(-z); }

}  // namespace qx

#endif

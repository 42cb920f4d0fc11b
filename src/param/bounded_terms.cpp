// bounded_terms.cpp - the case terms of bounded_terms.h. With g = log f0 of the standard
// density, S0 and F0 its survival and distribution functions and z_L = e^s (log L + eta),
// z_R = z_L + w (w = e^s gap): exact -(s - log t + g(z)), right -log S0(z_L), left
// -log F0(z_R), interval -log D with D = S0(z_L) - S0(z_R). D and the differences between
// the two ends are formed from quantities exact in w (expm1, log1p, a series in the half
// width for the normal), never as a difference of two rounded probabilities, so that narrow
// intervals and intervals far in either tail keep their precision. The normal's log tails are
// normal_tails.h's, which call no R API, so that worker threads may form the terms.
#include <cmath>
#include "bounded_terms.h"
#include "normal_tails.h"
#include "../state/state.h"

namespace qx {

namespace {

const double LOG_SQRT_2PI = 0.918938533204672741780329736406;

// log(1 - e^x) for x <= 0.
double log1mexp(double x) {
    return x > -M_LN2 ? std::log(-std::expm1(x)) : std::log1p(-std::exp(x));
}

// log(1 - exp(-e^lx)), the log of 1 - e^-x given lx = log x (x may underflow).
double log1mexp_exp(double lx) {
    if (lx < -20) return lx - 0.5 * std::exp(lx);
    return log1mexp(-std::exp(lx));
}

// log(e^w - 1) for w > 0.
double log_expm1(double w) {
    return w <= 1 ? std::log(std::expm1(w)) : w + std::log1p(-std::exp(-w));
}

// log(1 + e^z).
double softplus(double z) {
    return z > 0 ? z + std::log1p(std::exp(-z)) : std::log1p(std::exp(z));
}

double plogis(double z) { return 1 / (1 + std::exp(-z)); }

// g = log f0 and its derivatives g1, g2 at z.
double log_density(int family, double z) {
    switch (family) {
    case STD_EXTREME: return z - std::exp(z);
    case STD_LOGISTIC: return -std::fabs(z) - 2 * std::log1p(std::exp(-std::fabs(z)));
    default: return -0.5 * z * z - LOG_SQRT_2PI;
    }
}

double log_density_1(int family, double z) {
    switch (family) {
    case STD_EXTREME: return -std::expm1(z);
    case STD_LOGISTIC: return -std::tanh(0.5 * z);
    default: return -z;
    }
}

double log_density_2(int family, double z) {
    switch (family) {
    case STD_EXTREME: return -std::exp(z);
    case STD_LOGISTIC: return -2 * plogis(z) * plogis(-z);
    default: return -1.0;
    }
}

double log_survival(int family, double z) {
    switch (family) {
    case STD_EXTREME: return -std::exp(z);
    case STD_LOGISTIC: return -softplus(z);
    default: return log_normal_survival(z);
    }
}

double log_distribution(int family, double z) {
    switch (family) {
    case STD_EXTREME: return log1mexp_exp(z);
    case STD_LOGISTIC: return -softplus(-z);
    default: return log_normal_cdf(z);
    }
}

// Derivatives in z of a term of one end: (dE/dz, d2E/dz2).
struct EndDerivs {
    double d1, d2;
};

// Right-censored at z: E = -log S0(z), whose derivatives are the hazard h0 and h0'.
EndDerivs right_derivs(int family, double z) {
    switch (family) {
    case STD_EXTREME: {
        const double h = std::exp(z);
        return {h, h};
    }
    case STD_LOGISTIC: {
        const double f = plogis(z);
        return {f, f * plogis(-z)};
    }
    default: {
        const double lam = std::exp(log_density(family, z) - log_survival(family, z));
        return {lam, lam * (lam - z)};
    }
    }
}

// Left-censored at z: E = -log F0(z), with r = f0 / F0: dE/dz = -r, d2E/dz2 = r (r - g1).
EndDerivs left_derivs(int family, double z) {
    switch (family) {
    case STD_EXTREME: {
        // r = x / (e^x - 1), x = e^z; r - g1 = r - 1 + x, by its series for small x
        const double x = std::exp(z);
        if (x < 1e-3) {
            const double tail = x * (0.5 + x * (1.0 / 12 - x * x / 720));
            return {-(1 - x + tail), (1 - x + tail) * tail};
        }
        // beyond x = 745 r = x e^-x / (1 - e^-x) underflows (and x itself may overflow)
        const double r = x > 745 ? 0.0 : x / std::expm1(x);
        if (r == 0) return {0.0, 0.0};
        return {-r, r * (r - 1 + x)};
    }
    case STD_LOGISTIC: {
        const double r = plogis(-z);
        return {-r, r * plogis(z)};
    }
    default: {
        const double r = std::exp(log_density(family, z) - log_distribution(family, z));
        return {-r, r * (r + z)};
    }
    }
}

// log D of an interval (z_L, z_L + w) of the normal, with half width h = w / 2 and midpoint
// m: by the series D = 2 h f0(m) sum_k h^2k He_2k(m) / (2k+1)! (He the Hermite polynomials)
// while h (|m| + 1) < 1/4, otherwise from the log survival (m >= 0) or log distribution
// (m < 0) function of both ends, on the side where their difference is well conditioned.
double normal_log_mass(double zl, double w) {
    const double h = 0.5 * w, m = zl + h;
    if (h * (std::fabs(m) + 1) < 0.25) {
        // He_{2k} and He_{2k+1} from the recurrence He_{n+1} = m He_n - n He_{n-1}; the
        // terms fall at least as fast as (h (|m| + 1))^2k / (2k+1)!
        double prev = 1.0, cur = m, sum = 1.0, coef = 1.0;
        for (int k = 1; k <= 14; k++) {
            const double even = m * cur - (2 * k - 1) * prev;
            prev = even;
            cur = m * even - 2 * k * cur;
            coef *= h * h / ((2.0 * k) * (2.0 * k + 1));
            const double term = coef * even;
            sum += term;
            if (k >= 2 && std::fabs(term) < 1e-18 * std::fabs(sum)) break;
        }
        return log_density(STD_NORMAL, m) + std::log(2 * h * sum);
    }
    const double zr = zl + w;
    if (m >= 0) {
        const double a = log_survival(STD_NORMAL, zl), b = log_survival(STD_NORMAL, zr);
        return a + log1mexp(b - a);
    }
    const double a = log_distribution(STD_NORMAL, zr), b = log_distribution(STD_NORMAL, zl);
    return a + log1mexp(b - a);
}

// The interval term in z_L and z_R = z_L + w. With rho_L = f0(z_L)/D, rho_R = f0(z_R)/D,
// dg = g(z_R) - g(z_L) and dg1 = g1(z_L) - g1(z_R), each exact in w:
//   A = dE/dz_L + dE/dz_R = rho_L - rho_R = -rho_L expm1(dg)
//   P = (d/dz_L + d/dz_R)^2 E = A (g1(z_L) + A) + rho_R dg1
//   Q = d2E/dz_R (dz_L + dz_R) = -rho_R (g1(z_R) + A),  E_RR = rho_R (rho_R - g1(z_R)),
// and with dz/d eta = e^s, dz/ds = z:
//   E_eta = e^s A, E_s = A z_L - rho_R w, E_ee = e^2s P, E_es = e^s (z_L P + w Q + A),
//   E_ss = z_L^2 P + 2 z_L w Q + w^2 E_RR + A z_L - rho_R w.
BoundedTerm interval_term(int family, double zl, double w, double es) {
    const double zr = zl + w;
    // log_dg1 = log dg1 for the extreme-value and logistic families
    double log_mass, dg, log_dg1 = 0.0;
    if (family == STD_NORMAL) {
        log_mass = normal_log_mass(zl, w);
        dg = -w * (zl + 0.5 * w);
    } else {
        // D = S0(z_L) (1 - e^-dH), dH = H(z_R) - H(z_L) exact in w
        double log_dh;
        if (family == STD_EXTREME) {
            log_dh = zl + log_expm1(w);
            dg = w - std::exp(log_dh);
            log_dg1 = log_dh;
        } else {
            const double ly = log_distribution(family, zl) + log_expm1(w);
            const double dh = softplus(ly);
            log_dh = ly < -20 ? ly - 0.5 * std::exp(ly) : std::log(dh);
            dg = w - 2 * dh;
            log_dg1 = M_LN2 + ly + log_survival(family, zr);
        }
        log_mass = log_survival(family, zl) + log1mexp_exp(log_dh);
    }
    const double rho_l = std::exp(log_density(family, zl) - log_mass);
    const double rho_r = std::exp(log_density(family, zr) - log_mass);
    const double g1l = log_density_1(family, zl), g1r = log_density_1(family, zr);
    const double a = -rho_l * std::expm1(dg);
    // where f0(z_R) underflows against D the upper end's terms vanish (g1 may be infinite)
    const double upper_dg1 = family == STD_NORMAL ? rho_r * w
                                                  : std::exp(log_density(family, zr) - log_mass +
                                                             log_dg1);
    const double p = a * (g1l + a) + upper_dg1;
    const double q = rho_r == 0 ? 0.0 : -rho_r * (g1r + a);
    const double err = rho_r == 0 ? 0.0 : rho_r * (rho_r - g1r);
    BoundedTerm t;
    t.e = -log_mass;
    t.e_eta = es * a;
    t.e_s = a * zl - rho_r * w;
    t.e_ee = es * es * p;
    t.e_es = es * (zl * p + w * q + a);
    t.e_ss = zl * zl * p + 2 * zl * w * q + w * w * err + a * zl - rho_r * w;
    return t;
}

// A term of one end z with dE/dz = d.d1 and d2E/dz2 = d.d2; `exact` adds the -s of the
// density's Jacobian to E and -1 to dE/ds.
BoundedTerm end_term(double e, EndDerivs d, double z, double es, bool exact) {
    BoundedTerm t;
    t.e = e;
    t.e_eta = es * d.d1;
    t.e_s = z * d.d1 - (exact ? 1.0 : 0.0);
    t.e_ee = es * es * d.d2;
    t.e_es = es * (z * d.d2 + d.d1);
    t.e_ss = z * z * d.d2 + z * d.d1;
    return t;
}

}  // namespace

BoundedTerm bounded_term(int family, int kind, double lo, double gap, double eta, double s) {
    const double es = std::exp(s), z = es * (lo + eta);
    switch (kind) {
    case BOUND_RIGHT:
        return end_term(-log_survival(family, z), right_derivs(family, z), z, es, false);
    case BOUND_LEFT:
        return end_term(-log_distribution(family, z), left_derivs(family, z), z, es, false);
    case BOUND_INTERVAL:
        return interval_term(family, z, es * gap, es);
    default:
        return end_term(-(s - lo + log_density(family, z)),
                        {-log_density_1(family, z), -log_density_2(family, z)}, z, es, true);
    }
}

}  // namespace qx

// bounded_terms.h - one case's negative log-likelihood E when its event time is known
// exactly, beyond a time (right-censored), before one (left-censored) or between two
// (interval-censored), for the location-scale families of log T, with its first and second
// derivatives in the network's output eta and the log inverse scale s.
#ifndef QX_PARAM_BOUNDED_TERMS_H
#define QX_PARAM_BOUNDED_TERMS_H

namespace qx {

// The standard distribution of z = e^s (log T + eta): extreme-value (exponential with s = 0,
// Weibull), logistic (log-logistic) or normal (log-normal).
enum StdFamily { STD_EXTREME = 0, STD_LOGISTIC = 1, STD_NORMAL = 2 };

// E and its derivatives: e_eta = dE/d eta, e_s = dE/ds, e_ee, e_es, e_ss the second ones.
struct BoundedTerm {
    double e, e_eta, e_s, e_ee, e_es, e_ss;
};

// The term of one case of `kind` (a BoundKind) with lo the log of its time (exact), of its
// lower end (right, interval) or of its upper end (left), and gap = log R - log L > 0 of an
// interval (unused otherwise). The exact term is -log f(t), the density of T itself.
BoundedTerm bounded_term(int family, int kind, double lo, double gap, double eta, double s);

}  // namespace qx

#endif

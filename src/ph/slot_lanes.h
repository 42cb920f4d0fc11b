// slot_lanes.h - the per-slot loops of kind 2's walks over a schedule (slot_value.cpp and the
// residuals of partial_likelihood.cpp), four slots at a time (slot_lanes.cpp): a case joining
// or leaving the risk-set sums S(t), the shifts m(t) raised to its outputs, its residual terms
// r_k(t) A(t) and their totals over its slots. Every slot's exponential is the four-lane one (a
// last partial four padded), so a slot's terms do not depend on where it sits; each sum at a
// slot keeps its order over the cases.
#ifndef QX_PH_SLOT_LANES_H
#define QX_PH_SLOT_LANES_H

#include "../net/simd.h"

namespace qx {

// Asks for the n slots from p to be brought into the cache, one request per 64-byte line: the
// walks read each case's outputs once, a row of risk_output between rows of other planes,
// which the processor's own prefetching reaches too late. Forced inline, and so must be any
// routine around it: GCC takes a function that only prefetches for one without effects and
// drops its calls.
QX_INLINE void prefetch_slots(const double *p, int n) {
    for (int t = 0; t < n; t += 8) __builtin_prefetch(p + t);
}

// How many cases ahead of the one at hand the walks ask for outputs.
constexpr int ahead = 12;

// At the slots t = 0..v of a case of weight w > 0 and outputs eta: r(t) = w exp(eta(t) - m(t)),
// S(t) += sign r(t), passed(t) += r(t), and members(t) += sign where eta(t) is not
// outside_risk (the ledger of slot_sums.h).
void slot_join(const double *eta, int v, double w, double sign, const double *m, double *S,
               double *passed, double *members);

// A case of group g that leaves before group exit, at risk at the slots 0..v, of weight w: its
// outputs at the slots where it is in no risk set with events, and at every slot for w <= 0,
// become outside_risk (slot_sums.h); it is a member at slot t where the window of groups with
// events there, lo(t)..hi(t) (none: lo > hi), meets its stay, g <= hi(t) and exit > lo(t).
// Then raise_shifts of slot_sums.h at its members, each sum S(t) and passed(t) multiplied by
// exp(m_old - m_new) where m(t) rises to eta(t) + log w.
void slot_mark_raise(double *eta, int v, double w, int g, int exit, const double *lo,
                     const double *hi, double *m, double *S, double *passed);

// slot_mark_raise, then slot_join of the case (sign +1), slot by slot in one sweep: for a case
// that joins right after its shifts are raised (the one case of its group).
void slot_mark_join(double *eta, int v, double w, int g, int exit, const double *lo,
                    const double *hi, double *m, double *S, double *passed, double *members);

// c(t) = sign (alpha(t) = 0 ? 0 : w exp(eta(t) - mu(t))) alpha(t) at the slots 0..last, for
// a case of weight w (0 for w <= 0 or NaN).
void slot_terms(const double *eta, int last, double w, double sign, const double *alpha,
                const double *mu, double *c);

// The sums over the slots 0..last of a case's residuals c(t) and of c(t) t_s (tv the time
// points), four slots to a lane each, the lanes then added in pairs.
void slot_totals(const double *c, const double *tv, int last, double *csum, double *ctime);

}  // namespace qx

#endif

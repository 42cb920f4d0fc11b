// slot_lanes.cpp - kind 2's per-slot loops of the walks over a schedule, four slots in the
// lanes (slot_lanes.h), in a plain and an AVX2 build. The slots of a last partial four go
// through padded copies of the arrays, whose padding lanes are computed and dropped.
#include <cmath>
#include "slot_lanes.h"
#include "slot_sums.h"
#include "../net/simd.h"

namespace qx {

namespace {

// The per-block lambdas are inlined into each build, so that they are compiled for it; the
// loops over the arrays of a block are unrolled, so that its four-lane values stay in
// registers.
#define QX_LAMBDA_INLINE __attribute__((always_inline))
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
#define QX_ALL_ARRAYS _Pragma("GCC unroll 8")
#else
#define QX_ALL_ARRAYS
#endif

// The k = 1..3 values from p in the first lanes of four, the others 0 (built in registers:
// lanes stored one by one and loaded as four would wait for the stores to retire).
QX_INLINE v4d first_lanes(const double *p, int k) {
    return v4d{n4d{p[0], k > 1 ? p[1] : 0.0, k > 2 ? p[2] : 0.0, 0.0}};
}

// Runs four(i, o) for the blocks of four slots t of 0..n-1, i holding the four values from t
// of the arrays read (in), o those of the arrays written (out), which four updates and which
// are stored back; a last partial block runs on its values padded with zeros, of which those
// of its slots are stored back.
template <int R, int A, class Four>
QX_INLINE void over_slots(int n, const double *const (&in)[R], double *const (&out)[A],
                          Four four) {
    v4d i4[R], o4[A];
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        QX_ALL_ARRAYS
        for (int q = 0; q < R; q++) i4[q] = load4(in[q] + t);
        QX_ALL_ARRAYS
        for (int q = 0; q < A; q++) o4[q] = load4(out[q] + t);
        four(i4, o4);
        QX_ALL_ARRAYS
        for (int q = 0; q < A; q++) store4(out[q] + t, o4[q]);
    }
    if (t >= n) return;
    QX_ALL_ARRAYS
    for (int q = 0; q < R; q++) i4[q] = first_lanes(in[q] + t, n - t);
    QX_ALL_ARRAYS
    for (int q = 0; q < A; q++) o4[q] = first_lanes(out[q] + t, n - t);
    four(i4, o4);
    QX_ALL_ARRAYS
    for (int q = 0; q < A; q++)
        for (int s = t; s < n; s++) out[q][s] = o4[q][s - t];
}

// exp(x) as exp4 gives it: where every lane lies in [-708, 709], inside the normal range,
// by exp4's own pieces with one scaling (the same value), else by exp4.
QX_INLINE v4d exp_of(const v4d &x) {
    const v4l out = (x < -708.0) | (x > 709.0);
    if (out[0] | out[1] | out[2] | out[3]) return exp4(x);
    n4l k;
    n4d p, q;
    exp_parts(x.n, k, p, q);
    v4d e{1.0 + 2.0 * p / (q - p)};
    scale_by_power_of_two<n4d, n4l, n4u>(e.n, k);
    return e;
}

// A joining (sign +1) or leaving (-1) case's four slots: r = w exp(eta - m), S += sign r,
// passed += r, members += sign where eta is no outside_risk (o: S, passed, members). The
// slots outside take exp(0), dropped for their r = 0, off the exponential's slow path.
QX_INLINE void join_four(const v4d &eta, const v4d &m, double w, double sign, v4d *o) {
    const v4l outside{eta.n == outside_risk};
    const v4d r = select4(outside, splat(0.0), exp_of(select4(outside, splat(0.0), eta - m)) * w);
    o[0] = o[0] + r * sign;
    o[1] = o[1] + r;
    o[2] = o[2] + select4(outside, splat(0.0), splat(sign));
}

// A case's four slots marked where it is no member (lo, hi the windows; first its group,
// leaves the group it leaves before), then the shifts raised (o: eta, m, S, passed).
QX_INLINE void mark_raise_four(const v4d &lo, const v4d &hi, double first, double leaves,
                               double log_weight, v4d *o) {
    const v4l member{(hi.n >= first) & (lo.n < leaves)};
    o[0] = select4(member, o[0], splat(outside_risk));
    const v4d top = o[0] + log_weight;
    const v4l up = top > o[1];
    if (!(up[0] | up[1] | up[2] | up[3])) return;
    const v4d factor = exp4(o[1] - top);
    o[1] = select4(up, top, o[1]);
    o[2] = select4(up, o[2] * factor, o[2]);
    o[3] = select4(up, o[3] * factor, o[3]);
}

QX_INLINE void slot_join_body(const double *eta, int v, double w, double sign, const double *m,
                              double *S, double *passed, double *members) {
    if (!(w > 0.0)) return;  // r = 0 and no member at every slot
    const double *const in[2] = {eta, m};
    double *const out[3] = {S, passed, members};
    over_slots(v + 1, in, out, [&](const v4d *i, v4d *o) QX_LAMBDA_INLINE {
        join_four(i[0], i[1], w, sign, o);
    });
}

// A case of weight w <= 0 is outside at every slot.
QX_INLINE bool mark_outside(double *eta, int v, double w) {
    if (w > 0.0) return false;
    for (int t = 0; t <= v; t++) eta[t] = outside_risk;
    return true;
}

QX_INLINE void slot_mark_raise_body(double *eta, int v, double w, int g, int exit,
                                    const double *lo, const double *hi, double *m, double *S,
                                    double *passed) {
    if (mark_outside(eta, v, w)) return;
    const double log_weight = std::log(w), first = g, leaves = exit;
    const double *const in[2] = {lo, hi};
    double *const out[4] = {eta, m, S, passed};
    over_slots(v + 1, in, out, [&](const v4d *i, v4d *o) QX_LAMBDA_INLINE {
        mark_raise_four(i[0], i[1], first, leaves, log_weight, o);
    });
}

QX_INLINE void slot_mark_join_body(double *eta, int v, double w, int g, int exit,
                                   const double *lo, const double *hi, double *m, double *S,
                                   double *passed, double *members) {
    if (mark_outside(eta, v, w)) return;
    const double log_weight = std::log(w), first = g, leaves = exit;
    const double *const in[2] = {lo, hi};
    double *const out[5] = {eta, m, S, passed, members};
    over_slots(v + 1, in, out, [&](const v4d *i, v4d *o) QX_LAMBDA_INLINE {
        mark_raise_four(i[0], i[1], first, leaves, log_weight, o);
        join_four(o[0], o[1], w, 1.0, o + 2);
    });
}

QX_INLINE void slot_terms_body(const double *eta, int last, double w, double sign,
                               const double *alpha, const double *mu, double *c) {
    const double *const in[3] = {eta, alpha, mu};
    double *const out[1] = {c};
    const bool weighted = w > 0.0;
    over_slots(last + 1, in, out, [&](const v4d *i, v4d *o) QX_LAMBDA_INLINE {
        // slots without terms yet (alpha 0, mu at no_scale_yet) and slots outside take exp(0),
        // dropped
        const v4l none{(i[1].n == 0.0) | (i[0].n == outside_risk)};
        const v4d r = weighted ? exp_of(select4(none, splat(0.0), i[0] - i[2])) * w : splat(0.0);
        o[0] = select4(none, splat(0.0), r) * sign * i[1];
    });
}

QX_INLINE void slot_totals_body(const double *c, const double *tv, int last, double *csum,
                                double *ctime) {
    const int n = last + 1;
    v4d s = splat(0.0), st = splat(0.0);
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        const v4d c4 = load4(c + t);
        s = s + c4;
        st = st + c4 * load4(tv + t);
    }
    if (t < n) {
        const v4d c4 = first_lanes(c + t, n - t);
        s = s + c4;
        st = st + c4 * first_lanes(tv + t, n - t);
    }
    *csum = (s[0] + s[1]) + (s[2] + s[3]);
    *ctime = (st[0] + st[1]) + (st[2] + st[3]);
}

}  // namespace

QX_TWO_BUILDS(slot_totals, slot_totals_body,
              (const double *c, const double *tv, int last, double *csum, double *ctime),
              (c, tv, last, csum, ctime))

QX_TWO_BUILDS(slot_join, slot_join_body,
              (const double *eta, int v, double w, double sign, const double *m, double *S,
               double *passed, double *members),
              (eta, v, w, sign, m, S, passed, members))

QX_TWO_BUILDS(slot_mark_raise, slot_mark_raise_body,
              (double *eta, int v, double w, int g, int exit, const double *lo,
               const double *hi, double *m, double *S, double *passed),
              (eta, v, w, g, exit, lo, hi, m, S, passed))

QX_TWO_BUILDS(slot_mark_join, slot_mark_join_body,
              (double *eta, int v, double w, int g, int exit, const double *lo,
               const double *hi, double *m, double *S, double *passed, double *members),
              (eta, v, w, g, exit, lo, hi, m, S, passed, members))

QX_TWO_BUILDS(slot_terms, slot_terms_body,
              (const double *eta, int last, double w, double sign, const double *alpha,
               const double *mu, double *c),
              (eta, last, w, sign, alpha, mu, c))

}  // namespace qx

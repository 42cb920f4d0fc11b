// block_terms.h - the case terms of a block of four cases of the one-hidden-layer, one-output
// parametric objective at their outputs eta (least squares, the entropy, the event terms of
// types 1 to 4, with or without event bounds), for both blocked paths: the four-lane loop of
// blocked_network.cpp and the register-blocked kernels of wide_blocks.cpp; and the switch
// that builds a chunk routine for each model of those paths.
#ifndef QX_PARAM_BLOCK_TERMS_H
#define QX_PARAM_BLOCK_TERMS_H

#include <cmath>
#include "param.h"
#include "event_terms.h"
#include "bounded_terms.h"
#include "../net/simd.h"
#include "../state/state.h"

namespace qx {

// The sums a chunk leaves at the head of its row: the data part of the objective, then its
// derivatives by the thetas (one, or one per stratum of attached bounds).
inline int row_head(EventBounds &bounds) { return 1 + (bounds.held ? bounds.strata : 1); }

// The type of block_terms for the bounded terms, beside the distribution types.
constexpr int bounded_type = -1;

// 1 - Phi(z), the normal distribution function formed as in the per-case path (1 less Phi),
// Phi(z) = erfc(-z / sqrt 2) / 2 from the C library, which worker threads may call.
inline double upper_normal_tail(double z) { return 1 - 0.5 * std::erfc(-z * M_SQRT1_2); }

// The output of a model of type 0: o = eta with squared error (o - y)^2, o = logistic(eta)
// with the same error, or o = logistic(eta) with the entropy
// -y log(o / y) - (1 - y) log((1 - o) / (1 - y)).
enum Output { linear_squares, logistic_squares, logistic_entropy };

// What the terms of a model read besides the cases: s = theta and es = e^s (types 2 to 4),
// the family of the bounded terms and whether their thetas are free.
struct TermModel {
    double s, es;
    int family;
    bool theta_free;
};

template <int T> inline TermModel term_model(NetworkStore &network, EventBounds &bounds) {
    const double s = network.dist_param;
    return {s, T <= DIST_EXPONENTIAL || T == bounded_type ? 0.0 : std::exp(s),
            T == bounded_type ? bounded_family(network) : 0,
            param_theta_count(network, bounds) > 0};
}

// The cases i..i+cases-1 (cases <= 4) at their outputs eta: their terms sum_i w_i E_i added
// to total, E = (o - y)^2 or the entropy for type 0 (o from eta as Out says). With Gradient
// the signal e = dE/d eta (2 (o - y), times o (1 - o) for a logistic output; o - y for the
// entropy) and the case weight go to the lanes of e and wv (lanes past `cases` stay 0), and
// dE/d theta, w_i times the signal's g, is added to theta in case order. The bounded terms
// (T = bounded_type) take E, e = dE/d eta and g = dE/ds from bounded_term at s = the theta of
// the case's stratum k (0 for the exponential), g summed into row[1 + k].
template <int T, int Out, bool Gradient>
QX_INLINE void block_terms(const TermModel &m, TrainingStore &training, CaseArrays &arrays,
                           EventBounds &bounds, long i, int cases, const v4d &eta, v4d &e,
                           v4d &wv, double &total, double &theta, double *row) {
    if constexpr (T == DIST_NONE && Out == logistic_entropy) {
        // both logarithms of the four cases at once; a part the case's y leaves out (y > 0
        // fails, or y < 1) takes coefficient 0 and log 1 = 0, which leaves the term as it is
        const v4d o = logistic4(eta), y = load4(arrays.case_target + i);
        const v4l has = y > 0.0, lacks = y < 1.0;
        const v4d hit = log4(select4(has, (o + 1e-80) / y, splat(1.0))),
                  miss = log4(select4(lacks, ((1.0 - o) + 1e-80) / (1.0 - y), splat(1.0))),
                  cy = select4(has, y, splat(0.0)), cm = select4(lacks, 1.0 - y, splat(0.0));
        for (int b = 0; b < cases; b++) {
            const double wt = training.case_weight[i + b];
            total += ((0.0 - cy[b] * hit[b]) - cm[b] * miss[b]) * wt;
            e[b] = o[b] - y[b];
            wv[b] = wt;
        }
    } else if constexpr (T == DIST_NONE) {
        const v4d out = Out == linear_squares ? eta : logistic4(eta);
        for (int b = 0; b < cases; b++) {
            const double o = out[b], y = arrays.case_target[i + b],
                         wt = training.case_weight[i + b];
            const double r = o - y;
            total += r * r * wt;
            e[b] = Out == linear_squares ? 2 * r : (1 - o) * o * (2 * r);
            wv[b] = wt;
        }
    } else if constexpr (T == bounded_type) {
        for (int b = 0; b < cases; b++) {
            const long c = i + b;
            const int k = bounds.stratum[c];
            const double wt = training.case_weight[c];
            const BoundedTerm t = bounded_term(m.family, bounds.kind[c], bounds.lo[c],
                                               bounds.gap[c], eta[b],
                                               m.theta_free ? bounds.theta[k] : 0.0);
            total += wt * t.e;
            if (!Gradient) continue;
            e[b] = t.e_eta;
            wv[b] = wt;
            if (m.theta_free) row[1 + k] += wt * t.e_s;
        }
    } else {
        const v4d z = m.es * (load4(arrays.case_log_time + i) + eta);
        v4d special;
        if constexpr (T == DIST_LOGNORMAL)
            for (int b = 0; b < 4; b++) special[b] = z[b] < 7 ? upper_normal_tail(z[b]) : 0.0;
        else special = exp4(T == DIST_EXPONENTIAL ? eta : z);
        for (int b = 0; b < cases; b++) {
            const long c = i + b;
            const double y = arrays.case_target[c], wt = training.case_weight[c],
                         t = training.case_time[c], lt = arrays.case_log_time[c];
            total += event_term_of<T>(eta[b], y, t, lt, m.s, m.es, z[b], special[b]) * wt;
            if (!Gradient) continue;
            double g;
            e[b] = event_signal_of<T>(eta[b], static_cast<float>(y), t, lt, m.es, z[b],
                                      special[b], g);
            wv[b] = wt;
            if (T != DIST_EXPONENTIAL) theta += wt * g;
        }
    }
}

// Chunk<T, Out, Gradient>::run(args...) for the model of the held network and bounds: the
// bounded terms when bounds are attached, else type 0 with its output and error, or the event
// terms of its type.
template <template <int, int, bool> class Chunk, bool Gradient, typename... Args>
QX_INLINE void run_for_model(NetworkStore &network, EventBounds &bounds, Args &...args) {
    if (bounds.held) {
        Chunk<bounded_type, linear_squares, Gradient>::run(args...);
        return;
    }
    switch (network.dist_type) {
    case DIST_NONE:
        if (network.entropy_fit) Chunk<DIST_NONE, logistic_entropy, Gradient>::run(args...);
        else if (network.first_linear_unit == network.unit_count)
            Chunk<DIST_NONE, logistic_squares, Gradient>::run(args...);
        else Chunk<DIST_NONE, linear_squares, Gradient>::run(args...);
        break;
    case DIST_EXPONENTIAL: Chunk<DIST_EXPONENTIAL, linear_squares, Gradient>::run(args...); break;
    case DIST_LOGNORMAL: Chunk<DIST_LOGNORMAL, linear_squares, Gradient>::run(args...); break;
    case DIST_LOGLOGISTIC: Chunk<DIST_LOGLOGISTIC, linear_squares, Gradient>::run(args...); break;
    default: Chunk<DIST_WEIBULL, linear_squares, Gradient>::run(args...); break;
    }
}

// The heads of the chunks' rows (rows + c width, c < chunks) added in chunk order: the data
// part of the objective into total_error and, with gradient, the thetas' sums into
// dist_param_grad or, with event bounds attached, theta_grad (blocked_network.cpp).
void add_row_heads(NetworkStore &network, EventBounds &bounds, const double *rows, int chunks,
                   long width, bool gradient);

}  // namespace qx

#endif

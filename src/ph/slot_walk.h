// slot_walk.h - the sweeps of the risk-set sums per time slot over a walk's order (schedule.h).
// Forward: S(t) = sum of r_k(t) over the cases joined and not yet left that are at risk at t,
// and the sum of the events' terms of l, for kind 2's value in stored order and over a
// schedule and the baseline hazard in stored order (kind 1 as one slot). Backward: the sums
// of the groups' terms over the groups whose risk sets hold a case, and each case's residuals
// over its slots, for kind 2's gradient and Hessian in both orders. How r_k(t) is read, the
// shifts, and how the terms are added up are the caller's (Terms), so that each order keeps
// its own order of summation.
#ifndef QX_PH_SLOT_WALK_H
#define QX_PH_SLOT_WALK_H

#include "schedule.h"
#include "../net/simd.h"

namespace qx {

// Terms provides: slot(k), the slot v_k of case k (< 0: in no risk set); risk(k, t), its
// weighted relative risk r_k(t) at the current shifts; enter(k, v, S, sign), which adds sign
// r_k(t) to S[t] at the slots 0..v; term(k, v), an event's term of l; reset(), as a stratum
// opens (after S is cleared); open(g, S), after group g's exits and before its cases join,
// which may form sums again or raise the shifts, rescaling S; close(g, S, D, wD, d), a group
// with events. S holds T doubles, cleared first; returns the sum of the events' terms.
template <class Order, class Terms>
double slot_walk(const Order &order, const int *status, int T, double *S, Terms &terms) {
    double etas = 0.0;
    auto reset = [&] {
        for (int t = 0; t < T; t++) S[t] = 0.0;
        terms.reset();
    };
    auto leave = [&](int k) { terms.enter(k, terms.slot(k), S, -1.0); };
    auto open = [&](int g) { terms.open(g, S); };
    auto join = [&](int k) {
        const int v = terms.slot(k);
        if (v < 0) return -1.0;
        terms.enter(k, v, S, 1.0);
        etas += pick(status[k] != 0, terms.term(k, v), 0.0);
        return terms.risk(k, v);
    };
    auto risk_sum = [&](int g) { return S[terms.slot(order.first(g))]; };
    auto close = [&](int g, double S_g, double D, double wD, int d) {
        terms.close(g, S_g, D, wD, d);
    };
    reset();
    walk_order(order, status, reset, leave, open, join, risk_sum, close);
    return etas;
}

// The backward sweep over the groups g1-1 down to g0 of order: terms.add(g) takes group g's
// term into the running sums at its slot; each case k that leaves before g (its residuals
// there cancel those its join adds) and each case of g, at risk at the slots 0..v_k, gets its
// residuals c[0..v_k] (terms.leaving(k, v, c), terms.joining(g, k, v, c)), handed to
// visit(k, v, c); terms.reset() after a group that opens a stratum.
template <class Order, class Terms, class Visit>
void slot_back_walk(const Order &order, int g0, int g1, Terms &terms, double *c, Visit visit) {
    for (int g = g1 - 1; g >= g0; g--) {
        terms.add(g);
        for (int e = order.exit_begin(g); e < order.exit_end(g); e++) {
            const int k = order.exit_case(e), v = terms.slot(k);
            if (v < 0) continue;
            terms.leaving(k, v, c);
            visit(k, v, c);
        }
        for (int k = order.first(g); k < order.end(g); k++) {
            const int v = terms.slot(k);
            if (v < 0) continue;
            terms.joining(g, k, v, c);
            visit(k, v, c);
        }
        if (order.opens(g)) terms.reset();
    }
}

}  // namespace qx

#endif

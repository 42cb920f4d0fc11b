// slot_walk.h - the forward sweep of the risk-set sums per time slot over a walk's order
// (schedule.h): S(t) = sum of r_k(t) over the cases joined and not yet left that are at risk
// at t, and the sum of the events' terms of l. One sweep serves kind 2's value in stored
// order and over a schedule and the baseline hazard in stored order (kind 1 as one slot);
// how r_k(t) is read, the shifts, and how each group's closed terms are added up are the
// caller's (Terms), so that each order keeps its own order of summation.
#ifndef QX_PH_SLOT_WALK_H
#define QX_PH_SLOT_WALK_H

#include "schedule.h"
#include "../net/simd.h"

namespace qx {

// Terms provides: slot(k), the slot v_k of case k (< 0: in no risk set); risk(k, t), its
// weighted relative risk r_k(t) at the current shifts; term(k, v), an event's term of l;
// reset(), as a stratum opens (after S is cleared); open(g), before group g's cases join,
// which may raise the shifts, rescaling S; close(g, S, D, wD, d), a group with events.
// S holds T doubles, cleared first; returns the sum of the events' terms.
template <class Order, class Terms>
double slot_walk(const Order &order, const int *status, int T, double *S, Terms &terms) {
    double etas = 0.0;
    auto reset = [&] {
        for (int t = 0; t < T; t++) S[t] = 0.0;
        terms.reset();
    };
    auto leave = [&](int k) {
        const int v = terms.slot(k);
        for (int t = 0; t <= v; t++) S[t] -= terms.risk(k, t);
    };
    auto open = [&](int g) { terms.open(g, S); };
    auto join = [&](int k) {
        const int v = terms.slot(k);
        if (v < 0) return -1.0;
        for (int t = 0; t <= v; t++) S[t] += terms.risk(k, t);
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

}  // namespace qx

#endif

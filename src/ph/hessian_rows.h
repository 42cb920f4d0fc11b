// hessian_rows.h - the pieces of the proportional-hazards Hessian shared by model kinds 1 and
// 2: the layout of a case's first derivatives, its derivatives and curvature at one slot, the
// block of weighted rows whose outer products add up to the sums of the risk sets, and the
// output. With u = d eta / d w at a case's slot, r its weighted relative risk, c its gradient
// residual there and q = w delta - c, the second derivatives of l are
//     sum c d2 eta  -  sum q u u'  +  sum over events e of alpha_e m_e m_e',
// summed over cases (kind 1) or over cases and the slots where they are at risk (kind 2), m_e
// the event's risk-set sum of r u (Efron: less j/d of its tie group's events' sum) and alpha_e
// = (wD/d) / S_e^2. The walks that produce the rows live in case_hessian.cpp (kind 1) and
// slot_hessian.cpp (kind 2).
#ifndef QX_PH_HESSIAN_ROWS_H
#define QX_PH_HESSIAN_ROWS_H

#include <cmath>
#include <cstring>
#include "schedule.h"
#include "slot_sums.h"
#include "../frame/host.h"
#include "../state/state.h"

namespace qx {

// The work of the held network's Hessian (slots.ph_hess.rows), all zero; block_rows rows to
// a block on one thread, more on several.
HessianRows &hold_hessian_rows(NetworkStore &network, CallSlots &slots);

// u = d eta / d w at one slot in the layout, from the hidden outputs h and sources z (z_0 = 1):
// v_j h_j (1 - h_j) z_r, h_j, z_m.
void slot_derivatives(const Layout &f, const double *h, const double *z, double *u);
// Kind 1, from the pass's case arrays (case_inputs, case_hidden): z of case k (z_0 = 1, then
// its inputs) into z[0..n], and u_k into u.
const double *ph_case_sources(NetworkStore &network, CaseArrays &arrays, int k, double *z);
void ph_case_derivatives(NetworkStore &network, CaseArrays &arrays, const Layout &f, int k,
                         double *z, double *u);
// Kind 1: the walk over order's tie groups (a schedule's, or the stored order's cases)
// keeping the running risk set's sums S of r and m = running of r u (r the weighted relative
// risks case_rho, u from ph_case_derivatives into u, z its scratch), and over each group's
// events the sum tied of r u (Efron's rule over a schedule only). visit(k, u) sees each
// joining case with its u; close(g, m, tied, S, D, wD, d) each group with events, after which
// tied is cleared. When the value's sums took each group's shift (arrays.group_shifted), so
// do these: r = w exp(eta - m) with m the largest eta + log w of the cases joined, raised as
// each group opens, and the sums formed again from the members where the ledger of
// slot_sums.h says a leaving case has taken their small members with it.
template <class Order, class Visit, class Close>
void walk_risk_sums(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                    CaseArrays &arrays, const Order &order, const Layout &f, double *running,
                    double *tied, double *u, double *z, Visit visit, Close close) {
    const RiskSchedule &rs = schedule;
    const bool efron = rs.held && rs.ties == TIES_EFRON,
               shifted = rs.held && arrays.group_shifted;
    long work = 0;
    double S = 0.0;
    GroupShift at{rs, arrays.case_eta};
    auto risk = [&](int k) { return shifted ? at.risk(k) : arrays.case_rho[k]; };
    auto add = [&](int k, double r) {
        ph_case_derivatives(network, arrays, f, k, z, u);
        for (int q = 0; q < f.used; q++) running[q] += r * u[q];
    };
    auto empty = [&] { std::memset(running, 0, sizeof(double) * f.width); };
    auto reset = [&] {
        S = 0.0;
        empty();
        at.reset();
    };
    auto leave = [&](int k) {
        const double r = risk(k);
        S -= r;
        add(k, -r);
        if (shifted) at.enter(k, r, -1.0);
    };
    auto open = [&](int g) {
        if (shifted) at.open(g, S, empty, add, [&](double factor) {
            for (int q = 0; q < f.used; q++) running[q] *= factor;
        });
    };
    auto join = [&](int k) {
        poll_interrupt_every(work, 4L * f.width);
        const double r = risk(k);
        S += r;
        add(k, r);
        if (shifted) at.enter(k, r, 1.0);
        if (efron && training.case_status[k])
            for (int q = 0; q < f.used; q++) tied[q] += r * u[q];
        visit(k, static_cast<const double *>(u));
        return r;
    };
    auto risk_sum = [&](int) { return S; };
    auto closing = [&](int g, double S_g, double D, double wD, int d) {
        close(g, static_cast<const double *>(running), static_cast<const double *>(tied), S_g, D,
              wD, d);
        if (efron) std::memset(tied, 0, sizeof(double) * f.width);
    };
    reset();
    walk_order(order, training.case_status, reset, leave, open, join, risk_sum, closing);
}

// The layout of the held network's first derivatives.
Layout derivative_layout(NetworkStore &network);
// Where weight c sits in the layout (-1: the output bias).
int layout_index(NetworkStore &network, const Layout &f, int c);
// Adds c d2 eta at one slot to curvature (laid out as HessianRows::curvature): d2 eta / d
// w(j, r) d w(j, r') = v_j g_j (1 - 2 h_j) z_r z_r', d2 eta / d w(j, r) d v_j = g_j z_r, g_j =
// h_j (1 - h_j).
void add_curvature(const Layout &f, double *curvature, const double *h, const double *z,
                   double c);
// The size of that block.
long curvature_size(const Layout &f);
// The next row of the block, for the caller to fill, with weight s (the block goes to the sums
// when full).
double *next_row(HessianRows &w, double s);
// Adds the row u with weight s.
void add_row(HessianRows &w, const double *u, double s);
// The rows of a tie group's d events closing the risk set with sums m of r u and S of r, of
// which the events hold the sums tied and D, their weights summing to wD: Breslow's events
// share m with alpha = wD / S^2, Efron's j-th takes m less j/d of tied with alpha = (wD/d) /
// S_j^2, S_j = S - (j/d) D; S + 1e-30 as in the closed group terms.
void add_group_rows(HessianRows &w, bool efron, const double *m, const double *tied, double S,
                    double D, double wD, int d);
// Writes out[k W + m] = d2 F / d w_k d w_m, m >= k, -0.0 below, F = sum lambda w^2 - l, from
// the rows and curvature gathered.
void write_hessian(NetworkStore &network, HessianRows &w, double *out);

}  // namespace qx

#endif

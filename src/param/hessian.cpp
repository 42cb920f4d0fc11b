// hessian.cpp - tolknnHessian: the exact matrix of second derivatives of the parametric
// objective F = sum_i w_i E_i + sum_c kappa_c w_c^2 in the weights and, for distribution types
// 2-4, in theta = dist_param. Exact for one hidden layer of logistic units fed by the bias and
// inputs, with outputs fed by the bias, inputs and hidden units; other networks are refused.
// Relies on forward_case, grid_forward and backprop_case leaving each case's unit values,
// grid rows and output deltas g_o; work storage lives in the hess_* slots for one call.
#include <cmath>
#include <cstdio>
#include <R.h>
#include <Rmath.h>
#include "quillex.h"
#include "param.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../state/instance.h"

namespace qx {

namespace {

// x^p, guarded: 1 for p < 1e-20, 0 for x < 1e-200, else exp(v) with v = p log x clamped to
// 0 below -200 and to 1e200 above 200.
double guarded_pow(double x, double p) {
    if (p < 1e-20) return 1.0;
    if (x < 1e-200) return 0.0;
    const double v = p * std::log(x);
    if (v < -200) return 0.0;
    if (v > 200) return 1e200;
    return std::exp(v);
}

// How the curvature C_oq = d2 E / da_o da_q of one case term in the output units' net
// inputs a_o is held while the pair rule runs:
//   CURV_DIAGONAL    C_oo in hess_curv[o], no cross terms (type 0, types 1-5);
//   CURV_SCALE_PAIR  C_oo in hess_curv[o] and the one cross term C_{fo,fo+1} (type 6);
//   CURV_SOFTMAX     C_oq = N (p_o [o = q] - p_o p_q), with A_u = sum_o W_uo p_o in
//                    hess_curv[u] for the hidden units;
//   CURV_CENSORED    C_oq = p_o [o = q] (1 - r_o) - p_o p_q (1 - r_o r_q), r_o = y_o / S
//                    in hess_share[o] for the outputs, A_u in hess_curv[u] and
//                    B_u = sum_o W_uo p_o r_o in hess_share[u] for the hidden units.
enum CurvForm { CURV_DIAGONAL, CURV_SCALE_PAIR, CURV_SOFTMAX, CURV_CENSORED };

struct Curvature {
    int form;      // a CurvForm
    double count;  // N, the sum of the case's targets (CURV_SOFTMAX)
    double cross;  // C_{fo,fo+1} (CURV_SCALE_PAIR)
};

// C_oq for output units o and q.
double output_curv(NetworkStore &network, CallSlots &slots, const Curvature &k, int o, int q) {
    const double *p = network.unit_prob;
    switch (k.form) {
    case CURV_SOFTMAX:
        return k.count * ((o == q ? p[o] : 0.0) - p[o] * p[q]);
    case CURV_CENSORED:
        return (o == q ? p[o] * (1 - slots.hess_share[o]) : 0.0) -
               p[o] * p[q] * (1 - slots.hess_share[o] * slots.hess_share[q]);
    case CURV_SCALE_PAIR:
        return o == q ? slots.hess_curv[o] : k.cross;
    default:
        return o == q ? slots.hess_curv[o] : 0.0;
    }
}

// Q_jm = sum_o sum_q W_jo W_mq C_oq for hidden units j and m.
double hidden_curv(NetworkStore &network, CallSlots &slots, const Curvature &k, int j, int m) {
    const double *wj = slots.hess_wout[j], *wm = slots.hess_wout[m], *p = network.unit_prob;
    const int fo = network.first_output_unit;
    double s = 0.0;
    switch (k.form) {
    case CURV_SOFTMAX:
        for (int o = fo; o < network.unit_count; o++) s += wj[o] * wm[o] * p[o];
        return k.count * (s - slots.hess_curv[j] * slots.hess_curv[m]);
    case CURV_CENSORED:
        for (int o = fo; o < network.unit_count; o++)
            s += wj[o] * wm[o] * p[o] * (1 - slots.hess_share[o]);
        return s - slots.hess_curv[j] * slots.hess_curv[m] +
               slots.hess_share[j] * slots.hess_share[m];
    default:
        for (int o = fo; o < network.unit_count; o++) s += wj[o] * wm[o] * slots.hess_curv[o];
        if (k.form == CURV_SCALE_PAIR) s += (wj[fo] * wm[fo + 1] + wj[fo + 1] * wm[fo]) * k.cross;
        return s;
    }
}

// R_jm = sum_q C_mq W_jq for hidden unit j and output unit m.
double mixed_curv(NetworkStore &network, CallSlots &slots, const Curvature &k, int j, int m) {
    const double *wj = slots.hess_wout[j], *p = network.unit_prob;
    switch (k.form) {
    case CURV_SOFTMAX:
        return k.count * p[m] * (wj[m] - slots.hess_curv[j]);
    case CURV_CENSORED:
        return p[m] *
               (wj[m] - slots.hess_curv[j] + slots.hess_share[m] * (slots.hess_share[j] - wj[m]));
    case CURV_SCALE_PAIR: {
        const int other = m == network.first_output_unit ? m + 1 : network.first_output_unit;
        return wj[m] * slots.hess_curv[m] + wj[other] * k.cross;
    }
    default:
        return wj[m] * slots.hess_curv[m];
    }
}

// Adds (k1 z_s + [s = m] k2) z_r to hess_lower[a][b] for every connection a into unit j
// (from s) and b into unit m <= j (from r) with b <= a. z(u) gives the pass's unit values.
template <typename Z> void add_block(NetworkStore &network, CallSlots &slots, Z z, int j, int m,
                                     double k1, double k2) {
    if (k1 == 0.0 && k2 == 0.0) return;
    for (int a = network.conn_start[j]; a < network.conn_start[j + 1]; a++) {
        const int s = network.conn_source[a];
        const double ka = k1 * z(s) + (s == m ? k2 : 0.0);
        double *row = slots.hess_lower[a];
        const int last = m == j ? a : network.conn_start[m + 1] - 1;
        for (int b = network.conn_start[m]; b <= last; b++)
            row[b] += ka * z(network.conn_source[b]);
    }
}

// One pass of the pair rule: adds cw d2E/dw_a dw_b to hess_lower[a][b], b <= a, for the
// unit values z(u), output deltas g_o = unit_delta[o] and curvature k. With a into j from s
// and b into m from r, sigma'_u = z_u (1 - z_u) and sigma''_u = sigma'_u (1 - 2 z_u):
//   both outputs          C_jm z_s z_r
//   both hidden           (sigma'_j sigma'_m Q_jm + [j = m] sigma''_j Y_j) z_s z_r,
//                         Y_j = sum_o W_jo g_o
//   j output, m hidden    sigma'_m z_r (z_s R_mj + [s = m] g_j)
template <typename Z> void pair_rule(NetworkStore &network, CallSlots &slots, Z z, double cw,
                                     const Curvature &k) {
    const int fo = network.first_output_unit;
    for (int j = network.first_hidden_unit; j < fo; j++) {
        const double zj = z(j), dj = zj * (1 - zj);
        double yj = 0.0;
        for (int o = fo; o < network.unit_count; o++)
            yj += slots.hess_wout[j][o] * network.unit_delta[o];
        for (int m = network.first_hidden_unit; m <= j; m++) {
            const double zm = z(m);
            double t = dj * zm * (1 - zm) * hidden_curv(network, slots, k, j, m);
            if (m == j) t += dj * (1 - 2 * zj) * yj;
            add_block(network, slots, z, j, m, cw * t, 0.0);
        }
    }
    for (int j = fo; j < network.unit_count; j++) {
        for (int m = network.first_hidden_unit; m < fo; m++) {
            const double zm = z(m), dm = zm * (1 - zm);
            add_block(network, slots, z, j, m, cw * dm * mixed_curv(network, slots, k, m, j),
                      cw * dm * network.unit_delta[j]);
        }
        for (int m = fo; m <= j; m++)
            add_block(network, slots, z, j, m, cw * output_curv(network, slots, k, j, m), 0.0);
    }
}

// Second derivatives of the event-time term E of the current case in (eta, theta), eta the
// first output and theta = dist_param (types 2-4) or s = z_{fo+1} / d (type 6):
// d[0] = d2E/deta2, d[1] = d2E/deta dtheta, d[2] = d2E/dtheta2 (type 1: d[0] alone). With
// L = log t + eta, P = (t e^eta)^(e^theta), u = e^s L and lambda(u) = phi(u) / (1 - Phi(u)).
// The capped constant of the case term is not followed: the smooth formulas hold everywhere.
void event_derivs(NetworkStore &network, const float *y, float tf, double *d) {
    const double eta = network.unit_output[network.first_output_unit], delta = y[0], t = tf;
    const double lt = std::log(t), el = lt + eta;
    d[1] = d[2] = 0.0;
    switch (network.dist_type) {
    case DIST_EXPONENTIAL:
        d[0] = std::exp(eta) * t;
        break;
    case DIST_LOGLOGISTIC: {
        const double p = std::exp(network.dist_param), x = t * std::exp(eta);
        const double pw = guarded_pow(x, p), pw2 = guarded_pow(x, 2 * p), a = p * el;
        const double den = (1 + pw) * (1 + pw);
        d[0] = p * p * pw * (1 + delta) / den;
        d[1] = p * ((1 - delta) * pw - delta + pw2 + (1 + delta) * a * pw) / den;
        d[2] = a * (pw - delta) / (1 + pw) + a * a * pw * (1 + delta) / den;
        break;
    }
    case DIST_LOGNORMAL:
    case DIST_LOGNORMAL_SCALE: {
        const double divisor = network.scale_divisor;
        const double s = network.dist_type == DIST_LOGNORMAL
                             ? network.dist_param
                             : network.unit_output[network.first_output_unit + 1] / divisor;
        const double q = static_cast<float>(1.0f - y[0]);
        const double es = std::exp(s), u = es * el;
        const double lam = Rf_dnorm4(u, 0.0, 1.0, 0) / (1 - Rf_pnorm5(u, 0.0, 1.0, 1, 0));
        const double tail = q * lam * (u * lam + 1 - u * u);
        d[0] = es * es * (delta + q * lam * (lam - u));
        d[1] = es * (tail + 2 * delta * u);
        d[2] = u * tail + 2 * delta * u * u;
        break;
    }
    case DIST_WEIBULL: {
        const double p = std::exp(network.dist_param);
        const double pw = guarded_pow(t * std::exp(eta), p);
        d[0] = p * p * std::exp(p * eta) * guarded_pow(t, p);
        d[1] = p * pw - p * delta + p * p * el * pw;
        d[2] = p * el * pw + p * p * el * el * pw - delta * p * el;
        break;
    }
    default:
        d[0] = 0.0;
        break;
    }
}

// The curvature of the current case's term after its forward and backward steps; types 2-4 also
// give h[0] = d2E/deta dtheta and h[1] = d2E/dtheta2 (0 for softmax fits: they ignore theta).
Curvature case_curvature(NetworkStore &network, CallSlots &slots, const float *y, float tf,
                         double *h) {
    const int fo = network.first_output_unit;
    double **w = slots.hess_wout;
    const double *p = network.unit_prob;
    Curvature k = {CURV_DIAGONAL, 0.0, 0.0};
    h[0] = h[1] = 0.0;
    if (network.softmax_fit) {
        double sum = 0.0;
        if (network.censored_fit) {
            for (int o = fo; o < network.unit_count; o++)
                if (y[o - fo] == 1.0f) sum += p[o];
            for (int o = fo; o < network.unit_count; o++)
                slots.hess_share[o] = y[o - fo] == 1.0f ? 1.0 / sum : 0.0;
        } else {
            for (int o = fo; o < network.unit_count; o++) sum += y[o - fo];
        }
        for (int u = network.first_hidden_unit; u < fo; u++) {
            double a = 0.0, b = 0.0;
            for (int o = fo; o < network.unit_count; o++) {
                a += w[u][o] * p[o];
                b += w[u][o] * p[o] * slots.hess_share[o];
            }
            slots.hess_curv[u] = a;
            slots.hess_share[u] = b;
        }
        k.form = network.censored_fit ? CURV_CENSORED : CURV_SOFTMAX;
        k.count = sum;
    } else if (network.dist_type != DIST_NONE) {
        double d[3];
        event_derivs(network, y, tf, d);
        slots.hess_curv[fo] = d[0];
        if (network.dist_type == DIST_LOGNORMAL_SCALE) {
            const double divisor = network.scale_divisor;
            k.form = CURV_SCALE_PAIR;
            k.cross = d[1] / divisor;
            slots.hess_curv[fo + 1] = d[2] / (divisor * divisor);
        } else {
            h[0] = d[1];
            h[1] = d[2];
        }
    } else {
        for (int o = fo; o < network.unit_count; o++) {
            const double z = network.unit_output[o], dz = z * (1 - z);
            if (o >= network.first_linear_unit) slots.hess_curv[o] = 2;
            else if (network.entropy_fit) slots.hess_curv[o] = dz;
            else slots.hess_curv[o] = 2 * (1 - 2 * z) * dz * (z - y[o - fo]) + 2 * dz * dz;
        }
    }
    return k;
}

// The curvature of case i's term under the attached event bounds, after its forward pass and
// backward sweep; types 2-4 give h[0] = d2E/deta dtheta and h[1] = d2E/dtheta2 of the theta
// of its stratum.
Curvature bounded_curvature(NetworkStore &network, TrainingStore &training, EventBounds &bounds,
                            CallSlots &slots, int i, double *h) {
    const int fo = network.first_output_unit;
    const BoundedTerm t = bounded_case(network, training, bounds, i);
    Curvature k = {CURV_DIAGONAL, 0.0, 0.0};
    slots.hess_curv[fo] = t.e_ee;
    h[0] = h[1] = 0.0;
    if (network.dist_type == DIST_LOGNORMAL_SCALE) {
        const double divisor = network.scale_divisor;
        k.form = CURV_SCALE_PAIR;
        k.cross = t.e_es / divisor;
        slots.hess_curv[fo + 1] = t.e_ss / (divisor * divisor);
    } else {
        h[0] = t.e_es;
        h[1] = t.e_ss;
    }
    return k;
}

// Adds cw (h_eta_theta d eta / dw_c) to row r, that of a theta, and cw h_theta_theta to its
// diagonal entry; d eta / dw_c is z_s into the first output, W_{j,fo} sigma'_j z_s into
// hidden unit j, 0 into further outputs.
void add_theta_row(NetworkStore &network, CallSlots &slots, double cw, const double *h, int r) {
    double *row = slots.hess_lower[r];
    const int fo = network.first_output_unit;
    for (int j = network.first_hidden_unit; j <= fo; j++) {
        const double zj = network.unit_output[j];
        const double coef = cw * h[0] * (j == fo ? 1.0 : slots.hess_wout[j][fo] * zj * (1 - zj));
        for (int c = network.conn_start[j]; c < network.conn_start[j + 1]; c++)
            row[c] += coef * network.unit_output[network.conn_source[c]];
    }
    row[r] += cw * h[1];
}

// Type 5: the pair rule at every grid point g, on the grid's unit values, with curvature and
// delta of the first output both exp(eta_g) t / G; then once at the observed time, on
// unit_output, with curvature 0 and delta -delta_i (the event indicator).
void grid_passes(NetworkStore &network, TrainingStore &training, CallSlots &slots, int i,
                 double cw, const Curvature &k) {
    const int fo = network.first_output_unit;
    double **grid = training.grid_output[i];
    const double t = training.case_time[i];
    for (int g = 0; g < network.grid_size; g++) {
        slots.hess_curv[fo] = network.unit_delta[fo] =
            std::exp(grid[fo][g]) * t / network.grid_size;
        pair_rule(network, slots, [grid, g](int u) { return grid[u][g]; }, cw, k);
    }
    slots.hess_curv[fo] = 0.0;
    network.unit_delta[fo] = -static_cast<double>(training.train_target[i][0]);
    pair_rule(network, slots, [&network](int u) { return network.unit_output[u]; }, cw, k);
}

void refuse_if(bool condition, const char *what) {
    if (condition) fatal_error(what);
}

// Stops unless the pair rule gives the exact second derivative of the loaded network and
// error function. The pair rule knows one hidden layer of logistic units fed by the bias and
// inputs, outputs fed by the bias, inputs and hidden units, the output activation that each
// error function's gradient assumes, and the output units each distribution type reads.
void require_supported(NetworkStore &network) {
    if (network.dist_type < DIST_NONE || network.dist_type > DIST_LOGNORMAL_SCALE) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "Hessian not available for distribution type %d (types 0 to 6 only)",
                      network.dist_type);
        fatal_error(text);
    }
    const int fh = network.first_hidden_unit, fo = network.first_output_unit;
    refuse_if(network.conn_start[fh] != 0,
              "Hessian needs every connection to feed a hidden or output unit");
    for (int j = fh; j < network.unit_count; j++) {
        refuse_if(network.conn_start[j + 1] < network.conn_start[j],
                  "Hessian needs the connections grouped in the order of the units they feed");
        const int limit = j < fo ? fh : fo;
        const char *what = j < fo
            ? "Hessian needs one hidden layer: hidden units fed by the bias and inputs only"
            : "Hessian needs one hidden layer: output units fed by no other output unit";
        for (int c = network.conn_start[j]; c < network.conn_start[j + 1]; c++)
            refuse_if(network.conn_source[c] < 0 || network.conn_source[c] >= limit, what);
    }
    refuse_if(fh < fo && network.first_linear_unit < fo, "Hessian needs logistic hidden units");
    if (network.softmax_fit || network.dist_type != DIST_NONE)
        refuse_if(network.output_count > 0 && network.first_linear_unit > fo,
                  "Hessian of softmax and event-time fits needs linear output units");
    else
        refuse_if(network.entropy_fit && network.first_linear_unit < network.unit_count,
                  "Hessian of the entropy error needs logistic output units");
    if (network.softmax_fit || network.dist_type == DIST_NONE) return;
    refuse_if(network.entropy_fit,
              "Hessian not available for the entropy error with an event-time distribution");
    refuse_if(network.dist_type == DIST_LOGNORMAL_SCALE && network.output_count != 2,
              "Hessian of distribution type 6 needs exactly two output units");
    refuse_if(network.dist_type != DIST_LOGNORMAL_SCALE && network.output_count != 1,
              "Hessian of distribution types 1 to 5 needs exactly one output unit");
}

}  // namespace

}  // namespace qx

using namespace qx;

/* tolknnHessian: the exact Hessian of the parametric objective tolkdfunc evaluates.
 *   weights_in[W]      in   weights in connection order, copied into the store (they stay);
 *                           theta of types 2-4 is the stored dist_param, as the last
 *                           tolkdfunc/tolkdovm or set_tolknet left it, not read from here
 *                           (with event bounds attached, qx_param_bounds: the Hessian of
 *                           their objective, at the thetas its last evaluation installed,
 *                           n = W + strata for types 2-4)
 *   hessian[n*n]       out  full symmetric matrix, n = W + 1 for types 2-4 (theta last), else
 *                           n = W; element (r, c) at r*n + c
 * Needs set_tolknet and set_tolktrain. Stops with a message naming what is missing for a
 * network outside one hidden layer, an output activation or output count that the error
 * function does not assume, or a distribution type outside 0-6; hessian is then not written.
 * Leaves the last case's values in unit_output, unit_prob and unit_delta; weight_grad,
 * dist_param_grad and unit_error_sum hold scratch values. */
extern "C" void tolknnHessian(double *weights_in, double *hessian) {
    release_work();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    EventBounds &bounds = core.bounds;
    CallSlots &slots = core.slots;
    require_param_model(network, training);
    require_supported(network);
    for (int c = 0; c < network.weight_count; c++) network.weights[c] = weights_in[c];
    const bool theta = network.dist_type >= DIST_LOGLOGISTIC && network.dist_type <= DIST_WEIBULL;
    const int n = network.weight_count + param_theta_count(network, bounds);
    slots.hess_n = n;
    slots.hess_lower = Lmatrix(n);
    slots.hess_curv = vect(network.unit_count);
    slots.hess_share = vect(network.unit_count);
    slots.hess_units = network.unit_count;
    slots.hess_wout = dmatrix(network.unit_count, network.unit_count);
    for (int o = network.first_output_unit; o < network.unit_count; o++)
        for (int c = network.conn_start[o]; c < network.conn_start[o + 1]; c++)
            slots.hess_wout[network.conn_source[c]][o] += network.weights[c];

    // a case's pair rule visits every pair of weights, once per grid point and at its time
    const long case_work =
        (n + 1L) * (n + 1L) * (network.dist_type == DIST_HAZARD ? network.grid_size + 1L : 1L);
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        poll_interrupt_every(work, case_work);
        const double cw = training.case_weight[i];
        double h[2];
        if (bounds.held) {
            const Curvature k = bounded_curvature(network, training, bounds, slots, i, h);
            pair_rule(network, slots, [](int u) { return core.network.unit_output[u]; }, cw, k);
            if (theta) add_theta_row(network, slots, cw, h,
                                     network.weight_count + bounds.stratum[i]);
            continue;
        }
        // the grid pass first, as in an evaluation: it leaves the case's time in the row
        if (network.dist_type == DIST_HAZARD)
            grid_forward(network, training, training.train_input[i], i, training.case_time[i]);
        forward_case(network, training, training.train_input[i], training.train_target[i], 1.0f,
                     training.case_time[i],
                     i, 0);
        backprop_case(network, training, training.train_target[i], 1.0f, training.case_time[i], i);
        const Curvature k = case_curvature(network, slots, training.train_target[i],
                                           training.case_time[i], h);
        if (network.dist_type == DIST_HAZARD && !network.softmax_fit)
            grid_passes(network, training, slots, i, cw, k);
        else pair_rule(network, slots, [](int u) { return core.network.unit_output[u]; }, cw, k);
        if (theta) add_theta_row(network, slots, cw, h, network.weight_count);
    }
    for (int c = 0; c < network.weight_count; c++)
        slots.hess_lower[c][c] += 2 * network.weight_decay[c];

    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
            hessian[static_cast<long>(r) * n + c] =
                r >= c ? slots.hess_lower[r][c] : slots.hess_lower[c][r];
    release_work();
}

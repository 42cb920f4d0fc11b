// case_hessian.cpp - the exact Hessian of the penalised negative log partial likelihood of
// model kind 1 by per-case outer products. With u_k = d eta_k / d w over the free weights,
// r_k the case's weighted relative risk, c_k its gradient residual and q_k = w_k delta_k - c_k
// = r_k A_k (A_k the sum of the closed terms 1/S of the risk sets that hold case k; under
// Efron an event of the group takes only its share), the second derivatives of l are
//     sum_k c_k d2 eta_k  -  sum_k q_k u_k u_k'  +  sum over events e of alpha_e m_e m_e',
// m_e = sum over the event's risk set of r_k u_k (Efron: less j/d of its tie group's events'
// sum) and alpha_e = (wD/d) / S_e^2, S_e the risk set's sum of r. The second term regroups
// the risk sets' second moments case by case, so the work is O((N + events) W^2) in blocks of
// rows through add_outer_sums, and the first is block-diagonal over the hidden units. The
// risk sets are those of the gradient: in stored order without a schedule (case i's event
// closes the cases up to i), over the schedule's tie groups with one.
#include <cstring>
#include "ph.h"
#include "schedule.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../net/outer_sums.h"
#include "../net/simd.h"
#include "../state/state.h"

namespace qx {

namespace {

// Rows gathered before add_outer_sums takes them: 128 on one thread, more on several, so that
// each start of the threads has work enough.
int block_rows = 128;

// The first derivatives' layout: w(j, r) (hidden unit j from source r = 0..n, source 0 the
// bias) at j(n+1) + r, v_j (hidden unit j to the output) at H(n+1) + j, the direct weight of
// input m = 1..n at H(n+2) + m - 1; zeros up to width, a multiple of 8. The output bias
// cancels from l and has no place.
struct Layout {
    int n, H, L, used, width;
    bool direct;
    const double *v;  // the output weights v_j
};

// The private work of one Hessian, released by release_case_hessian_work.
double *outer = nullptr;      // [width^2]: sum_k s_k u_k u_k', upper part
double *rows = nullptr;       // [block_rows * width], with their weights in row_weight
double *row_weight = nullptr; // [block_rows]
double *running = nullptr;    // [width]: sum of r u over the running risk set
double *tied = nullptr;       // [width]: the same over the current tie group's events
double *leaving = nullptr;    // [width]: u of a case leaving the risk set
double *pack = nullptr;       // [threads * 16 * block_rows]
double *curvature = nullptr;  // [H (n+1)(n+2)]: per hidden unit the (n+1)^2 block of
                              // sum c d2 eta over w(j, .), then the n+1 sums over w(j, .) v_j
double *sources = nullptr;    // [n+1]: z of the case at hand
int pending = 0;              // rows gathered

Layout layout() {
    Layout f;
    f.n = network.input_count;
    f.H = network.hidden_count;
    f.L = arrays.hidden_lanes;
    f.direct = network.weight_count > f.H * (f.n + 2) + 1;
    f.used = f.H * (f.n + 2) + (f.direct ? f.n : 0);
    f.width = (f.used + 7) / 8 * 8;
    f.v = network.weights + network.conn_start[network.first_output_unit] + 1;
    return f;
}

// The sources z_0 = 1, z_r = input r of case k (from case_inputs, four cases a block).
inline void case_sources(const Layout &f, int k, double *z) {
    const float *x = arrays.case_inputs + static_cast<long>(k / 4) * 4 * f.n + k % 4;
    z[0] = 1.0;
    for (int r = 1; r <= f.n; r++) z[r] = x[4 * (r - 1)];
}

// u = d eta_k / d w in the layout: v_j h_j (1 - h_j) z_r, h_j, z_m; h from case_hidden.
void case_derivatives(const Layout &f, int k, const double *z, double *u) {
    const double *h = arrays.case_hidden + static_cast<long>(k) * f.L;
    const int n1 = f.n + 1;
    for (int j = 0; j < f.H; j++) {
        const double g = f.v[j] * h[j] * (1.0 - h[j]);
        for (int r = 0; r <= f.n; r++) u[j * n1 + r] = g * z[r];
        u[f.H * n1 + j] = h[j];
    }
    if (f.direct)
        for (int m = 1; m <= f.n; m++) u[f.H * (f.n + 2) + m - 1] = z[m];
}

// Adds c d2 eta_k: d2 eta / d w(j, r) d w(j, r') = v_j g_j (1 - 2 h_j) z_r z_r' and d2 eta /
// d w(j, r) d v_j = g_j z_r, g_j = h_j (1 - h_j); the blocks' entries r' >= r.
void add_curvature(const Layout &f, int k, const double *z, double c) {
    const double *h = arrays.case_hidden + static_cast<long>(k) * f.L;
    const int n1 = f.n + 1;
    for (int j = 0; j < f.H; j++) {
        const double g = h[j] * (1.0 - h[j]), second = c * f.v[j] * g * (1.0 - 2.0 * h[j]),
                     mixed = c * g;
        double *block = curvature + static_cast<long>(j) * n1 * (n1 + 1);
        for (int r = 0; r <= f.n; r++) {
            const double a = second * z[r];
            double *row = block + r * n1;
            for (int rr = r; rr <= f.n; rr++) row[rr] += a * z[rr];
        }
        double *to_output = block + n1 * n1;
        for (int r = 0; r <= f.n; r++) to_output[r] += mixed * z[r];
    }
}

void flush_rows(const Layout &f) {
    if (pending > 0) add_outer_sums(rows, row_weight, pending, f.width, outer, pack);
    pending = 0;
}

// The next free row, to be filled by the caller, with weight s.
double *next_row(const Layout &f, double s) {
    if (pending == block_rows) flush_rows(f);
    row_weight[pending] = s;
    return rows + static_cast<long>(pending++) * f.width;
}

// Case k joins: its row u_k with weight q_k = w delta - c (the caller gives w delta), its
// curvature, and r u_k into the running sum (and into the tie group's events' sum, if given).
// Returns u_k's row.
double *join_case(const Layout &f, int k, double event_weight, double r, double *group) {
    double *z = sources;
    case_sources(f, k, z);
    const double c = arrays.case_residual[k];
    double *u = next_row(f, event_weight - c);
    case_derivatives(f, k, z, u);
    add_curvature(f, k, z, c);
    for (int q = 0; q < f.used; q++) running[q] += r * u[q];
    if (group)
        for (int q = 0; q < f.used; q++) group[q] += r * u[q];
    return u;
}

// An event's row m with weight -alpha (the sign of the second term's rows).
void add_event(const Layout &f, const double *m, double alpha) {
    double *row = next_row(f, -alpha);
    std::memcpy(row, m, sizeof(double) * f.width);
}

// Stored order: case i's event closes the cases up to i, alpha = 1/S_i^2.
void walk_cases(const Layout &f) {
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        poll_interrupt_every(work, 4L * f.width);
        const bool event = training.case_status[i] != 0;
        join_case(f, i, event ? 1.0 : 0.0, arrays.case_rho[i], nullptr);
        if (!event) continue;
        const double S = arrays.case_risk_sum[i];
        add_event(f, running, 1.0 / (S * S));
    }
}

// The schedule's tie groups: exits leave the running sums, the group's cases join them, then
// Breslow's events share the closed sums (alpha = wD / S^2) and Efron's j-th event takes the
// sums less j/d of the group's events (alpha = (wD/d) / S_j^2), S + 1e-30 as in the closed
// group terms.
void walk_schedule(const Layout &f) {
    const RiskSchedule &rs = schedule;
    const bool efron = rs.ties == TIES_EFRON;
    long work = 0;
    double S = 0.0;
    auto reset = [&] {
        S = 0.0;
        std::memset(running, 0, sizeof(double) * f.width);
    };
    auto leave = [&](int k) {
        case_sources(f, k, sources);
        case_derivatives(f, k, sources, leaving);
        const double r = arrays.case_rho[k];
        S -= r;
        for (int q = 0; q < f.used; q++) running[q] -= r * leaving[q];
    };
    auto join = [&](int k) {
        poll_interrupt_every(work, 4L * f.width);
        const bool event = training.case_status[k] != 0;
        const double r = arrays.case_rho[k];
        S += r;
        join_case(f, k, event ? rs.weight[k] : 0.0, r, efron && event ? tied : nullptr);
        return r;
    };
    auto risk_sum = [&](int) { return S; };
    auto close = [&](int, double S_g, double D, double wD, int d) {
        if (!efron || d == 1) {
            const double s = S_g + 1e-30;
            add_event(f, running, wD / (s * s));
        } else {
            for (int j = 0; j < d; j++) {
                const double share = static_cast<double>(j) / d, s = S_g - share * D + 1e-30;
                double *row = next_row(f, -(wD / d) / (s * s));
                for (int q = 0; q < f.width; q++) row[q] = running[q] - share * tied[q];
            }
        }
        if (efron) std::memset(tied, 0, sizeof(double) * f.width);
    };
    walk_groups(rs, training.case_status, reset, leave, join, risk_sum, close);
}

// Where weight c sits in the layout (-1: the output bias, and anything the layout lacks).
int layout_index(const Layout &f, int c) {
    const int out = network.conn_start[network.first_output_unit];
    if (c < out) return c - network.conn_start[network.first_hidden_unit];  // in j, r order
    if (c == out) return -1;
    if (c <= out + f.H) return f.H * (f.n + 1) + (c - out - 1);
    return f.H * (f.n + 2) + (c - out - f.H - 1);
}

// d2 l / d w_a d w_b at the layout's places a <= b: sum c d2 eta less the upper part of outer.
double second_derivative(const Layout &f, int a, int b) {
    double value = -outer[static_cast<long>(a) * f.width + b];
    const int n1 = f.n + 1, hidden = f.H * n1;
    if (a >= hidden) return value;
    const int j = a / n1;
    const double *block = curvature + static_cast<long>(j) * n1 * (n1 + 1);
    if (b < hidden && b / n1 == j) value += block[(a % n1) * n1 + b % n1];
    if (b == hidden + j) value += block[n1 * n1 + a % n1];
    return value;
}

}  // namespace

void release_case_hessian_work() {
    release_vect(outer);
    release_vect(rows);
    release_vect(row_weight);
    release_vect(running);
    release_vect(tied);
    release_vect(leaving);
    release_vect(pack);
    release_vect(curvature);
    release_vect(sources);
    pending = 0;
}

void case_hessian(const double *params, double *out) {
    ph_case_residuals(params);
    const Layout f = layout();
    const int threads = settings.threads < 1 ? 1 : settings.threads;
    block_rows = threads == 1 ? 128 : 1024;
    outer = case_array(static_cast<long>(f.width) * f.width);
    rows = case_array(static_cast<long>(block_rows) * f.width);
    row_weight = case_array(block_rows);
    running = case_array(f.width);
    tied = case_array(f.width);
    leaving = case_array(f.width);
    pack = case_array(16L * block_rows * threads);
    curvature = case_array(static_cast<long>(f.H) * (f.n + 1) * (f.n + 2));
    sources = case_array(f.n + 1);
    pending = 0;
    if (schedule.held) walk_schedule(f);
    else walk_cases(f);
    flush_rows(f);
    const int W = network.weight_count;
    for (int k = 0; k < W; k++) {
        const int a = layout_index(f, k);
        for (int m = 0; m < W; m++) {
            const int b = layout_index(f, m);
            double h = 0.0;
            if (m >= k && a >= 0 && b >= 0) h = a <= b ? second_derivative(f, a, b)
                                                       : second_derivative(f, b, a);
            if (m == k) h -= 2.0 * network.weight_decay[k];
            out[static_cast<long>(k) * W + m] = -h;
        }
    }
}

}  // namespace qx

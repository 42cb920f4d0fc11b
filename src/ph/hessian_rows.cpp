// hessian_rows.cpp - the shared pieces of the proportional-hazards Hessian (hessian_rows.h).
#include <cstring>
#include "hessian_rows.h"
#include "../frame/alloc.h"
#include "../net/outer_sums.h"
#include "../state/state.h"

namespace qx {

Layout derivative_layout(NetworkStore &network) {
    Layout f;
    f.n = network.input_count;
    f.H = network.hidden_count;
    // Without direct connections the weights number H(n + 1) into the hidden units plus 1 + H into
    // the output; a larger count means the inputs feed the output too. With n = 3 and H = 2, 11
    // weights give false and 14 true.
    f.direct = network.weight_count > f.H * (f.n + 2) + 1;
    f.used = f.H * (f.n + 2) + (f.direct ? f.n : 0);
    // Rounds up to a multiple of 8, so 13 used places make rows 16 wide; the last 3 are padding.
    f.width = (f.used + 7) / 8 * 8;
    f.v = network.weights + network.conn_start[network.first_output_unit] + 1;
    return f;
}

// The output bias has no place, so weights after it shift down by one: with n = 3, H = 2 and
// hidden weights starting at 0, the bias is c = 8, and c = 9 goes to place 8, c = 11 to place 10.
int layout_index(NetworkStore &network, const Layout &f, int c) {
    const int out = network.conn_start[network.first_output_unit];
    if (c < out) return c - network.conn_start[network.first_hidden_unit];  // in j, r order
    if (c == out) return -1;
    if (c <= out + f.H) return f.H * (f.n + 1) + (c - out - 1);
    return f.H * (f.n + 2) + (c - out - f.H - 1);
}

namespace {

void flush_rows(HessianRows &w) {
    if (w.pending > 0) add_outer_sums(w.rows, w.weight, w.pending, w.f.width, w.outer, w.pack);
    w.pending = 0;
}

// d2 l / d w_a d w_b at the layout's places a <= b: the curvature less the upper part of outer.
double second_derivative(const HessianRows &w, int a, int b) {
    // Needs a <= b, as only the upper triangles are read. With n = 3 and H = 2, a = 5 is unit 1,
    // source 1; b = 9 is that unit's output weight, so the mixed term is block[16 + 1].
    const Layout &f = w.f;
    double value = -w.outer[static_cast<long>(a) * f.width + b];
    const int n1 = f.n + 1, hidden = f.H * n1;
    // Both places are then output or direct weights, in which eta is linear, so there is no
    // curvature to add.
    if (a >= hidden) return value;
    const int j = a / n1;
    const double *block = w.curvature + static_cast<long>(j) * n1 * (n1 + 1);
    if (b < hidden && b / n1 == j) value += block[(a % n1) * n1 + b % n1];
    if (b == hidden + j) value += block[n1 * n1 + a % n1];
    return value;
}

}  // namespace

HessianRows &hold_hessian_rows(NetworkStore &network, CallSlots &slots) {
    HessianRows &w = slots.ph_hess.rows;
    w.f = derivative_layout(network);
    const int threads = settings.threads < 1 ? 1 : settings.threads, width = w.f.width;
    w.block_rows = threads == 1 ? 128 : 1024;
    w.pending = 0;
    w.outer = case_array(static_cast<long>(width) * width);
    w.rows = case_array(static_cast<long>(w.block_rows) * width);
    w.weight = case_array(w.block_rows);
    w.pack = case_array(16L * w.block_rows * threads);
    w.curvature = case_array(curvature_size(w.f));
    return w;
}

void slot_derivatives(const Layout &f, const double *h, const double *z, double *u) {
    const int n1 = f.n + 1;
    for (int j = 0; j < f.H; j++) {
        const double g = f.v[j] * h[j] * (1.0 - h[j]);
        for (int r = 0; r <= f.n; r++) u[j * n1 + r] = g * z[r];
        u[f.H * n1 + j] = h[j];
    }
    if (f.direct)
        for (int m = 1; m <= f.n; m++) u[f.H * (f.n + 2) + m - 1] = z[m];
}

long curvature_size(const Layout &f) {
    return static_cast<long>(f.H) * (f.n + 1) * (f.n + 2);
}

void add_curvature(const Layout &f, double *curvature, const double *h, const double *z,
                   double c) {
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

// A full block is flushed before its space is reused, so the returned row must be filled before
// the next call. It may still hold old values, hence every place up to width has to be written,
// padding included.
double *next_row(HessianRows &w, double s) {
    if (w.pending == w.block_rows) flush_rows(w);
    w.weight[w.pending] = s;
    return w.rows + static_cast<long>(w.pending++) * w.f.width;
}

void add_row(HessianRows &w, const double *u, double s) {
    std::memcpy(next_row(w, s), u, sizeof(double) * w.f.width);
}

void add_group_rows(HessianRows &w, bool efron, const double *m, const double *tied, double S,
                    double D, double wD, int d) {
    // A single event has share 0 and weight wD / 1, so Efron's rule reduces to Breslow's.
    if (!efron || d == 1) {
        const double s = S + 1e-30;
        // The weight is negative because second_derivative subtracts outer, which makes this term
        // enter l with a plus sign.
        add_row(w, m, -wD / (s * s));
        return;
    }
    for (int j = 0; j < d; j++) {
        const double share = static_cast<double>(j) / d, s = S - share * D + 1e-30;
        double *row = next_row(w, -(wD / d) / (s * s));
        for (int q = 0; q < w.f.width; q++) row[q] = m[q] - share * tied[q];
    }
}

void write_hessian(NetworkStore &network, HessianRows &w, double *out) {
    // Adds the last, partly filled block, which would otherwise be missing from the sums.
    flush_rows(w);
    const int W = network.weight_count;
    for (int k = 0; k < W; k++) {
        const int a = layout_index(network, w.f, k);
        for (int m = 0; m < W; m++) {
            const int b = layout_index(network, w.f, m);
            double h = 0.0;
            // Pairs with the output bias skip this and keep 0, apart from the decay term on its
            // diagonal.
            if (m >= k && a >= 0 && b >= 0)
                h = a <= b ? second_derivative(w, a, b) : second_derivative(w, b, a);
            if (m == k) h -= 2.0 * network.weight_decay[k];
            out[static_cast<long>(k) * W + m] = -h;
        }
    }
}

}  // namespace qx

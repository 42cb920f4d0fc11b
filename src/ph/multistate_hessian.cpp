// multistate_hessian.cpp - the exact Hessian of the multi-output partial likelihood: the
// cases' own terms and the network's second derivatives in fixed blocks on the threads (each
// block its own partial sums, added in block order), the risk sets' outer products in one
// walk over the schedule. Relies on ms_value having left the residuals and tie terms.
#include "multistate.h"
#include "schedule.h"
#include "slot_sums.h"
#include "../frame/threads.h"

namespace qx {

namespace {

// Output k's Jacobian at row i over the weights it depends on (local numbering: hidden unit
// j's weights at j(p+1) + 0..p, then the output's bias, hidden units and inputs), into J.
void output_jacobian(const MsProblem &pb, const MsWork &w, long i, int k, double *J) {
    const int p = pb.p, H = pb.H;
    const double *h = w.hid + i * H, *v = pb.weights + out_base(pb, k);
    for (int j = 0; j < H; j++) {
        const double s = v[1 + j] * h[j] * (1.0 - h[j]);
        double *u = J + j * (p + 1);
        u[0] = s;
        for (int l = 0; l < p; l++) u[1 + l] = s * pb.z[i * p + l];
    }
    double *o = J + H * (p + 1);
    o[0] = 1.0;
    for (int j = 0; j < H; j++) o[1 + j] = h[j];
    if (pb.skip)
        for (int l = 0; l < p; l++) o[1 + H + l] = pb.z[i * p + l];
}

// The weight of local index a for output k. Increasing in a, so a >= b keeps the lower
// triangle.
inline int global_index(const MsProblem &pb, int k, int a) {
    const int hidden = pb.H * (pb.p + 1);
    return a < hidden ? a : out_base(pb, k) + (a - hidden);
}

// h[ga W + gb] += s x_a y_b over local a >= b of output k (y = x for a symmetric term).
void add_outer(const MsProblem &pb, int k, double s, const double *x, const double *y,
               double *h) {
    const int L = local_count(pb), W = pb.W;
    for (int a = 0; a < L; a++) {
        if (x[a] == 0.0 && y[a] == 0.0) continue;
        double *row = h + static_cast<long>(global_index(pb, k, a)) * W;
        const double sx = s * x[a];
        for (int b = 0; b <= a; b++) row[global_index(pb, k, b)] += sx * y[b];
    }
}

// Block c's partial sums: e_m J_m J_m' over its stacked cases, and over its rows the
// second-derivative terms -sum_k C_ik d2 g_k / dw2, whose only non-zero entries are
//   (u_jl, u_jl') : -(sum_k C_ik v_kj) h''_ij (1, z_i)_l (1, z_i)_l'
//   (v_kj, u_jl)  : -C_ik h'_ij (1, z_i)_l,   h' = h (1 - h), h'' = h' (1 - 2 h).
void block_terms(const MsProblem &pb, const MsWork &w, int c, double *J, double *h) {
    const int p = pb.p, H = pb.H, K = pb.K, n = pb.n, W = pb.W, B = w.blocks;
    const long m0 = static_cast<long>(pb.M) * c / B, m1 = static_cast<long>(pb.M) * (c + 1) / B;
    for (long m = m0; m < m1; m++) {
        if (w.expo[m] == 0.0) continue;
        output_jacobian(pb, w, pb.row[m], pb.out[m], J);
        add_outer(pb, pb.out[m], w.expo[m], J, J, h);
    }
    const long i0 = static_cast<long>(n) * c / B, i1 = static_cast<long>(n) * (c + 1) / B;
    for (long i = i0; i < i1; i++) {
        const double *hi = w.hid + i * H, *C = w.row_resid + i * K;
        for (int j = 0; j < H; j++) {
            const double d1 = hi[j] * (1.0 - hi[j]), d2 = d1 * (1.0 - 2.0 * hi[j]);
            double q = 0.0;
            for (int k = 0; k < K; k++) q += C[k] * pb.weights[out_base(pb, k) + 1 + j];
            const int u0 = j * (p + 1);
            for (int a = 0; a <= p; a++) {
                const double za = a == 0 ? 1.0 : pb.z[i * p + a - 1];
                double *row = h + static_cast<long>(u0 + a) * W + u0;
                for (int b = 0; b <= a; b++) {
                    const double zb = b == 0 ? 1.0 : pb.z[i * p + b - 1];
                    row[b] -= q * d2 * za * zb;
                }
            }
            for (int k = 0; k < K; k++) {
                if (C[k] == 0.0) continue;
                double *row = h + static_cast<long>(out_base(pb, k) + 1 + j) * W + u0;
                for (int a = 0; a <= p; a++) {
                    const double za = a == 0 ? 1.0 : pb.z[i * p + a - 1];
                    row[a] -= C[k] * d1 * za;
                }
            }
        }
    }
}

// One walk over the schedule with the risk sets' sums of the Jacobians: U the sum of r_m J_m
// over the risk set of each tie group with events and U_D that over its events, in output
// k's local numbering, handed to close(g, k, U, U_D, alpha, beta, gamma, mean, shift) with
// Efron's S_j = S - (j/d) D (Breslow: one term, j = 0) and
//   alpha = sum_j 1/S_j^2, beta = sum_j (j/d)/S_j^2, gamma = sum_j (j/d)^2/S_j^2,
// mean = wD/d (Breslow: wD), the sums relative to exp(shift): the common shift, or with the
// value's sums at each group's shift (w.shifted) the walk's own (GroupShift).
template <class Close> void walk_risk_sums(const MsProblem &pb, MsWork &w, Close close) {
    const int L = local_count(pb);
    const bool shifted = w.shifted != 0;
    double *J = w.jac, *U = w.usum, *UD = w.usum + L;
    int k_out = 0;
    double S = 0.0;
    GroupShift at{pb.rs, w.lin};
    auto risk = [&](int m) { return shifted ? at.risk(m) : w.r[m]; };
    auto add = [&](int m, double r) {
        output_jacobian(pb, w, pb.row[m], pb.out[m], J);
        for (int a = 0; a < L; a++) U[a] += r * J[a];
        return J;
    };
    auto empty = [&] {
        for (int a = 0; a < L; a++) U[a] = 0.0;
    };
    walk_groups(
        pb.rs, pb.status,
        [&] {
            S = 0.0;
            for (int a = 0; a < 2 * L; a++) U[a] = 0.0;
            at.reset();
        },
        [&](int m) {
            const double r = risk(m);
            S -= r;
            add(m, -r);
            if (shifted) at.enter(m, r, -1.0);
        },
        [&](int g) {
            if (shifted)
                at.open(g, S, empty, add, [&](double factor) {
                            for (int a = 0; a < L; a++) U[a] *= factor;
                        });
        },
        [&](int m) {
            const double r = risk(m);
            S += r;
            const double *Jm = add(m, r);
            if (shifted) at.enter(m, r, 1.0);
            k_out = pb.out[m];
            if (pb.status[m])
                for (int a = 0; a < L; a++) UD[a] += r * Jm[a];
            return r;
        },
        [&](int) { return S; },
        [&](int g, double Sg, double D, double wD, int d) {
            double alpha = 0.0, beta = 0.0, gamma = 0.0;
            const int terms = pb.rs.ties == TIES_BRESLOW ? 1 : d;
            for (int j = 0; j < terms; j++) {
                const double f = pb.rs.ties == TIES_BRESLOW ? 0.0 : static_cast<double>(j) / d;
                const double s = Sg - f * D + 1e-30, s2 = 1.0 / (s * s);
                alpha += s2;
                beta += f * s2;
                gamma += f * f * s2;
            }
            close(g, k_out, U, UD, alpha, beta, gamma, wD / terms, shifted ? at.shift : w.shift);
            for (int a = 0; a < L; a++) UD[a] = 0.0;
        });
}

// The risk sets' part of J' (d2F/deta2) J: for each tie group with events
//   -(wD/d) sum_j (U - (j/d) U_D)(U - (j/d) U_D)' / S_j^2
// (Breslow: -wD U U' / S^2), into h.
void risk_set_terms(const MsProblem &pb, MsWork &w, double *h) {
    walk_risk_sums(pb, w, [&](int, int k, const double *U, const double *UD, double alpha,
                              double beta, double gamma, double mean, double) {
        add_outer(pb, k, -mean * alpha, U, U, h);
        add_outer(pb, k, mean * beta, U, UD, h);
        add_outer(pb, k, mean * beta, UD, U, h);
        add_outer(pb, k, -mean * gamma, UD, UD, h);
    });
}

}  // namespace

int ms_hessian_blocks(int W) {
    const long cap = (1L << 24) / (static_cast<long>(W) * W + 1);
    return cap < 1 ? 1 : cap < 16 ? static_cast<int>(cap) : 16;
}

void ms_hessian(const MsProblem &pb, MsWork &w, double *h) {
    const int W = pb.W, B = w.blocks, L = local_count(pb);
    const long WW = static_cast<long>(W) * W;
    for (long c = 0; c < (B + 1) * WW; c++) w.hblock[c] = 0.0;
    run_chunks(B, static_cast<long>(pb.M / B + 1) * L * L, [&](int c, int slot) {
        block_terms(pb, w, c, w.jac + static_cast<long>(slot) * L, w.hblock + c * WW);
    });
    risk_set_terms(pb, w, w.hblock + B * WW);
    for (int a = 0; a < W; a++)
        for (int b = 0; b <= a; b++) {
            double s = 0.0;
            for (int c = 0; c <= B; c++) s += w.hblock[c * WW + static_cast<long>(a) * W + b];
            if (a == b) s += 2.0 * pb.decay[a];
            h[static_cast<long>(a) * W + b] = h[static_cast<long>(b) * W + a] = s;
        }
}

}  // namespace qx

namespace qx {

// The baseline-hazard increment of group g, a_g = (wD/d) sum_j 1/S_j on the unshifted risks
// (scale = exp(-shift) of the shifted ones, shift the walk's at g), has gradient
//   da_g/dw = -(wD/d) sum_j (U - (j/d) U_D) / S_j^2 = -mean (alpha U - beta U_D),
// and the variance of its counting-process noise is (wD/d) sum_j 1/S_j^2 = mean alpha.
void ms_increment_gradient(const MsProblem &pb, MsWork &w, double *grad, double *variance) {
    const int G = pb.rs.groups, L = local_count(pb);
    for (long c = 0; c < static_cast<long>(G) * pb.W; c++) grad[c] = 0.0;
    for (int g = 0; g < G; g++) variance[g] = 0.0;
    walk_risk_sums(pb, w, [&](int g, int k, const double *U, const double *UD, double alpha,
                              double beta, double, double mean, double shift) {
        const double scale = std::exp(-shift);
        for (int a = 0; a < L; a++)
            grad[g + static_cast<long>(G) * global_index(pb, k, a)] =
                -mean * (alpha * U[a] - beta * UD[a]) * scale;
        variance[g] = mean * alpha * scale * scale;
    });
}

}  // namespace qx

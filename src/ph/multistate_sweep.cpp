// multistate_sweep.cpp - value and gradient of the multi-output partial likelihood: the
// network's pass over the data rows on the threads (the four-lane logistic), the stacked
// cases' relative risks (the four-lane exponential), one walk over their risk sets
// (walk_groups, the schedule's tie terms) and the back-propagation of the cases' residuals,
// summed per row and output, on the threads in fixed chunks of rows.
#include "multistate.h"
#include "ph.h"
#include "schedule.h"
#include "slot_sums.h"
#include "../frame/threads.h"
#include "../net/simd.h"

namespace qx {

namespace {

// The logistic and the exponential in place over v[0..n-1], four lanes at a time, in the
// processor's build (each value's result independent of where it sits).
QX_INLINE void logistic_body(double *v, long n) { logistic_in_place(v, n); }
QX_INLINE void exp_body(double *v, long n) { exp_in_place(v, n); }
QX_TWO_BUILDS(logistic_rows, logistic_body, (double *v, long n), (v, n))
QX_TWO_BUILDS(exp_cases, exp_body, (double *v, long n), (v, n))

// The decay penalty sum_c lambda_c w_c^2.
double decay_sum(const double *wt, const double *decay, int W) {
    double s = 0.0;
    for (int c = 0; c < W; c++) s += decay[c] * wt[c] * wt[c];
    return s;
}

}  // namespace

void ms_forward(const MsProblem &pb, MsWork &w) {
    const int p = pb.p, H = pb.H, K = pb.K, n = pb.n;
    const double *wt = pb.weights, *z = pb.z;
    run_item_chunks(n, static_cast<long>(H + K) * (p + 1), [&](long i0, long i1, int) {
        for (long i = i0; i < i1; i++)
            for (int j = 0; j < H; j++) {
                const double *u = wt + j * (p + 1);
                double a = u[0];
                for (int l = 0; l < p; l++) a += u[1 + l] * z[i * p + l];
                w.hid[i * H + j] = a;
            }
        logistic_rows(w.hid + i0 * H, (i1 - i0) * H);
        for (long i = i0; i < i1; i++) {
            const double *h = w.hid + i * H;
            for (int k = 0; k < K; k++) {
                const double *v = wt + out_base(pb, k);
                double e = v[0];
                for (int j = 0; j < H; j++) e += v[1 + j] * h[j];
                if (pb.skip)
                    for (int l = 0; l < p; l++)
                        e += v[1 + H + l] * z[i * p + l];
                w.eta[i * K + k] = e;
            }
        }
    });
}

// With eta_m = g_{out m}(z_{row m}) + offset_m, r_m = w_m exp(eta_m - M) for the common shift
// M, the risk-set sums S_g over the cases at risk at tie group g and the group's tie terms
// a_g, b_g (Breslow's or Efron's rule), the log partial likelihood of transition k is
//   l_k = sum_{events} w_m eta_m - sum_g log_sum_g - M sum_g wD_g
// over the groups of its strata. A case at risk from its own group g(m) to the group e(m)
// before which it leaves has A_m = sum_{g(m) <= g < e(m)} a_g, and its residual is
//   c_m = dl/deta_m = w_m delta_m - e_m,  e_m = r_m (A_m - delta_m b_{g(m)}).
// Where a group's sum is too small for the common shift (below 1e-16 of its events' mean
// weight, or below lost_share of what passed through it: outputs far apart), the sums and
// residuals are taken at each group's own shift (shifted_group_sums), and w.shifted is set.
double ms_value(const MsProblem &pb, MsWork &w) {
    const RiskSchedule &rs = pb.rs;
    const int M = pb.M, K = pb.K;
    double shift = -1e300;
    for (int m = 0; m < M; m++) {
        w.lin[m] = w.eta[static_cast<long>(pb.row[m]) * K + pb.out[m]] + rs.offset[m];
        if (w.lin[m] > shift) shift = w.lin[m];
    }
    w.shift = shift;
    double events = 0.0, logs = 0.0, wD_all = 0.0, S = 0.0, passed = 0.0;
    bool far = false;
    for (int m = 0; m < M; m++) {
        const double e = w.lin[m];
        if (pb.status[m]) events += rs.weight[m] * e;
        w.r[m] = e - shift;
    }
    exp_cases(w.r, M);
    for (int m = 0; m < M; m++) w.r[m] *= rs.weight[m];
    walk_groups(
        rs, pb.status, [&] { S = passed = 0.0; },
        [&](int m) {
            S -= w.r[m];
            passed += w.r[m];
        },
        [&](int m) {
            S += w.r[m];
            passed += w.r[m];
            return w.r[m];
        },
        [&](int) { return S; },
        [&](int g, double Sg, double D, double wD, int d) {
            if (wD > 0.0 && (Sg < 1e-16 * wD / d || Sg < lost_share * passed)) far = true;
            const TieTerms t = tie_terms(rs.ties, Sg, D, wD, d);
            w.group_a[g] = t.a;
            w.group_b[g] = t.b;
            logs += t.log_sum;
            wD_all += wD;
        });
    w.shifted = far;
    for (long i = 0; i < static_cast<long>(pb.n) * K; i++) w.row_resid[i] = 0.0;
    if (far) {
        RiskSchedule schedule = rs;
        const double l = shifted_group_sums(w.lin, pb.status, schedule);
        shifted_group_residuals(w.lin, pb.status, schedule, w.flags, w.resid);
        for (int m = 0; m < M; m++) {
            w.expo[m] = (pb.status[m] ? rs.weight[m] : 0.0) - w.resid[m];
            w.row_resid[static_cast<long>(pb.row[m]) * K + pb.out[m]] += w.resid[m];
        }
        return -l + decay_sum(pb.weights, pb.decay, pb.W);
    }
    // A over the groups from g to the stratum's end (latest first), so that the groups a case
    // is at risk for sum to Q(g(m)) - Q(e(m))
    double *Q = w.expo;  // Q of each case's own group first, overwritten by e_m below
    const int G = rs.groups;
    double q = 0.0;
    for (int g = G - 1; g >= 0; g--) {
        q += w.group_a[g];
        for (int m = rs.group_start[g]; m < rs.group_start[g + 1]; m++) Q[m] = q;
        if (rs.opens_stratum[g]) q = 0.0;
    }
    // Q at a case's exit group, read from that group's first case: the exit group lies after
    // the case's own group, so its Q is not yet overwritten
    for (int g = 0; g < G; g++) {
        const double own_b = w.group_b[g];
        for (int m = rs.group_start[g]; m < rs.group_start[g + 1]; m++) {
            const int x = w.exit_group[m];
            const double A = Q[m] - (x >= 0 ? Q[rs.group_start[x]] : 0.0);
            w.expo[m] = w.r[m] * (A - (pb.status[m] ? own_b : 0.0));
        }
    }
    for (int m = 0; m < M; m++) {
        w.resid[m] = (pb.status[m] ? rs.weight[m] : 0.0) - w.expo[m];
        w.row_resid[static_cast<long>(pb.row[m]) * K + pb.out[m]] += w.resid[m];
    }
    return -(events - logs - shift * wD_all) + decay_sum(pb.weights, pb.decay, pb.W);
}

// dF/dw = -sum_i sum_k C_ik dg_k(z_i)/dw + 2 lambda w, with for output k's weights
// dg_k/db_k = 1, dg_k/dv_kj = h_ij, dg_k/ds_kl = z_il, and for hidden unit j's
// dg_k/du_jl = v_kj h_ij (1 - h_ij) (1, z_i)_l.
void ms_gradient(const MsProblem &pb, MsWork &w, double *g) {
    const int p = pb.p, H = pb.H, K = pb.K, n = pb.n, W = pb.W;
    const double *wt = pb.weights, *z = pb.z;
    const int chunks = chunk_count(n);
    for (long c = 0; c < static_cast<long>(chunks) * W; c++) w.partial[c] = 0.0;
    run_item_chunks(n, static_cast<long>(H + K) * (p + 1), [&](long i0, long i1, int) {
        double *s = w.partial + (i0 / chunk_cases) * W;
        for (long i = i0; i < i1; i++) {
            const double *h = w.hid + i * H;
            const double *C = w.row_resid + i * K;
            for (int k = 0; k < K; k++) {
                if (C[k] == 0.0) continue;
                double *o = s + out_base(pb, k);
                o[0] += C[k];
                for (int j = 0; j < H; j++) o[1 + j] += C[k] * h[j];
                if (pb.skip)
                    for (int l = 0; l < p; l++) o[1 + H + l] += C[k] * z[i * p + l];
            }
            for (int j = 0; j < H; j++) {
                double q = 0.0;
                for (int k = 0; k < K; k++) q += C[k] * wt[out_base(pb, k) + 1 + j];
                q *= h[j] * (1.0 - h[j]);
                double *u = s + j * (p + 1);
                u[0] += q;
                for (int l = 0; l < p; l++) u[1 + l] += q * z[i * p + l];
            }
        }
    });
    for (int k = 0; k < W; k++) g[k] = 2.0 * pb.decay[k] * wt[k];
    for (int c = 0; c < chunks; c++)
        for (int k = 0; k < W; k++) g[k] -= w.partial[static_cast<long>(c) * W + k];
}

}  // namespace qx

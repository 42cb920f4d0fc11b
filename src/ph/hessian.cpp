// hessian.cpp - the exact Hessian of the penalised negative log partial likelihood of model
// kinds 1 and 2 (ph_hessian, entry point phtfunc2); kind 1 goes to the per-case outer products
// of case_hessian.cpp, kind 2 is formed here. One walk over the cases builds risk-set moments
// at every time slot: sums of w rho times first derivatives of the output, their products and its second
// derivatives; each event then adds its term to every pair of weights. Without a schedule the
// walk is in stored order, each event closing the sums over the cases up to itself; with one it
// runs over the tie groups (schedule.h), Breslow's events sharing the closed group sums and
// Efron's taking the sums less j/d of their group's events' own moments. Relies on the network
// layout of this family (one logistic hidden layer, one linear output, optional direct
// connections) and on the risk pass.
#include <cstring>
#include "quillex.h"
#include "ph.h"
#include "schedule.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../optim/optim.h"
#include "../state/state.h"

namespace qx {

namespace {

// Risk-set moments at T time slots in one zero-filled block, each moment a row over the
// slots. With z the source values (z_0 = 1), h_j the hidden outputs, g_j = (1-h_j) h_j and
// d_j[r] = v_j g_j z[r] = d eta / d w(j, r): S = sum r; P sums of r times z[m], h_j, d_j[r];
// Q sums of r times z[m] z[m'], z[m] h_j, h_j h_j', z[m] d_j[r], d_j[r] h_j', d_j[r] d_j'[r'],
// v_j g_j (1 - 2 h_j) z[r] z[r'] and g_j z[r], r = w rho summed over the risk set. Inputs
// m are numbered 1..n, as sources.
struct Moments {
    double *base;
    long T, n, H;
    long at_input, at_hidden, at_deriv, at_ii, at_ih, at_hh, at_id, at_dh, at_dd, at_second,
        at_mixed, size;
    double *s() const { return base; }
    double *p_input(int m) const { return base + at_input + (m - 1) * T; }
    double *p_hidden(int j) const { return base + at_hidden + j * T; }
    double *p_deriv(int r, int j) const { return base + at_deriv + (r * H + j) * T; }
    double *q_input_input(int m, int mm) const { return base + at_ii + ((m - 1) * n + mm - 1) * T; }
    double *q_input_hidden(int m, int j) const { return base + at_ih + ((m - 1) * H + j) * T; }
    double *q_hidden_hidden(int j, int jj) const { return base + at_hh + (j * H + jj) * T; }
    double *q_input_deriv(int m, int r, int j) const {
        return base + at_id + (((m - 1) * (n + 1) + r) * H + j) * T;
    }
    double *q_deriv_hidden(int r, int j, int jj) const {
        return base + at_dh + ((r * H + j) * H + jj) * T;
    }
    double *q_deriv_deriv(int r, int rr, int j, int jj) const {
        return base + at_dd + (((r * (n + 1) + rr) * H + j) * H + jj) * T;
    }
    double *q_second(int r, int rr, int j) const {
        return base + at_second + ((r * (n + 1) + rr) * H + j) * T;
    }
    double *q_mixed(int r, int j) const { return base + at_mixed + (r * H + j) * T; }
};

// The private work of one Hessian, held only while it is formed and released by
// release_ph_hessian_work: the second derivatives of l, the running risk-set moments, and
// (with a schedule) the moments of the current tie group's events and Efron's combination.
int held_weights = 0;
double **hessian_sum = nullptr;  // dmatrix(W, W): [k][m], k <= m
double *risk_block = nullptr, *tied_block = nullptr, *efron_block = nullptr;
double *scaled_rho = nullptr;    // [T]: w rho of the case being added

// Lays out moments of n inputs, H hidden units and T slots, and allocates their block.
Moments moments(int n, int H, int T, double *&block) {
    Moments M{};
    M.T = T;
    M.n = n;
    M.H = H;
    const long n1 = n + 1;
    long at = T;
    M.at_input = at, at += n * T;
    M.at_hidden = at, at += H * T;
    M.at_deriv = at, at += n1 * H * T;
    M.at_ii = at, at += static_cast<long>(n) * n * T;
    M.at_ih = at, at += static_cast<long>(n) * H * T;
    M.at_hh = at, at += static_cast<long>(H) * H * T;
    M.at_id = at, at += n * n1 * H * T;
    M.at_dh = at, at += n1 * H * H * T;
    M.at_dd = at, at += n1 * n1 * H * H * T;
    M.at_second = at, at += n1 * n1 * H * T;
    M.at_mixed = at, at += n1 * H * T;
    M.size = at;
    block = case_array(at);
    M.base = block;
    return M;
}

// z_i[r] at slot t for the case row x: 1 for the bias, input r otherwise; the last
// input is the slot's time point (the row's stored value is not read).
inline double source_value(const float *x, int r, int t) {
    if (r == 0) return 1.0;
    if (r == network.input_count) return training.time_values[t];
    return x[r - 1];
}

// Adds case i with weight w at slots first..last to the moments M, whose slot for t is t (M
// over every slot) or t - first (M of one slot). The slots are the innermost loop, so each
// moment's row is swept in order.
void add_case(const Moments &M, int i, int first, int last, double w) {
    const int n = network.input_count, H = network.hidden_count;
    const float *x = training.train_input[i];
    const double *rho = training.risk_output[i][1];
    const double *v = network.weights + network.conn_start[network.first_output_unit] + 1;
    double **h = training.hidden_output[i];
    const int at = M.T == 1 ? first : 0;
    double *r = scaled_rho;
    for (int t = first; t <= last; t++) r[t] = w * rho[t];
    double *sum = M.s() - at;
    for (int t = first; t <= last; t++) sum[t] += r[t];
    for (int m = 1; m <= n; m++) {
        double *pi = M.p_input(m) - at;
        for (int t = first; t <= last; t++) pi[t] += r[t] * source_value(x, m, t);
        for (int mm = 1; mm <= n; mm++) {
            double *qii = M.q_input_input(m, mm) - at;
            for (int t = first; t <= last; t++)
                qii[t] += r[t] * source_value(x, m, t) * source_value(x, mm, t);
        }
    }
    for (int j = 0; j < H; j++) {
        const double *hj = h[j];
        double *ph = M.p_hidden(j) - at;
        for (int t = first; t <= last; t++) ph[t] += r[t] * hj[t];
        for (int jj = 0; jj < H; jj++) {
            double *qhh = M.q_hidden_hidden(j, jj) - at;
            for (int t = first; t <= last; t++) qhh[t] += r[t] * hj[t] * h[jj][t];
        }
        for (int m = 1; m <= n; m++) {
            double *qih = M.q_input_hidden(m, j) - at;
            for (int t = first; t <= last; t++) qih[t] += r[t] * source_value(x, m, t) * hj[t];
        }
        for (int s = 0; s <= n; s++) {
            double *pd = M.p_deriv(s, j) - at, *qmix = M.q_mixed(s, j) - at;
            for (int t = first; t <= last; t++) {
                const double gz = (1.0 - hj[t]) * hj[t] * source_value(x, s, t);
                pd[t] += r[t] * v[j] * gz;
                qmix[t] += r[t] * gz;
            }
            for (int m = 1; m <= n; m++) {
                double *qid = M.q_input_deriv(m, s, j) - at;
                for (int t = first; t <= last; t++)
                    qid[t] += r[t] * source_value(x, m, t) * v[j] * (1.0 - hj[t]) * hj[t] *
                              source_value(x, s, t);
            }
            for (int jj = 0; jj < H; jj++) {
                double *qdh = M.q_deriv_hidden(s, j, jj) - at;
                for (int t = first; t <= last; t++)
                    qdh[t] += r[t] * v[j] * (1.0 - hj[t]) * hj[t] * source_value(x, s, t) *
                              h[jj][t];
            }
            for (int ss = 0; ss <= n; ss++) {
                double *qsec = M.q_second(s, ss, j) - at;
                for (int t = first; t <= last; t++)
                    qsec[t] += r[t] * v[j] * (1.0 - hj[t]) * hj[t] * (1.0 - 2.0 * hj[t]) *
                               source_value(x, s, t) * source_value(x, ss, t);
                for (int jj = 0; jj < H; jj++) {
                    double *qdd = M.q_deriv_deriv(s, ss, j, jj) - at;
                    const double *hjj = h[jj];
                    for (int t = first; t <= last; t++)
                        qdd[t] += r[t] * v[j] * (1.0 - hj[t]) * hj[t] * source_value(x, s, t) *
                                  v[jj] * (1.0 - hjj[t]) * hjj[t] * source_value(x, ss, t);
                }
            }
        }
    }
}

// Class of weight k by the unit it feeds and its source: a weight into hidden unit j from
// source r, the output weight from hidden unit j, the direct weight from input m, or one that
// the partial likelihood's second derivatives never involve (the output bias, and anything
// beyond the output unit). a and b receive (j, r), (j, -) or (m, -).
enum WeightClass { HIDDEN_WEIGHT, OUTPUT_FROM_HIDDEN, DIRECT_WEIGHT, NO_CURVATURE };

inline int weight_class(int k, int &a, int &b) {
    const int target = network.conn_target[k], source = network.conn_source[k];
    if (target < network.first_output_unit) {
        a = target - network.first_hidden_unit;
        b = source;
        return HIDDEN_WEIGHT;
    }
    if (target > network.first_output_unit || source == 0) return NO_CURVATURE;
    if (source >= network.first_hidden_unit) {
        a = source - network.first_hidden_unit;
        return OUTPUT_FROM_HIDDEN;
    }
    a = source;
    return DIRECT_WEIGHT;
}

// Adds to hessian_sum[k][m], k <= m, the second derivative of ow eta_i - rw log S for event
// case i: ow d2 eta_i at the case's slot t, and rw times -(sum r (d eta d eta + d2 eta)) / S
// + (sum r d eta)(sum r d eta) / S^2 from the moments M at their slot u, S = M.s()[u]. Without
// a schedule ow = rw = 1 and M holds the risk set up to case i.
void add_event(int i, int t, const Moments &M, int u, double rw, double ow, long &work) {
    const int W = network.weight_count;
    const float *x = training.train_input[i];
    const double *v = network.weights + network.conn_start[network.first_output_unit] + 1;
    const double S = M.s()[u], S2 = S * S;
    for (int k = 0; k < W; k++) {
        int j = 0, r = 0;
        const int ck = weight_class(k, j, r);
        if (ck == NO_CURVATURE) continue;
        poll_interrupt_every(work, W - k);
        double *row = hessian_sum[k];
        for (int m = k; m < W; m++) {
            int jj = 0, rr = 0;
            const int cm = weight_class(m, jj, rr);
            double term = 0.0;
            if (ck == HIDDEN_WEIGHT) {
                const double pd = M.p_deriv(r, j)[u];
                const double hj = training.hidden_output[i][j][t];
                const double zr = source_value(x, r, t);
                if (cm == HIDDEN_WEIGHT) {
                    term = rw *
                           (pd * M.p_deriv(rr, jj)[u] / S2 - M.q_deriv_deriv(r, rr, j, jj)[u] / S);
                    if (jj == j)
                        term += ow * (v[j] * (1.0 - hj) * hj * (1.0 - 2.0 * hj) * zr *
                                      source_value(x, rr, t)) -
                                rw * (M.q_second(r, rr, j)[u] / S);
                } else if (cm == OUTPUT_FROM_HIDDEN) {
                    term = rw * (M.p_hidden(jj)[u] * pd / S2 - M.q_deriv_hidden(r, j, jj)[u] / S);
                    if (jj == j)
                        term += ow * ((1.0 - hj) * hj * zr) - rw * (M.q_mixed(r, j)[u] / S);
                } else if (cm == DIRECT_WEIGHT) {
                    term = rw * (M.p_input(jj)[u] * pd / S2 - M.q_input_deriv(jj, r, j)[u] / S);
                }
            } else if (ck == OUTPUT_FROM_HIDDEN) {
                if (cm == OUTPUT_FROM_HIDDEN)
                    term = rw * (M.p_hidden(j)[u] * M.p_hidden(jj)[u] / S2 -
                                 M.q_hidden_hidden(j, jj)[u] / S);
                else if (cm == DIRECT_WEIGHT)
                    term = rw * (M.p_hidden(j)[u] * M.p_input(jj)[u] / S2 -
                                 M.q_input_hidden(jj, j)[u] / S);
            } else {  // the direct weight from input j
                if (cm == OUTPUT_FROM_HIDDEN)
                    term = rw * (M.p_input(j)[u] * M.p_hidden(jj)[u] / S2 -
                                 M.q_input_hidden(j, jj)[u] / S);
                else if (cm == DIRECT_WEIGHT)
                    term = rw * (M.p_input(j)[u] * M.p_input(jj)[u] / S2 -
                                 M.q_input_input(j, jj)[u] / S);
            }
            row[m] += term;
        }
    }
}

// The work of adding one case at one slot: (n+2)^2 (H+1)^2 moments.
long slot_work() {
    return (network.input_count + 2L) * (network.input_count + 2L) * (network.hidden_count + 1L) *
           (network.hidden_count + 1L);
}

// The walk in stored order. It adds each case at every slot it is at risk and leaves the
// row's last input at the time point of the case's own slot; a case with a negative time
// index is in no risk set and adds nothing.
void walk_cases(const Moments &risk) {
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        const int last = training.case_time_index[i];
        if (last < 0) continue;
        poll_interrupt_every(work, slot_work() * (last + 1L));
        add_case(risk, i, 0, last, 1.0);
        training.train_input[i][network.input_count - 1] = training.time_values[last];
        if (training.case_status[i]) add_event(i, last, risk, last, 1.0, 1.0, work);
    }
}

// The walk over the schedule's tie groups: the cases leaving before a group are taken out of
// the risk moments, every case of the group joins them (and, for Efron, an event also the
// group's own moments), then each event i_j of the group, j =
// 0..d-1 in group order, adds w_i d2 eta_i and its share of the group's curvature: Breslow
// w_i times that of the closed risk set, Efron (wD/d) times that of the risk set less j/d of
// the group's events.
void walk_schedule(const Moments &risk, const Moments &tied, const Moments &efron) {
    const RiskSchedule &rs = schedule;
    const bool efron_rule = rs.ties == TIES_EFRON;
    long work = 0;
    auto slot_of = [](int k) { return training.case_time_index[k]; };
    auto reset = [&] { std::memset(risk.base, 0, sizeof(double) * risk.size); };
    auto leave = [&](int k) {
        const int last = slot_of(k);
        if (last < 0) return;
        poll_interrupt_every(work, slot_work() * (last + 1L));
        add_case(risk, k, 0, last, -rs.weight[k]);
    };
    auto join = [&](int k) {
        const int last = slot_of(k);
        if (last < 0) return -1.0;
        poll_interrupt_every(work, slot_work() * (last + 1L));
        add_case(risk, k, 0, last, rs.weight[k]);
        training.train_input[k][network.input_count - 1] = training.time_values[last];
        if (efron_rule && training.case_status[k]) add_case(tied, k, last, last, rs.weight[k]);
        return 0.0;
    };
    auto risk_sum = [](int) { return 0.0; };
    auto close = [&](int g, double, double, double wD, int d) {
        int j = 0;
        for (int i = rs.group_start[g]; i < rs.group_start[g + 1]; i++) {
            const int t = slot_of(i);
            if (!training.case_status[i] || t < 0) continue;
            const double w = rs.weight[i];
            if (!efron_rule || d == 1) {
                add_event(i, t, risk, t, w, w, work);
                continue;
            }
            const double f = static_cast<double>(j++) / d;
            for (long c = 0; c < efron.size; c++)
                efron.base[c] = risk.base[c * risk.T + t] - f * tied.base[c];
            add_event(i, t, efron, 0, wD / d, w, work);
        }
        if (efron_rule) std::memset(tied.base, 0, sizeof(double) * tied.size);
    };
    walk_groups(rs, training.case_status, reset, leave, join, risk_sum, close);
}

}  // namespace

void require_hessian_layout() {
    if (!one_layer_layout())
        fatal_error("The proportional-hazards Hessian needs one logistic hidden layer fed by the "
                    "bias and inputs 1..I in order, and a linear output fed by the bias, the "
                    "hidden units and optionally the inputs, in order");
}

void release_ph_hessian_work() {
    free_dmatrix(hessian_sum, held_weights);
    hessian_sum = nullptr;
    release_vect(risk_block);
    release_vect(tied_block);
    release_vect(efron_block);
    release_vect(scaled_rho);
    release_case_hessian_work();
}

// out[k W + m] = d2 F / d w_k d w_m for m >= k and -0.0 below, F = sum lambda_c w_c^2 - l at
// params. Installs params as the weights; for a model kind other than 1 or 2 it stops there.
void ph_hessian(const double *params, double *out) {
    const int W = network.weight_count;
    for (int k = 0; k < W; k++) network.weights[k] = params[k];
    if (network.model_kind != KIND_PH && network.model_kind != KIND_PH_TIME) return;
    require_hessian_layout();
    if (network.model_kind == KIND_PH) {
        case_hessian(params, out);
        flush_console();
        release_ph_hessian_work();
        return;
    }
    risk_pass(training.train_input, 1);
    for (int u = 0; u < network.unit_count; u++)
        for (int c = network.conn_start[u]; c < network.conn_start[u + 1]; c++)
            network.conn_target[c] = u;
    const int n = network.input_count, H = network.hidden_count, T = training.time_count;
    held_weights = W;
    hessian_sum = dmatrix(W, W);
    scaled_rho = case_array(T);
    const Moments risk = moments(n, H, T, risk_block);
    if (schedule.held) {
        const Moments tied = moments(n, H, 1, tied_block), efron = moments(n, H, 1, efron_block);
        walk_schedule(risk, tied, efron);
    } else {
        walk_cases(risk);
    }
    for (int k = 0; k < W; k++) {
        hessian_sum[k][k] -= 2.0 * network.weight_decay[k];
        for (int m = 0; m < W; m++) out[static_cast<long>(k) * W + m] = -hessian_sum[k][m];
    }
    flush_console();  // as the minimiser does after its trace lines
    release_ph_hessian_work();
}

}  // namespace qx

using namespace qx;

/* phtfunc2: exact Hessian of the loaded proportional-hazards objective (penalised negative log
 * partial likelihood).
 *   params[W]     in   weights, W = weight_count
 *   hessian[W*W]  out  entry (m, k) of the column-major W x W matrix, at k*W + m, holds
 *                      d2 F / d w_k d w_m for m >= k; the entries with m < k are -0.0.
 *                      Untouched for a parametric model (only its weights become params).
 * Needs a network from set_phtnet in the one-hidden-layer layout and a training store from
 * set_phtrain or set_phttrain, or a parametric model; stops with a clear message otherwise.
 * Kind 2 leaves each training row's last input at the time point of the case's own time
 * index. */
extern "C" void phtfunc2(double *params, double *hessian) {
    release_work();
    require_model();
    ph_hessian(params, hessian);
}

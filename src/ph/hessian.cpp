// hessian.cpp - the exact Hessian of the penalised negative log partial likelihood of model
// kinds 1 and 2 (ph_hessian, entry point phtfunc2). One walk over the cases in stored order
// builds risk-set sums of rho times products of first derivatives of the output and times its
// second derivatives; each event then adds its term to every pair of weights. Relies on the
// network layout of this family (one logistic hidden layer, one linear output, optional direct
// connections), on the risk pass, and on the first-order sums of the training store.
#include <cstdio>
#include "quillex.h"
#include "ph.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../optim/optim.h"
#include "../state/state.h"

namespace qx {

namespace {

// Second-order risk-set sums, private to this file and held only while a Hessian is being
// formed. Kind 1 keeps one value per index; kind 2 adds the time slot as the last index.
// Each held array was allocated with the sizes in held_*; release_ph_hessian_work uses those.
int held_inputs = 0, held_hidden = 0, held_weights = 0;
double **hessian_sum = nullptr;  // dmatrix(W, W): [k][m], k <= m, second derivatives of l

double **risk_input_input_total = nullptr;     // dmatrix(n, n)          [m-1][m'-1]
double **risk_input_hidden_total = nullptr;    // dmatrix(n, H)          [m-1][j]
double **risk_hidden_hidden_total = nullptr;   // dmatrix(H, H)          [j][j']
double ***risk_input_deriv_total = nullptr;    // d3matrix(n, n+1, H)    [m-1][r][j]
double ***risk_deriv_hidden_total = nullptr;   // d3matrix(n+1, H, H)    [r][j][j']
double ****risk_deriv_deriv_total = nullptr;   // d4matrix(n+1, n+1, H, H) [r][r'][j][j']
double ***risk_second_total = nullptr;         // d3matrix(n+1, n+1, H)  [r][r'][j]
double **risk_mixed_total = nullptr;           // dmatrix(n+1, H)        [r][j]

double ***risk_input_input_by_time = nullptr;
double ***risk_input_hidden_by_time = nullptr;
double ***risk_hidden_hidden_by_time = nullptr;
double ****risk_input_deriv_by_time = nullptr;
double ****risk_deriv_hidden_by_time = nullptr;
double *****risk_deriv_deriv_by_time = nullptr;
double ****risk_second_by_time = nullptr;
double ***risk_mixed_by_time = nullptr;

// The risk-set sums of kind K at the given indices, as a row over the time slots (kind 1
// has only slot 0, so its row is the one element). P_* are the first-order sums of the
// training store, Q_* the private second-order ones.
template <int K> inline double *p_input(int m) {
    if constexpr (K == 1) return &risk_input_total[m];
    else return risk_input_by_time[m];
}
template <int K> inline double *p_hidden(int j) {
    if constexpr (K == 1) return &risk_hidden_total[j];
    else return risk_hidden_by_time[j];
}
template <int K> inline double *p_deriv(int r, int j) {
    if constexpr (K == 1) return &risk_deriv_total[r][j];
    else return risk_deriv_by_time[r][j];
}
template <int K> inline double *q_input_input(int m, int mm) {
    if constexpr (K == 1) return &risk_input_input_total[m][mm];
    else return risk_input_input_by_time[m][mm];
}
template <int K> inline double *q_input_hidden(int m, int j) {
    if constexpr (K == 1) return &risk_input_hidden_total[m][j];
    else return risk_input_hidden_by_time[m][j];
}
template <int K> inline double *q_hidden_hidden(int j, int jj) {
    if constexpr (K == 1) return &risk_hidden_hidden_total[j][jj];
    else return risk_hidden_hidden_by_time[j][jj];
}
template <int K> inline double *q_input_deriv(int m, int r, int j) {
    if constexpr (K == 1) return &risk_input_deriv_total[m][r][j];
    else return risk_input_deriv_by_time[m][r][j];
}
template <int K> inline double *q_deriv_hidden(int r, int j, int jj) {
    if constexpr (K == 1) return &risk_deriv_hidden_total[r][j][jj];
    else return risk_deriv_hidden_by_time[r][j][jj];
}
template <int K> inline double *q_deriv_deriv(int r, int rr, int j, int jj) {
    if constexpr (K == 1) return &risk_deriv_deriv_total[r][rr][j][jj];
    else return risk_deriv_deriv_by_time[r][rr][j][jj];
}
template <int K> inline double *q_second(int r, int rr, int j) {
    if constexpr (K == 1) return &risk_second_total[r][rr][j];
    else return risk_second_by_time[r][rr][j];
}
template <int K> inline double *q_mixed(int r, int j) {
    if constexpr (K == 1) return &risk_mixed_total[r][j];
    else return risk_mixed_by_time[r][j];
}

// z_i[r] at slot t for the case row x: 1 for the bias, input r otherwise; for kind 2 the last
// input is the slot's time point (the row's stored value is not read).
template <int K> inline double source_value(const float *x, int r, int t) {
    if (r == 0) return 1.0;
    if constexpr (K == 2)
        if (r == input_count) return time_values[t];
    return x[r - 1];
}

// Allocates the private sums of kind 1 (T < 0) or kind 2 with T time points, zero-filled.
void allocate_sums(int n, int H, int W, int T) {
    held_inputs = n;
    held_hidden = H;
    held_weights = W;
    hessian_sum = dmatrix(W, W);
    if (T < 0) {
        risk_hidden_hidden_total = dmatrix(H, H);
        risk_input_hidden_total = dmatrix(n, H);
        risk_input_deriv_total = d3matrix(n, n + 1, H);
        risk_input_input_total = dmatrix(n, n);
        risk_mixed_total = dmatrix(n + 1, H);
        risk_deriv_hidden_total = d3matrix(n + 1, H, H);
        risk_second_total = d3matrix(n + 1, n + 1, H);
        risk_deriv_deriv_total = d4matrix(n + 1, n + 1, H, H);
    } else {
        risk_hidden_hidden_by_time = d3matrix(H, H, T);
        risk_input_hidden_by_time = d3matrix(n, H, T);
        risk_input_deriv_by_time = d4matrix(n, n + 1, H, T);
        risk_input_input_by_time = d3matrix(n, n, T);
        risk_mixed_by_time = d3matrix(n + 1, H, T);
        risk_deriv_hidden_by_time = d4matrix(n + 1, H, H, T);
        risk_second_by_time = d4matrix(n + 1, n + 1, H, T);
        risk_deriv_deriv_by_time = d5matrix(n + 1, n + 1, H, H, T);
    }
}

// Sets the first-order sums of the training store to zero (the private sums come zero-filled).
void clear_first_order(int K) {
    const int n = input_count, H = hidden_count;
    if (K == 1) {
        for (int m = 0; m < n; m++) risk_input_total[m] = 0.0;
        for (int j = 0; j < H; j++) risk_hidden_total[j] = 0.0;
        for (int r = 0; r <= n; r++)
            for (int j = 0; j < H; j++) risk_deriv_total[r][j] = 0.0;
        return;
    }
    const int T = time_count;
    for (int t = 0; t < T; t++) {
        risk_sum_by_time[t] = 0.0;
        for (int m = 0; m < n; m++) risk_input_by_time[m][t] = 0.0;
        for (int j = 0; j < H; j++) risk_hidden_by_time[j][t] = 0.0;
        for (int r = 0; r <= n; r++)
            for (int j = 0; j < H; j++) risk_deriv_by_time[r][j][t] = 0.0;
    }
}

// Adds case i at every slot t = 0..last to every risk-set sum: with rho = exp(eta_i(t)), z the
// source values, h_j the hidden outputs, g_j = (1-h_j) h_j, c_j = g_j (1 - 2 h_j) and
// d_j[r] = v_j g_j z[r] = d eta / d w(j, r), all at slot t, the sums at t grow by rho times 1,
// z[m], h_j, d_j[r], z[m] z[m'], z[m] h_j, h_j h_j', z[m] d_j[r], d_j[r] h_j',
// d_j[r] d_j'[r'], v_j c_j z[r] z[r'] and g_j z[r]. The slots are the innermost loop, so each
// sum's row over the slots is swept in order.
template <int K> void add_case(int i, int last, double *sum) {
    const int n = input_count, H = hidden_count;
    const float *x = train_input[i];
    const double *rho = risk_output[i][1];
    const double *v = weights + conn_start[first_output_unit] + 1;
    double **h = hidden_output[i];
    for (int t = 0; t <= last; t++) sum[t] += rho[t];
    for (int m = 1; m <= n; m++) {
        double *pi = p_input<K>(m - 1);
        for (int t = 0; t <= last; t++) pi[t] += rho[t] * source_value<K>(x, m, t);
        for (int mm = 1; mm <= n; mm++) {
            double *qii = q_input_input<K>(m - 1, mm - 1);
            for (int t = 0; t <= last; t++)
                qii[t] += rho[t] * source_value<K>(x, m, t) * source_value<K>(x, mm, t);
        }
    }
    for (int j = 0; j < H; j++) {
        const double *hj = h[j];
        double *ph = p_hidden<K>(j);
        for (int t = 0; t <= last; t++) ph[t] += rho[t] * hj[t];
        for (int jj = 0; jj < H; jj++) {
            double *qhh = q_hidden_hidden<K>(j, jj);
            for (int t = 0; t <= last; t++) qhh[t] += rho[t] * hj[t] * h[jj][t];
        }
        for (int m = 1; m <= n; m++) {
            double *qih = q_input_hidden<K>(m - 1, j);
            for (int t = 0; t <= last; t++) qih[t] += rho[t] * source_value<K>(x, m, t) * hj[t];
        }
        for (int r = 0; r <= n; r++) {
            double *pd = p_deriv<K>(r, j), *qmix = q_mixed<K>(r, j);
            for (int t = 0; t <= last; t++) {
                const double gz = (1.0 - hj[t]) * hj[t] * source_value<K>(x, r, t);
                pd[t] += rho[t] * v[j] * gz;
                qmix[t] += rho[t] * gz;
            }
            for (int m = 1; m <= n; m++) {
                double *qid = q_input_deriv<K>(m - 1, r, j);
                for (int t = 0; t <= last; t++)
                    qid[t] += rho[t] * source_value<K>(x, m, t) * v[j] * (1.0 - hj[t]) * hj[t] *
                              source_value<K>(x, r, t);
            }
            for (int jj = 0; jj < H; jj++) {
                double *qdh = q_deriv_hidden<K>(r, j, jj);
                for (int t = 0; t <= last; t++)
                    qdh[t] += rho[t] * v[j] * (1.0 - hj[t]) * hj[t] * source_value<K>(x, r, t) *
                              h[jj][t];
            }
            for (int rr = 0; rr <= n; rr++) {
                double *qsec = q_second<K>(r, rr, j);
                for (int t = 0; t <= last; t++)
                    qsec[t] += rho[t] * v[j] * (1.0 - hj[t]) * hj[t] * (1.0 - 2.0 * hj[t]) *
                               source_value<K>(x, r, t) * source_value<K>(x, rr, t);
                for (int jj = 0; jj < H; jj++) {
                    double *qdd = q_deriv_deriv<K>(r, rr, j, jj);
                    const double *hjj = h[jj];
                    for (int t = 0; t <= last; t++)
                        qdd[t] += rho[t] * v[j] * (1.0 - hj[t]) * hj[t] * source_value<K>(x, r, t) *
                                  v[jj] * (1.0 - hjj[t]) * hjj[t] * source_value<K>(x, rr, t);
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
    const int target = conn_target[k], source = conn_source[k];
    if (target < first_output_unit) {
        a = target - first_hidden_unit;
        b = source;
        return HIDDEN_WEIGHT;
    }
    if (target > first_output_unit || source == 0) return NO_CURVATURE;
    if (source >= first_hidden_unit) {
        a = source - first_hidden_unit;
        return OUTPUT_FROM_HIDDEN;
    }
    a = source;
    return DIRECT_WEIGHT;
}

// Adds to hessian_sum[k][m], k <= m, the second derivative of eta_i - log S for event case i
// at slot t: d2 eta_i - (sum rho (d eta d eta + d2 eta)) / S + (sum rho d eta)(sum rho d eta)
// / S^2, the sums over the risk set, read at slot t.
template <int K> void add_event(int i, int t, double S) {
    const int W = weight_count;
    const float *x = train_input[i];
    const double *v = weights + conn_start[first_output_unit] + 1;
    const double S2 = S * S;
    for (int k = 0; k < W; k++) {
        int j = 0, r = 0;
        const int ck = weight_class(k, j, r);
        if (ck == NO_CURVATURE) continue;
        double *row = hessian_sum[k];
        for (int m = k; m < W; m++) {
            int jj = 0, rr = 0;
            const int cm = weight_class(m, jj, rr);
            double term = 0.0;
            if (ck == HIDDEN_WEIGHT) {
                const double pd = p_deriv<K>(r, j)[t];
                const double hj = hidden_output[i][j][t];
                const double zr = source_value<K>(x, r, t);
                if (cm == HIDDEN_WEIGHT) {
                    term = pd * p_deriv<K>(rr, jj)[t] / S2 - q_deriv_deriv<K>(r, rr, j, jj)[t] / S;
                    if (jj == j)
                        term += v[j] * (1.0 - hj) * hj * (1.0 - 2.0 * hj) * zr *
                                    source_value<K>(x, rr, t) -
                                q_second<K>(r, rr, j)[t] / S;
                } else if (cm == OUTPUT_FROM_HIDDEN) {
                    term = p_hidden<K>(jj)[t] * pd / S2 - q_deriv_hidden<K>(r, j, jj)[t] / S;
                    if (jj == j) term += (1.0 - hj) * hj * zr - q_mixed<K>(r, j)[t] / S;
                } else if (cm == DIRECT_WEIGHT) {
                    term = p_input<K>(jj - 1)[t] * pd / S2 - q_input_deriv<K>(jj - 1, r, j)[t] / S;
                }
            } else if (ck == OUTPUT_FROM_HIDDEN) {
                if (cm == OUTPUT_FROM_HIDDEN)
                    term = p_hidden<K>(j)[t] * p_hidden<K>(jj)[t] / S2 -
                           q_hidden_hidden<K>(j, jj)[t] / S;
                else if (cm == DIRECT_WEIGHT)
                    term = p_hidden<K>(j)[t] * p_input<K>(jj - 1)[t] / S2 -
                           q_input_hidden<K>(jj - 1, j)[t] / S;
            } else {  // the direct weight from input j
                if (cm == OUTPUT_FROM_HIDDEN)
                    term = p_input<K>(j - 1)[t] * p_hidden<K>(jj)[t] / S2 -
                           q_input_hidden<K>(j - 1, jj)[t] / S;
                else if (cm == DIRECT_WEIGHT)
                    term = p_input<K>(j - 1)[t] * p_input<K>(jj - 1)[t] / S2 -
                           q_input_input<K>(j - 1, jj - 1)[t] / S;
            }
            row[m] += term;
        }
    }
}

// The walk over the cases in stored order. Kind 2 adds each case at every slot it is at risk
// and leaves the row's last input at the time point of the case's own slot; a case with a
// negative time index is in no risk set and adds nothing.
template <int K> void walk_cases() {
    double S = 0.0;  // kind 1: sum of rho over cases 0..i
    double *sum = K == 1 ? &S : risk_sum_by_time;
    // a case adds to the sums over (n+2)^2 (H+1)^2 indices at each of its slots, an event to
    // every pair of weights
    const long slot_work = (input_count + 2L) * (input_count + 2L) * (hidden_count + 1L) *
                           (hidden_count + 1L);
    const long event_work = static_cast<long>(weight_count) * weight_count;
    long work = 0;
    for (int i = 0; i < train_count; i++) {
        const int last = K == 1 ? 0 : case_time_index[i];
        if (last < 0) continue;
        poll_interrupt_every(work, slot_work * (last + 1L) + (case_status[i] ? event_work : 0));
        add_case<K>(i, last, sum);
        if constexpr (K == 2) train_input[i][input_count - 1] = time_values[last];
        if (case_status[i]) add_event<K>(i, last, sum[last]);
    }
}

}  // namespace

void release_ph_hessian_work() {
    const int n = held_inputs, H = held_hidden;
    free_dmatrix(hessian_sum, held_weights);
    hessian_sum = nullptr;
    free_dmatrix(risk_hidden_hidden_total, H);
    free_dmatrix(risk_mixed_total, n + 1);
    free_dmatrix(risk_input_input_total, n);
    free_dmatrix(risk_input_hidden_total, n);
    free_d3matrix(risk_input_deriv_total, n, n + 1);
    free_d3matrix(risk_deriv_hidden_total, n + 1, H);
    free_d3matrix(risk_second_total, n + 1, n + 1);
    free_d4matrix(risk_deriv_deriv_total, n + 1, n + 1, H);
    risk_hidden_hidden_total = risk_mixed_total = risk_input_input_total = nullptr;
    risk_input_hidden_total = nullptr;
    risk_input_deriv_total = risk_deriv_hidden_total = risk_second_total = nullptr;
    risk_deriv_deriv_total = nullptr;
    free_d3matrix(risk_hidden_hidden_by_time, H, H);
    free_d3matrix(risk_mixed_by_time, n + 1, H);
    free_d3matrix(risk_input_hidden_by_time, n, H);
    free_d4matrix(risk_input_deriv_by_time, n, n + 1, H);
    free_d3matrix(risk_input_input_by_time, n, n);
    free_d4matrix(risk_deriv_hidden_by_time, n + 1, H, H);
    free_d4matrix(risk_second_by_time, n + 1, n + 1, H);
    free_d5matrix(risk_deriv_deriv_by_time, n + 1, n + 1, H, H);
    risk_hidden_hidden_by_time = risk_mixed_by_time = risk_input_hidden_by_time = nullptr;
    risk_input_input_by_time = nullptr;
    risk_input_deriv_by_time = risk_deriv_hidden_by_time = risk_second_by_time = nullptr;
    risk_deriv_deriv_by_time = nullptr;
}

// out[k W + m] = d2 F / d w_k d w_m for m >= k and -0.0 below, F = sum lambda_c w_c^2 - l at
// params. Installs params as the weights; for a model kind other than 1 or 2 it stops there.
void ph_hessian(const double *params, double *out) {
    const int W = weight_count;
    for (int k = 0; k < W; k++) weights[k] = params[k];
    if (model_kind != 1 && model_kind != 2) return;
    risk_pass(train_input, 1);
    for (int u = 0; u < unit_count; u++)
        for (int c = conn_start[u]; c < conn_start[u + 1]; c++) conn_target[c] = u;
    allocate_sums(input_count, hidden_count, W, model_kind == 1 ? -1 : time_count);
    clear_first_order(model_kind);
    if (model_kind == 1) walk_cases<1>();
    else walk_cases<2>();
    for (int k = 0; k < W; k++) {
        hessian_sum[k][k] -= 2.0 * weight_decay[k];
        for (int m = 0; m < W; m++) out[static_cast<long>(k) * W + m] = -hessian_sum[k][m];
    }
    std::fflush(stdout);  // as the minimiser does after its trace lines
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
 * Needs a network from set_phtnet and a training store from set_phtrain or set_phttrain, or
 * a parametric model; stops with a clear message otherwise. Kind 2 leaves each training
 * row's last input at the time point of the case's own time index. */
extern "C" void phtfunc2(double *params, double *hessian) {
    release_work();
    require_model();
    ph_hessian(params, hessian);
}

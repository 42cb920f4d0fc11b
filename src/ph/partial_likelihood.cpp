// partial_likelihood.cpp - the objective of model kinds 1 and 2 (dispatch branches):
// F(w) = sum_c lambda_c w_c^2 - l(w), l = sum over events i of eta_i(v_i) - log S_i(v_i),
// S_i(t) = sum of rho_k(t) = exp(eta_k(t)) over positions k <= i still at risk at slot t,
// and its exact gradient, on the shifted outputs of the risk pass. Kind 1 runs as kind 2
// with one time slot at which every case is at risk and each row keeps its own last input.
#include <cmath>
#include "ph.h"
#include "../state/state.h"

namespace qx {

namespace {

double decay_penalty(const double *params) {
    double p = 0.0;
    for (int c = 0; c < weight_count; c++) p += weight_decay[c] * params[c] * params[c];
    return p;
}

void install(const double *params) {
    for (int c = 0; c < weight_count; c++) weights[c] = params[c];
}

// Kind 2 has one slot per time point and case i is at risk at slots 0..case_time_index[i]
// (none when that is negative); kind 1 has the single slot 0.
int slot_count() {
    return model_kind == 2 ? time_count : 1;
}

int last_slot(int i) {
    return model_kind == 2 ? case_time_index[i] : 0;
}

// z_i[r](t): source unit r of case row x at slot t, 0 the bias, 1..I the inputs; for kind 2
// the last input is the time point.
double source_value(const float *x, int r, int t) {
    if (r == 0) return 1.0;
    if (model_kind == 2 && r == input_count) return time_values[t];
    return x[r - 1];
}

// The running risk-set sums of the gradient as arrays over the slots: kind 2 keeps one entry
// per time point, kind 1 its single total. input_sums(m): sum of rho_k x_k[m+1];
// hidden_sums(j): of rho_k h_kj; deriv_sums(r, j): of rho_k v_j (1-h_kj) h_kj z_k[r].
double *input_sums(int m) {
    return model_kind == 2 ? risk_input_by_time[m] : &risk_input_total[m];
}

double *hidden_sums(int j) {
    return model_kind == 2 ? risk_hidden_by_time[j] : &risk_hidden_total[j];
}

double *deriv_sums(int r, int j) {
    return model_kind == 2 ? risk_deriv_by_time[r][j] : &risk_deriv_total[r][j];
}

// S(t) per slot: risk_sum_by_time for kind 2, the caller's single total for kind 1; zeroed.
double *fresh_risk_sums(double *single) {
    double *sums = model_kind == 2 ? risk_sum_by_time : single;
    for (int t = 0; t < slot_count(); t++) sums[t] = 0.0;
    return sums;
}

void clear_gradient_sums() {
    const int slots = slot_count();
    for (int m = 0; m < input_count; m++) {
        grad_direct[m] = 0.0;
        double *s = input_sums(m);
        for (int t = 0; t < slots; t++) s[t] = 0.0;
    }
    for (int j = 0; j < hidden_count; j++) {
        grad_hidden_out[j] = 0.0;
        double *s = hidden_sums(j);
        for (int t = 0; t < slots; t++) s[t] = 0.0;
        for (int r = 0; r <= input_count; r++) {
            grad_hidden_in[r][j] = 0.0;
            double *d = deriv_sums(r, j);
            for (int t = 0; t < slots; t++) d[t] = 0.0;
        }
    }
}

// S(t) += rho_i(t) for the slots 0..v at which case i is at risk.
void join_risk_sets(int i, int v, double *sums) {
    const double *rho = risk_output[i][1];
    for (int t = 0; t <= v; t++) sums[t] += rho[t];
}

// Adds case i, at risk at slots 0..v (v >= 0), to the risk-set sums; for an event, adds
// d eta_i(v)/dw minus the rho-weighted mean of d eta_k(v)/dw over its risk set to the
// accumulators grad_direct, grad_hidden_out and grad_hidden_in.
void add_case(int i, int v, double *sums, bool direct) {
    const float *x = train_input[i];
    const double *rho = risk_output[i][1];
    const bool event = case_status[i] != 0;
    const int out = conn_start[first_output_unit];
    join_risk_sets(i, v, sums);
    const double inv = event ? 1.0 / sums[v] : 0.0;
    if (direct)
        for (int m = 0; m < input_count; m++) {
            double *s = input_sums(m);
            for (int t = 0; t <= v; t++) s[t] += source_value(x, m + 1, t) * rho[t];
            if (event) grad_direct[m] += source_value(x, m + 1, v) - s[v] * inv;
        }
    for (int j = 0; j < hidden_count; j++) {
        const double vj = weights[out + 1 + j];
        const double *h = hidden_output[i][j];
        double *s = hidden_sums(j);
        for (int t = 0; t <= v; t++) s[t] += rho[t] * h[t];
        for (int r = 0; r <= input_count; r++) {
            double *d = deriv_sums(r, j);
            for (int t = 0; t <= v; t++) d[t] += rho[t] * vj * (1.0 - h[t]) * h[t] * source_value(x, r, t);
        }
        if (event) {
            const double hv = h[v], dv = (1.0 - hv) * hv * vj;
            grad_hidden_out[j] += hv - s[v] * inv;
            for (int r = 0; r <= input_count; r++)
                grad_hidden_in[r][j] += dv * source_value(x, r, v) - deriv_sums(r, j)[v] * inv;
        }
    }
}

}  // namespace

double ph_value(const double *params) {
    install(params);
    const double penalty = decay_penalty(params);
    risk_pass(train_input, 1);
    double single;
    double *sums = fresh_risk_sums(&single);
    double loglik = 0.0;
    for (int i = 0; i < train_count; i++) {
        const int v = last_slot(i);
        if (v < 0) continue;
        join_risk_sets(i, v, sums);
        if (case_status[i]) loglik += risk_output[i][0][v] - std::log(sums[v] + 1e-30);
    }
    return penalty - loglik;
}

// g is -dl/dw in connection order (direct weights exist when W > H(I+2)+1; the output bias
// gets only its decay term), plus 2 lambda_c w_c.
void ph_gradient(const double *params, double *g) {
    install(params);
    risk_pass(train_input, 1);
    double single;
    double *sums = fresh_risk_sums(&single);
    clear_gradient_sums();
    const bool direct = weight_count > hidden_count * (input_count + 2) + 1;
    for (int i = 0; i < train_count; i++) {
        const int v = last_slot(i);
        if (v >= 0) add_case(i, v, sums, direct);
    }
    const int out = conn_start[first_output_unit];
    for (int c = 0; c < weight_count; c++) g[c] = 0.0;
    if (direct)
        for (int m = 0; m < input_count; m++) g[out + hidden_count + 1 + m] = -grad_direct[m];
    for (int j = 0; j < hidden_count; j++) {
        g[out + 1 + j] = -grad_hidden_out[j];
        const int in = conn_start[first_hidden_unit + j];
        for (int r = 0; r <= input_count; r++) g[in + r] = -grad_hidden_in[r][j];
    }
    for (int c = 0; c < weight_count; c++) g[c] += 2.0 * weight_decay[c] * weights[c];
}

}  // namespace qx

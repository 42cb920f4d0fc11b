// linear_cases.cpp - the parametric objective and gradient of event-time models without hidden
// units (distribution types 1-4, one linear output fed by the bias and inputs 1..n in that
// order), four cases at a time: outputs from the inputs interleaved by block, e^eta or e^z of
// four cases at once, log t kept with the training set, and each case's output and special
// value kept from a value to the gradient at the same parameters within one call. The case
// terms and signals are event_term and event_signal, shared with the per-case path.
#include <cmath>
#include <cstring>
#include <R.h>
#include <Rmath.h>
#include "param.h"
#include "../frame/host.h"
#include "../net/simd.h"
#include "../state/state.h"

namespace qx {

namespace {

// The case arrays of this path: inputs, outputs, special values, log t and the gradient's
// lane sums (padding cases: inputs and log t 0).
void hold_arrays() {
    const long padded = (train_count + 3) / 4 * 4;
    hold_case_inputs();
    if (!case_eta) case_eta = case_array(padded);
    if (!case_special) case_special = case_array(padded);
    if (!layer_grad) layer_grad = case_array(4L * (input_count + 1));
    if (case_log_time) return;
    case_log_time = case_array(padded);
    for (int i = 0; i < train_count; i++) case_log_time[i] = std::log(static_cast<double>(case_time[i]));
}

// s and e^s of the term: theta = dist_param for types 2-4 (none for type 1).
struct Scale {
    double s, es;
};

Scale scale_of_model() {
    if (dist_type == 1) return {0.0, 0.0};
    return {dist_param, std::exp(dist_param)};
}

// z = e^s (lt + eta), as event_term takes it.
inline double z_of(const Scale &sc, int i) {
    return sc.es * (case_log_time[i] + case_eta[i]);
}

// The block of four cases from i on: eta = 0.0 + w_0 + sum_r x_r w_r in connection order, and
// the special value: e^eta (type 1), e^z (types 2 and 4, whatever z) or 1 - Phi(z) for z < 7
// (type 3).
QX_INLINE void block_outputs(int i, const Scale &sc) {
    const int n = input_count;
    const double *w = weights + conn_start[first_output_unit];
    const double *x = case_inputs + static_cast<long>(i) * n;  // input r of case i+b: x[4r+b]
    v4d eta = splat(0.0 + w[0]);
    for (int r = 0; r < n; r++) eta = eta + load4(x + 4 * r) * w[r + 1];
    store4(case_eta + i, eta);
    if (dist_type == 3) {
        for (int b = 0; b < 4; b++) {
            const double z = z_of(sc, i + b);
            case_special[i + b] = z < 7 ? 1 - Rf_pnorm5(z, 0.0, 1.0, 1, 0) : 0.0;
        }
        return;
    }
    const v4d arg = dist_type == 1 ? eta : sc.es * (load4(case_log_time + i) + eta);
    store4(case_special + i, exp4(arg));
}

// The data part of the objective, sum_i w_i E_i in case order, into total_error.
QX_INLINE void data_term_body() {
    const Scale sc = scale_of_model();
    double total = 0.0;
    long work = 0;
    for (int k = 0; k < train_count; k += 4) {
        poll_interrupt_every(work, 4L * (input_count + 4));
        block_outputs(k, sc);
        const int end = train_count - k < 4 ? train_count : k + 4;
        for (int i = k; i < end; i++)
            total += event_term(case_eta[i], train_target[i][0], case_time[i], case_log_time[i],
                                sc.s, sc.es, z_of(sc, i), case_special[i]) *
                     case_weight[i];
    }
    total_error = total;
}

QX_TWO_BUILDS(data_term, data_term_body, (), ())

// The gradient's case sums: dist_param_grad in case order, and for the weights, lane by lane
// in layer_grad (bias first, then inputs 1..n), the signal e_0 w_i times the weight's source.
QX_INLINE void case_sums_body() {
    const Scale sc = scale_of_model();
    const int n = input_count;
    double *lanes = layer_grad;
    long work = 0;
    for (int k = 0; k < train_count; k += 4) {
        poll_interrupt_every(work, 4L * (input_count + 4));
        v4d dw = splat(0.0);
        const int end = train_count - k < 4 ? train_count : k + 4;
        for (int i = k; i < end; i++) {
            const float y = train_target[i][0];
            const double w = case_weight[i];
            double g;
            const double e0 = event_signal(case_eta[i], y, case_time[i], case_log_time[i], sc.s,
                                           sc.es, z_of(sc, i), case_special[i], g);
            if (dist_type != 1) dist_param_grad += w * g;
            dw[i - k] = e0 * w;
        }
        const double *x = case_inputs + static_cast<long>(k) * n;
        store4(lanes, load4(lanes) + dw);
        for (int r = 0; r < n; r++) store4(lanes + 4 * (r + 1), load4(lanes + 4 * (r + 1)) + dw * load4(x + 4 * r));
    }
}

QX_TWO_BUILDS(case_sums, case_sums_body, (), ())

}  // namespace

bool linear_event_model() {
    const int fo = first_output_unit, n = input_count;
    if (dist_type < 1 || dist_type > 4 || softmax_fit || entropy_fit) return false;
    if (hidden_count != 0 || unit_count != fo + 1 || first_linear_unit > fo) return false;
    if (conn_start[fo] != 0 || conn_start[fo + 1] != n + 1) return false;
    for (int r = 0; r <= n; r++)
        if (conn_source[r] != r) return false;
    return true;
}

void linear_data_term() {
    hold_arrays();
    data_term();
    case_arrays_current = 1;
}

// Adds the case sums to weight_grad (which holds the decay terms) and sets dist_param_grad;
// the parameters are installed and total_error is the data part at them.
void linear_gradient_sums(const double *params) {
    const size_t bytes = static_cast<size_t>(weight_count) * sizeof(double);
    const bool same = case_arrays_current && std::memcmp(params, weights, bytes) == 0 &&
                      (dist_type == 1 || std::memcmp(params + weight_count, &dist_param, sizeof(double)) == 0);
    if (!same) {
        for (int c = 0; c < weight_count; c++) weights[c] = params[c];
        if (dist_type != 1) dist_param = params[weight_count];
        linear_data_term();
    }
    for (int k = 0; k < 4 * (input_count + 1); k++) layer_grad[k] = 0.0;
    dist_param_grad = 0.0;
    case_sums();
    for (int c = 0; c <= input_count; c++) {
        const double *l = layer_grad + 4 * c;
        weight_grad[c] += (l[0] + l[1]) + (l[2] + l[3]);
    }
}

}  // namespace qx

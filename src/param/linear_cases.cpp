// linear_cases.cpp - the parametric objective and gradient of event-time models without hidden
// units (distribution types 1-4, one linear output fed by the bias and inputs 1..n in that
// order), four cases at a time: outputs from the inputs interleaved by block, e^eta or e^z of
// four cases at once, and log t and the event indicator kept with the training set in arrays
// of their own. The case terms and signals are event_term and event_signal, shared with the
// per-case path; the gradient forms the value's terms too, so it leaves the data part.
#include <cmath>
#include <R.h>
#include <Rmath.h>
#include "param.h"
#include "event_terms.h"
#include "../frame/host.h"
#include "../net/simd.h"
#include "../state/state.h"

namespace qx {

namespace {

// The case arrays of this path: those of hold_event_arrays and the gradient's lane sums.
void hold_arrays(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    hold_event_arrays(network, training, arrays);
    if (!arrays.layer_grad) arrays.layer_grad = case_array(4L * (network.input_count + 1));
}

// s and e^s of the term: theta = dist_param for types 2-4 (none for type 1).
struct Scale {
    double s, es;
};

Scale scale_of_model(NetworkStore &network) {
    if (network.dist_type == DIST_EXPONENTIAL) return {0.0, 0.0};
    return {network.dist_param, std::exp(network.dist_param)};
}

// The NB blocks of four cases from i on: eta = 0.0 + w_0 + sum_r x_r w_r in connection
// order (the blocks' sums side by side, as independent chains), z = e^s (lt + eta), and the
// special value: e^eta (type 1), e^z (types 2 and 4, whatever z) or 1 - Phi(z) for z < 7
// (type 3).
struct Block {
    v4d eta, z, special;
};

template <int T, int NB> QX_INLINE void block_parts(NetworkStore &network, CaseArrays &arrays,
                                                    int i, const Scale &sc, Block *p) {
    const int n = network.input_count;
    const double *w = network.weights + network.conn_start[network.first_output_unit];
    const float *x = arrays.case_inputs + static_cast<long>(i) * n;  // input r of case i+b: x[4r+b]
    QX_UNROLL
    for (int q = 0; q < NB; q++) p[q].eta = splat(0.0 + w[0]);
    for (int r = 0; r < n; r++)
        QX_UNROLL
        for (int q = 0; q < NB; q++) p[q].eta = p[q].eta + widen4(x + 4 * n * q + 4 * r) * w[r + 1];
    QX_UNROLL
    for (int q = 0; q < NB; q++) {
        p[q].z = sc.es * (load4(arrays.case_log_time + i + 4 * q) + p[q].eta);
        if constexpr (T == DIST_LOGNORMAL) {
            for (int b = 0; b < 4; b++)
                p[q].special[b] = p[q].z[b] < 7 ? 1 - Rf_pnorm5(p[q].z[b], 0.0, 1.0, 1, 0) : 0.0;
        } else {
            p[q].special = exp4(T == DIST_EXPONENTIAL ? p[q].eta : p[q].z);
        }
    }
}

// The data part sum_i w_i E_i in case order into total_error; with Gradient, also the case
// sums of the gradient: dist_param_grad in case order, and for the weights, lane by lane in
// layer_grad (bias first, then inputs 1..n), the signal e_0 w_i times the weight's source.
// Two blocks at a time, the last one alone.
template <int T, bool Gradient>
QX_INLINE void case_terms_of(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    const Scale sc = scale_of_model(network);
    const int n = network.input_count;
    double total = 0.0;
    long work = 0;
    Block p[2];
    for (int k = 0; k < training.train_count; k += 8) {
        poll_interrupt_every(work, 8L * (network.input_count + 4) * (Gradient ? 2 : 1));
        const int blocks = training.train_count - k > 4 ? 2 : 1;
        if (blocks == 2) block_parts<T, 2>(network, arrays, k, sc, p);
        else block_parts<T, 1>(network, arrays, k, sc, p);
        for (int q = 0; q < blocks; q++) {
            const int start = k + 4 * q,
                      cases = training.train_count - start < 4 ? training.train_count - start : 4;
            v4d dw = splat(0.0);
            for (int b = 0; b < cases; b++) {
                const int i = start + b;
                const double y = arrays.case_target[i], w = training.case_weight[i],
                             t = training.case_time[i];
                const double lt = arrays.case_log_time[i];
                total += event_term_of<T>(p[q].eta[b], y, t, lt, sc.s, sc.es, p[q].z[b],
                                          p[q].special[b]) * w;
                if (!Gradient) continue;
                double g;
                dw[b] = event_signal_of<T>(p[q].eta[b], static_cast<float>(y), t, lt, sc.es,
                                           p[q].z[b], p[q].special[b], g) * w;
                if (T != 1) network.dist_param_grad += w * g;
            }
            if (!Gradient) continue;
            const float *x = arrays.case_inputs + static_cast<long>(start) * n;
            double *lanes = arrays.layer_grad;
            store4(lanes, load4(lanes) + dw);
            for (int r = 0; r < n; r++)
                store4(lanes + 4 * (r + 1), load4(lanes + 4 * (r + 1)) + dw * widen4(x + 4 * r));
        }
    }
    network.total_error = total;
}

template <bool Gradient>
QX_INLINE void case_terms_body(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    switch (network.dist_type) {
    case DIST_EXPONENTIAL:
        case_terms_of<DIST_EXPONENTIAL, Gradient>(network, training, arrays);
        break;
    case DIST_LOGLOGISTIC:
        case_terms_of<DIST_LOGLOGISTIC, Gradient>(network, training, arrays);
        break;
    case DIST_LOGNORMAL: case_terms_of<DIST_LOGNORMAL, Gradient>(network, training, arrays); break;
    default: case_terms_of<DIST_WEIBULL, Gradient>(network, training, arrays); break;
    }
}

QX_TWO_BUILDS(case_terms, case_terms_body<false>,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays),
              (network, training, arrays))
QX_TWO_BUILDS(case_terms_and_sums, case_terms_body<true>,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays),
              (network, training, arrays))

}  // namespace

void hold_event_arrays(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    const long padded = (training.train_count + 3) / 4 * 4;
    hold_case_inputs(network, training, arrays);
    if (arrays.case_log_time && arrays.case_target) return;
    if (!arrays.case_log_time) arrays.case_log_time = case_array(padded);
    if (!arrays.case_target) arrays.case_target = case_array(padded);
    for (int i = 0; i < training.train_count; i++) {
        arrays.case_log_time[i] = std::log(static_cast<double>(training.case_time[i]));
        arrays.case_target[i] = training.train_target[i][0];
    }
}

bool linear_event_model(NetworkStore &network) {
    const int fo = network.first_output_unit, n = network.input_count;
    if (network.dist_type < DIST_EXPONENTIAL || network.dist_type > DIST_WEIBULL ||
        network.softmax_fit || network.entropy_fit)
        return false;
    if (network.hidden_count != 0 || network.unit_count != fo + 1 || network.first_linear_unit > fo)
        return false;
    if (network.conn_start[fo] != 0 || network.conn_start[fo + 1] != n + 1) return false;
    for (int r = 0; r <= n; r++)
        if (network.conn_source[r] != r) return false;
    return true;
}

void linear_data_term(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    hold_arrays(network, training, arrays);
    case_terms(network, training, arrays);
}

void linear_gradient_sums(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    hold_arrays(network, training, arrays);
    for (int k = 0; k < 4 * (network.input_count + 1); k++) arrays.layer_grad[k] = 0.0;
    network.dist_param_grad = 0.0;
    case_terms_and_sums(network, training, arrays);
    for (int c = 0; c <= network.input_count; c++) {
        const double *l = arrays.layer_grad + 4 * c;
        network.weight_grad[c] += (l[0] + l[1]) + (l[2] + l[3]);
    }
}

}  // namespace qx

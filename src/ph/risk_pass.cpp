// risk_pass.cpp - the network over every case of the loaded proportional-hazards store (at
// every time point for kind 2): output eta, its exponential rho and the hidden outputs. For
// kind 1 the objective reads the raw outputs and hidden outputs from the case arrays of
// src/state (blocks of four cases, hidden units padded to four-lane groups) and shifts them
// itself; for kind 2 it reads risk_output, whose rows run over the time slots, and the hidden
// outputs are formed again case by case wherever they are read (slot_hidden). risk_pass fills
// the store's row-form arrays for every other reader, building them on first use. Networks of
// the one-hidden-layer layout take four-lane loops, others the unit rule of src/net; both sum
// every unit's connections in connection order from 0.0.
#include "ph.h"
#include "slot_kernels.h"
#include "slot_sums.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../frame/threads.h"
#include "../net/net.h"
#include "../net/case_layer.h"
#include "../net/simd.h"
#include "../net/wide_layer.h"
#include "../state/state.h"

namespace qx {

namespace {

double network_pass(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                    float **rows, const double *offset);

// eta[0..count-1] += off, one case's outputs; returns the largest of m and the sums, raised
// only by a larger value (so never by NaN).
inline double join_offset(double *eta, int count, double off, double m) {
    for (int t = 0; t < count; t++) {
        eta[t] += off;
        if (eta[t] > m) m = eta[t];
    }
    return m;
}

// The connections a case's pass visits at all its time slots: the measure of work by which
// the kind-2 loops poll for an interrupt.
long slot_pass_work(NetworkStore &network, TrainingStore &training) {
    return (network.weight_count + 1L) * (training.time_count + 1L);
}

// Allocates the case arrays of the held store's kind that are not held yet.
void hold_case_arrays(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    const long N = training.train_count, L = (network.hidden_count + 3) / 4 * 4,
               n = network.input_count;
    const long padded = (N + 3) / 4 * 4;
    arrays.hidden_lanes = static_cast<int>(L);
    if (!arrays.case_risk_sum) arrays.case_risk_sum = case_array(padded);
    if (!arrays.layer_weights) arrays.layer_weights = case_array((n + 2) * L);
    if (!arrays.layer_grad) arrays.layer_grad = case_array((n + 2) * L + 4 * n);
    if (network.model_kind == KIND_PH_TIME) {
        if (!arrays.slot_buffer) arrays.slot_buffer = case_array(8L * training.time_count);
        if (!arrays.slot_factors)
            arrays.slot_factors = case_array(slot_factor_count(network, training));
        return;
    }
    if (!arrays.case_eta) arrays.case_eta = case_array(padded);
    if (!arrays.case_rho) arrays.case_rho = case_array(padded);
    if (!arrays.case_residual) arrays.case_residual = case_array(padded);
    if (!arrays.case_hidden) arrays.case_hidden = case_array(padded * L);
    if (!arrays.block_inputs) arrays.block_inputs = case_array(4 * n);
    hold_case_inputs(network, training, arrays);
}

// Kind 1 on the one-hidden-layer layout, the NB blocks of four cases from i on: h_ij =
// logistic(w_j0 + sum_r x_ir w_jr), four hidden units at a time from layer_weights, then
// eta_i = w_o + sum_j v_j h_ij (+ sum_m d_m x_im), every sum from 0.0 in connection order.
// The cases of a block run side by side, their direct terms in the lanes of one vector; NB
// blocks at once give the direct sums of a network without hidden units independent chains.
// A block with hidden units first widens its inputs into scratch (4n doubles).
template <int NB> QX_INLINE void layer_blocks(CaseArrays &arrays, const Layer &net, int i,
                                              double *scratch, v4d *e) {
    const int n = net.n, L = net.L;
    const float *x = arrays.case_inputs + static_cast<long>(i) * n;  // input r of case i+b: x[4r+b]
    double *h = arrays.case_hidden + static_cast<long>(i) * L;        // case i+b: h + bL
    if (L > 0)
        for (int k = 0; k < 4 * n * NB; k++) scratch[k] = x[k];
    const double *xd = scratch;
    for (int j = 0; j < L; j += 4) {
        v4d s[4 * NB];
        QX_UNROLL
        for (int b = 0; b < 4 * NB; b++) s[b] = 0.0 + load4(net.wt + j);
        for (int r = 0; r < n; r++) {
            const v4d w = load4(net.wt + (r + 1) * L + j);
            QX_UNROLL
            for (int b = 0; b < 4 * NB; b++) s[b] = s[b] + w * xd[4 * n * (b / 4) + 4 * r + b % 4];
        }
        QX_UNROLL
        for (int b = 0; b < 4 * NB; b++) store4(h + b * L + j, logistic4(s[b]));
    }
    QX_UNROLL
    for (int q = 0; q < NB; q++) e[q] = splat(0.0 + net.bias);
    if (net.H > 0) {
        double eh[4 * NB];
        QX_UNROLL
        for (int b = 0; b < 4 * NB; b++) eh[b] = e[b / 4][b % 4];
        for (int j = 0; j < net.H; j++)
            QX_UNROLL
            for (int b = 0; b < 4 * NB; b++) eh[b] += h[b * L + j] * net.v[j];
        QX_UNROLL
        for (int b = 0; b < 4 * NB; b++) e[b / 4][b % 4] = eh[b];
    }
    finish_outputs<NB>(net, arrays, i, x, e);
}

// The largest eta of the cases i0..i1-1 (i0 a multiple of eight), raised only by a larger
// value (so never by NaN): lane-wise over the whole blocks, then over the lanes and the cases
// of a last partial block. Without hidden units two blocks go at once.
QX_INLINE void layer_range_body(NetworkStore &network, CaseArrays &arrays, int i0, int i1,
                                double *scratch, double *top) {
    const Layer net = layer_of_network(network, arrays);
    const int whole = i0 + (i1 - i0) / 4 * 4, pairs = net.H == 0 ? i0 + (i1 - i0) / 8 * 8 : i0;
    v4d m4 = splat(-1000000.0), e[2];
    for (int i = i0; i < pairs; i += 8) {
        layer_blocks<2>(arrays, net, i, scratch, e);
        m4 = select4(e[0] > m4, e[0], m4);
        m4 = select4(e[1] > m4, e[1], m4);
    }
    for (int i = pairs; i < whole; i += 4) {
        layer_blocks<1>(arrays, net, i, scratch, e);
        m4 = select4(e[0] > m4, e[0], m4);
    }
    double m = -1000000.0;
    for (int b = 0; b < 4; b++)
        if (m4[b] > m) m = m4[b];
    if (whole < i1) {
        layer_blocks<1>(arrays, net, whole, scratch, e);
        for (int b = 0; b < i1 - whole; b++)
            if (e[0][b] > m) m = e[0][b];
    }
    *top = m;
}

QX_TWO_BUILDS(layer_range_narrow, layer_range_body,
              (NetworkStore &network, CaseArrays &arrays, int i0, int i1, double *scratch,
               double *top),
              (network, arrays, i0, i1, scratch, top))

// With hidden units, the register-blocked builds of the same pass where the processor has
// them (src/net/wide_forward.cpp).
void layer_range(NetworkStore &network, CaseArrays &arrays, int i0, int i1, int N,
                 double *scratch, double *top) {
    if (arrays.hidden_lanes > 0 && use_avx512())
        layer_range_512(network, arrays, i0, i1, N, scratch, top);
    else if (arrays.hidden_lanes > 0 && use_avx2())
        layer_range_256(network, arrays, i0, i1, N, scratch, top);
    else
        layer_range_narrow(network, arrays, i0, i1, scratch, top);
}

// Kind 1 on the one-hidden-layer layout: every case's outputs, chunk by chunk of cases on
// settings.threads threads, each thread widening inputs into scratch of its own, the offsets
// (null: none) joining each chunk's outputs as it ends; returns the largest output (a
// maximum, the same however the cases are shared).
double layer_cases(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                   const double *offset) {
    const int N = training.train_count, chunks = chunk_count(N);
    const long n4 = thread_stride(4L * network.input_count + 16L * arrays.hidden_lanes);
    double *scratch = sized_case_array(arrays.thread_scratch, arrays.held_scratch,
                                       thread_count() * n4 + 1);
    double *tops = sized_case_array(arrays.chunk_values, arrays.held_chunk_values, chunks);
    run_item_chunks(N, network.weight_count + 1L, [&](long i0, long i1, int slot) {
        double *top = tops + i0 / chunk_cases;
        layer_range(network, arrays, static_cast<int>(i0), static_cast<int>(i1), N,
                    scratch + slot * n4, top);
        if (!offset) return;
        double m = -1000000.0;
        for (long i = i0; i < i1; i++) m = join_offset(arrays.case_eta + i, 1, offset[i], m);
        *top = m;
    });
    return largest(tops, chunks);
}

// Kind 1 on any other layout: the unit rule per case, the hidden units' outputs copied out.
void unit_rule_cases(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                     float **rows, double *top) {
    const int L = arrays.hidden_lanes;
    double m = -1000000.0;
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        poll_interrupt_every(work, network.weight_count + 1L);
        forward_pass(network, rows[i]);
        double *h = arrays.case_hidden + static_cast<long>(i) * L;
        for (int j = 0; j < network.hidden_count; j++)
            h[j] = network.unit_output[network.first_hidden_unit + j];
        const double e = network.unit_output[network.first_output_unit];
        arrays.case_eta[i] = e;
        if (e > m) m = e;
    }
    *top = m;
}

// Kind 2 on the one-hidden-layer layout, the time point in the last input n: hidden unit j's
// sum over the bias and inputs 1..n-1 is the same at every slot, so it is formed once and
// p_j + t_s w_jn completes it at slot s, in connection order, four slots at a time; h[j
// stride + t] receives unit j at slot t. slot_buffer + 2T holds the time points.
QX_INLINE void slot_hidden_body(NetworkStore &network, TrainingStore &training,
                                CaseArrays &arrays, const float *x, double *h, long stride) {
    const int n = network.input_count, H = network.hidden_count, T = training.time_count;
    const double *tv = arrays.slot_buffer + 2L * T;
    for (int j = 0; j < H; j++) {
        const double *w = network.weights + network.conn_start[network.first_hidden_unit + j];
        double p = 0.0 + w[0];
        for (int r = 1; r < n; r++) p += static_cast<double>(x[r - 1]) * w[r];
        set_affine(h + j * stride, p, tv, w[n], T);
        logistic_in_place(h + j * stride, T);
    }
}

// Kind 2 on the one-hidden-layer layout: slot_outputs chunk by chunk of cases on
// settings.threads threads, the offsets (null: none) joining
// the outputs, at each case's slots 0..last[i] (null: every slot); returns the largest output.
double slot_chunks(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                   float **rows, const double *offset, const int *last) {
    const long N = training.train_count;
    const double *tv = arrays.slot_buffer + 2L * training.time_count;
    double *tops = sized_case_array(arrays.chunk_values, arrays.held_chunk_values, chunk_count(N));
    run_item_chunks(N, slot_pass_work(network, training), [&](long i0, long i1, int) {
        slot_outputs(network, training, arrays, rows, i0, i1, tv, offset, last,
                     tops + i0 / chunk_cases);
    });
    return largest(tops, chunk_count(N));
}

// Kind 2 on any other layout: the unit rule at every case and time point.
void unit_rule_slots(NetworkStore &network, TrainingStore &training, float **rows, double *top) {
    double m = -1000000.0;
    long work = 0;
    for (int i = 0; i < training.train_count; i++) {
        poll_interrupt_every(work, slot_pass_work(network, training));
        float *row = rows[i];
        for (int t = 0; t < training.time_count; t++) {
            row[network.input_count - 1] = training.time_values[t];
            forward_pass(network, row);
            const double eta = network.unit_output[network.first_output_unit];
            training.risk_output[i][0][t] = eta;
            if (eta > m) m = eta;
        }
    }
    *top = m;
}

// eta -= M when shifting, then rho = exp(eta), over n values, four at a time; the last
// partial group goes through a padded copy, so a value's result does not depend on where it
// sits.
QX_INLINE void relative_risks_body(double *eta, double *rho, long n, double shift) {
    long k = 0;
    for (; k + 4 <= n; k += 4) {
        const v4d e = load4(eta + k) - shift;
        store4(eta + k, e);
        store4(rho + k, exp4(e));
    }
    for (; k < n; k++) {
        eta[k] -= shift;
        rho[k] = eta[k];
    }
    exp_in_place(rho + n - n % 4, n % 4);
}

QX_TWO_BUILDS(relative_risks, relative_risks_body, (double *eta, double *rho, long n, double shift),
              (eta, rho, n, shift))

// With a schedule attached, each case's offset joins its outputs (at every time slot), chunk
// by chunk of cases on settings.threads threads; returns the largest output after that, from
// -1e6 up.
double add_offsets(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                   CaseArrays &arrays) {
    const double *off = schedule.offset;
    const int N = training.train_count;
    const int count = network.model_kind == KIND_PH ? 1 : training.time_count;
    double *tops = sized_case_array(arrays.chunk_values, arrays.held_chunk_values, chunk_count(N));
    run_item_chunks(N, count, [&](long i0, long i1, int) {
        double m = -1000000.0;
        for (long i = i0; i < i1; i++) {
            double *eta =
                network.model_kind == KIND_PH ? arrays.case_eta + i : training.risk_output[i][0];
            m = join_offset(eta, count, off[i], m);
        }
        tops[i0 / chunk_cases] = m;
    });
    return largest(tops, chunk_count(N));
}

// Whether the held network's outputs come from slot_outputs: kind 2 on the one-hidden-layer
// layout.
bool slot_kernel_layout(NetworkStore &network) {
    return network.model_kind == KIND_PH_TIME && one_layer_layout(network) &&
           network.input_count > 0;
}

// Whether network_pass joins kind 1's offsets to the outputs as it forms them: on the
// one-hidden-layer layout (kind 2 joins them in slot_pass on slot_kernel_layout).
bool joins_offsets(NetworkStore &network) {
    return network.model_kind == KIND_PH && one_layer_layout(network);
}

// Kind 2 alone, as network_pass describes it, at each case's slots 0..last[i] on
// slot_kernel_layout (last null: every slot).
double slot_pass(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                 float **rows, const double *offset, const int *last);

// The network over the cases in the objective's layout, plus the schedule's offsets; returns
// M, the largest output over all cases and time points (from -1e6 up, so NaN outputs never
// set it). Kind 2 puts time point t in each row's last input, so every row ends holding the
// last time point; with at_risk on slot_kernel_layout it forms each case's outputs at its
// slots at risk 0..v_k alone (then M is their largest).
double case_pass(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                 CaseArrays &arrays, float **rows, bool at_risk) {
    const double *offset = schedule.held ? schedule.offset : nullptr;
    if (slot_kernel_layout(network))
        return slot_pass(network, training, arrays, rows, offset,
                         at_risk ? training.case_time_index : nullptr);
    if (joins_offsets(network)) return network_pass(network, training, arrays, rows, offset);
    const double top = network_pass(network, training, arrays, rows, nullptr);
    return offset ? add_offsets(network, training, schedule, arrays) : top;
}

// The network alone over the cases, as case_pass describes it; on joins_offsets and on
// slot_kernel_layout the offsets (null: none) join the outputs as they are formed.
double network_pass(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                    float **rows, const double *offset) {
    hold_case_arrays(network, training, arrays);
    const bool fast = one_layer_layout(network);
    double top = -1000000.0;
    if (network.model_kind == KIND_PH) {
        if (fast) {
            transpose_weights(network, arrays);
            top = layer_cases(network, training, arrays, offset);
        } else {
            if (!rows) rows = hold_training_rows(network, training, arrays);
            unit_rule_cases(network, training, arrays, rows, &top);
        }
        return top;
    }
    return slot_pass(network, training, arrays, rows, offset, nullptr);
}

double slot_pass(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                 float **rows, const double *offset, const int *last) {
    hold_case_arrays(network, training, arrays);
    double *tv = arrays.slot_buffer + 2L * training.time_count;
    for (int t = 0; t < training.time_count; t++) tv[t] = training.time_values[t];
    if (!slot_kernel_layout(network)) {
        double top;
        unit_rule_slots(network, training, rows, &top);
        return top;
    }
    transpose_weights(network, arrays);
    slot_time_factors(network, training, arrays, tv);
    return slot_chunks(network, training, arrays, rows, offset, last);
}

// eta -= shift and rho = exp(eta), in the case arrays (kind 1) or in risk_output (kind 2),
// chunk by chunk of cases on settings.threads threads. With the shift by M the largest
// exp(eta) is 1 and the partial likelihood is unchanged up to rounding.
void shift_outputs(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                   double shift) {
    if (network.model_kind == KIND_PH) {
        run_item_chunks(training.train_count, 8, [&](long i0, long i1, int) {
            shift_case_outputs(arrays, i0, i1, shift);
        });
        return;
    }
    run_item_chunks(training.train_count, 8L * training.time_count, [&](long i0, long i1, int) {
        for (long i = i0; i < i1; i++)
            relative_risks(training.risk_output[i][0], training.risk_output[i][1],
                           training.time_count, shift);
    });
}

// The outputs shifted for the objective's sums by their common maximum; kind 2 with a
// schedule leaves them to the walk over the tie groups, which shifts each group's sums and
// marks the slots where a case is in no risk set with events (slot_value.cpp).
void shift_for_sums(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                    CaseArrays &arrays, double top) {
    if (network.model_kind != KIND_PH_TIME || !schedule.held)
        shift_outputs(network, training, arrays, top);
}

}  // namespace

void shift_case_outputs(CaseArrays &arrays, long i0, long i1, double shift) {
    relative_risks(arrays.case_eta + i0, arrays.case_rho + i0, i1 - i0, shift);
}

QX_TWO_BUILDS(slot_hidden, slot_hidden_body,
              (NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
               const float *x, double *h, long stride),
              (network, training, arrays, x, h, stride))

double objective_pass(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                      CaseArrays &arrays) {
    if (network.model_kind != KIND_PH && network.model_kind != KIND_PH_TIME) return 0.0;
    const double top =
        case_pass(network, training, schedule, arrays, training.train_input, schedule.held);
    if (network.model_kind == KIND_PH) return top;
    shift_for_sums(network, training, schedule, arrays, top);
    return 0.0;
}

void case_risk_pass(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                    CaseArrays &arrays, float **rows, int subtract_max) {
    if (network.model_kind != KIND_PH && network.model_kind != KIND_PH_TIME) return;
    const double top = case_pass(network, training, schedule, arrays, rows, false);
    if (subtract_max) shift_for_sums(network, training, schedule, arrays, top);
    else shift_outputs(network, training, arrays, 0.0);
}

const double *store_outputs(NetworkStore &network, TrainingStore &training, CaseArrays &arrays) {
    network_pass(network, training, arrays, training.train_input, nullptr);
    return arrays.case_eta;
}

// For kind 1 the outputs are copied from the case arrays into risk_output[i][p][0], which the
// first copy allocates; a store loaded without its rows gets them first.
void risk_pass(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
               CaseArrays &arrays, float **rows, int subtract_max) {
    if (network.model_kind == KIND_PH && !rows)
        rows = hold_training_rows(network, training, arrays);
    case_risk_pass(network, training, schedule, arrays, rows, subtract_max);
    if (network.model_kind != KIND_PH) return;
    if (!training.risk_output) {
        const TrainRecord &r = training.train_record;
        training.risk_output = d3matrix(r.cases, r.outputs + 1, 1);
    }
    for (int i = 0; i < training.train_count; i++) {
        training.risk_output[i][0][0] = arrays.case_eta[i];
        training.risk_output[i][1][0] = arrays.case_rho[i];
    }
}

}  // namespace qx

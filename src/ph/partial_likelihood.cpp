// partial_likelihood.cpp - the objective of model kinds 1 and 2 (dispatch branches):
// F(w) = sum_c lambda_c w_c^2 - l(w), l = sum over events i of eta_i(v_i) - log S_i(v_i),
// S_i(t) = sum of rho_k(t) = exp(eta_k(t)) over positions k <= i still at risk at slot t,
// and its exact gradient, on the shifted outputs of the objective's risk pass. Kind 1 has one
// slot at which every case is at risk. With a schedule attached the same sums run over its tie
// groups, with case weights w_k, Breslow's or Efron's rule and separate strata (schedule.h).
// A gradient at the weights of the value just formed in the same call reuses that value's
// pass and risk-set sums.
#include <cmath>
#include <cstring>
#include "ph.h"
#include "schedule.h"
#include "slot_kernels.h"
#include "slot_lanes.h"
#include "slot_sums.h"
#include "slot_walk.h"
#include "../frame/host.h"
#include "../frame/threads.h"
#include "../net/case_layer.h"
#include "../net/net.h"
#include "../net/simd.h"
#include "../net/wide_layer.h"
#include "../state/state.h"

namespace qx {

namespace {

// The forward sweeps over the cases in stored order (kind 2's in slot_value.cpp): S(t) +=
// rho_i(t) at the slots 0..v_i where case i is at risk, case_risk_sum[i] = S(v_i), and l =
// sum of eta_i(v_i) - sum of log(S + 1e-30) over the events. The logarithms are taken of
// running products of the events' S + 1e-30, each product closed while it is far inside the
// double range: every factor lies in [1e-30, N] (the shifted rho are at most 1).

// Kind 1, four cases at a time from the raw outputs: eta - M, rho = exp(eta - M), S as the
// running total plus the block's own prefix sums (a reordered sum), and the sums of l lane by
// lane, the status read as a mask; with Keep, rho and S go to case_rho and case_risk_sum
// (padding lanes included; their residuals stay 0). A lane's product gains at most one factor
// per block, so it is closed once it leaves [1e-150, 1e150], looked at every fourth block:
// it then stays inside [1e-270, 1e188].
template <bool Keep> QX_INLINE void case_sums_body(TrainingStore &training, CaseArrays &arrays,
                                                   double shift, double *loglik) {
    const v4d zero = splat(0.0), one = splat(1.0);
    v4d carry = zero, etas = zero, product = one;
    double logs = 0.0;
    const int whole = training.train_count / 4 * 4;
    int last[4] = {0, 0, 0, 0};  // the status of a last partial block, padded with censoring
    for (int i = whole; i < training.train_count; i++) last[i - whole] = training.case_status[i];
    for (int i = 0; i < training.train_count; i += 4) {
        const v4d e = load4(arrays.case_eta + i) - shift;
        v4d p = exp4(e);
        if (Keep) store4(arrays.case_rho + i, p);
        p = p + QX_SHUFFLE(zero, p, 0, 4, 5, 6);
        p = p + QX_SHUFFLE(zero, p, 0, 1, 4, 5);
        const v4d s = carry + p;
        if (Keep) store4(arrays.case_risk_sum + i, s);
        carry = QX_SHUFFLE(s, s, 3, 3, 3, 3);
        const v4l event = nonzero4(i < whole ? training.case_status + i : last);
        etas = etas + select4(event, e, zero);
        product = product * select4(event, s + 1e-30, one);
        if (i % 16 != 12) continue;
        const v4l out = (product < 1e-150) | (product > 1e150);
        for (int b = 0; b < 4; b++)
            if (out[b]) {
                logs += std::log(product[b]);
                product[b] = 1.0;
            }
    }
    for (int b = 0; b < 4; b++) logs += std::log(product[b]);
    *loglik = ((etas[0] + etas[1]) + (etas[2] + etas[3])) - logs;
}

QX_TWO_BUILDS(case_sums, case_sums_body<false>,
              (TrainingStore &training, CaseArrays &arrays, double shift, double *loglik),
              (training, arrays, shift, loglik))
QX_TWO_BUILDS(case_sums_kept, case_sums_body<true>,
              (TrainingStore &training, CaseArrays &arrays, double shift, double *loglik),
              (training, arrays, shift, loglik))

// The objective's pass and sums at params; returns l. Kind 1 keeps the shift in case_shift
// for a gradient of the same pass.
double evaluate(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                CaseArrays &arrays, const double *params) {
    install_weights(network, params);
    const double shift = objective_pass(network, training, schedule, arrays);
    double loglik;
    if (schedule.held && network.model_kind == KIND_PH) {
        loglik = scan_group_sums(training, schedule, arrays, 1, &shift);
    } else if (schedule.held) {
        loglik = slot_group_sums(training, schedule, arrays, 1);
    } else if (network.model_kind == KIND_PH_TIME) {
        loglik = slot_sums(training, arrays);
    } else {
        arrays.case_shift = shift;
        case_sums(training, arrays, shift, &loglik);
    }
    return loglik;
}

// The gradient by residuals. Summed over the events i, d eta_i - sum_{k <= i} rho_k d eta_k
// / S_i regroups by case as sum_k c_k d eta_k with the residual c_k = delta_k - rho_k A_k,
// A_k = sum of 1/S_i over the events i >= k (kind 2: per slot t, over the events whose slot
// is t, and c_k(t) carries delta_k only at t = v_k); A is a running sum over the cases taken
// backward. d eta / d v_j = h_j, d eta / d w_jr = v_j h_j (1 - h_j) z_r (z_0 = 1, z_r = x_r; for
// kind 2 the last input is the slot's time point), d eta / d d_m = x_m. The sums go to
// layer_grad (rows 0..n: into hidden units, row n+1: hidden to output) and grad_direct.

// Kind 1, the gradient sums of cases into G, laid out as layer_grad (rows 0..n: into hidden
// units, row n+1: hidden to output, then the direct weights' sums lane by lane, four per
// input, added up at the end), from case_hidden, case_residual and case_inputs; every sum
// takes its cases' terms in case order (padding cases of a last block included, with
// residual 0). Two loops, for two sizes of G, that give the same sums: while the (n+2)L sums
// stay in the first-level cache, block by block of four cases (residual_block), each block
// reading and writing all of G; beyond, tile by tile (gradient_tile).

// The direct weights' lane sums of the block of four cases from k on.
QX_INLINE void direct_lanes(NetworkStore &network, CaseArrays &arrays, int k, double *lanes) {
    const int n = network.input_count;
    const float *xf = arrays.case_inputs + static_cast<long>(k) * n;  // case k+b: xf[4r+b]
    const v4d c4 = load4(arrays.case_residual + k);
    for (int r = 0; r < n; r++)
        store4(lanes + 4 * r, load4(lanes + 4 * r) + c4 * widen4(xf + 4 * r));
}

// The block of four cases from k on, four hidden units at a time, the inputs widened into
// scratch (4n doubles) when there are hidden units.
QX_INLINE void residual_block(NetworkStore &network, CaseArrays &arrays, int k, double *G,
                              double *scratch) {
    const int n = network.input_count, L = arrays.hidden_lanes;
    const double *vrow = arrays.layer_weights + (n + 1) * L;
    const float *xf =
        arrays.case_inputs + static_cast<long>(k) * n;  // input r of case k+b: xf[4r+b]
    double *gout = G + (n + 1) * L;
    const v4d c4 = load4(arrays.case_residual + k);
    direct_lanes(network, arrays, k, gout + L);
    if (L == 0) return;
    for (int q = 0; q < 4 * n; q++) scratch[q] = xf[q];
    const double *x = scratch;
    const double *h[4];
    QX_UNROLL
    for (int b = 0; b < 4; b++) h[b] = arrays.case_hidden + static_cast<long>(k + b) * L;
    for (int j = 0; j < L; j += 4) {
        const v4d v = load4(vrow + j);
        v4d ch[4], g[4];
        QX_UNROLL
        for (int b = 0; b < 4; b++) {
            const v4d hv = load4(h[b] + j);
            ch[b] = hv * c4[b];
            g[b] = ch[b] * v * (1.0 - hv);
        }
        v4d acc = load4(gout + j);
        QX_UNROLL
        for (int b = 0; b < 4; b++) acc = acc + ch[b];
        store4(gout + j, acc);
        acc = load4(G + j);
        QX_UNROLL
        for (int b = 0; b < 4; b++) acc = acc + g[b];
        store4(G + j, acc);
        for (int r = 0; r < n; r++) {
            double *row = G + (r + 1) * L + j;
            acc = load4(row);
            QX_UNROLL
            for (int b = 0; b < 4; b++) acc = acc + g[b] * x[4 * r + b];
            store4(row, acc);
        }
    }
}

// The tiles of tile_cases cases: a tile's terms ch_kj = c_k h_kj and g_kj = c_k h_kj v_j (1 -
// h_kj) and its inputs go to scratch (tile_scratch doubles), then each sum over the hidden
// units j and sources r is held in a register across the tile's cases, so that G is read and
// written once per tile and not once per block.
constexpr int tile_cases = 16;

long tile_scratch(NetworkStore &network, CaseArrays &arrays) {
    const long n = network.input_count, L = arrays.hidden_lanes;
    return tile_cases * (2 * L + n + 2);
}

// Whether the sums G outgrow the first-level cache (taken as 16 KB), so that tiles pay.
bool tiled_gradient(NetworkStore &network, CaseArrays &arrays) {
    return (network.input_count + 2L) * arrays.hidden_lanes * sizeof(double) > 16384;
}

// The sums G[r L + j..j+4J-1] for the R rows r from r0 on, over the tile's T cases: gt holds
// the terms of hidden-unit group j/4 as T rows of four, xt the sources of row r as a row of T
// (1.0 for the bias: the fused a*1 + s rounds as s + a).
template <int R, int J, int T>
QX_INLINE void tile_sums(double *G, int L, int j, int r0, const double *gt, const double *xt) {
    v4d acc[R][J];
    QX_UNROLL
    for (int i = 0; i < R; i++)
        QX_UNROLL
        for (int q = 0; q < J; q++) acc[i][q] = load4(G + (r0 + i) * L + j + 4 * q);
    for (int b = 0; b < T; b++) {
        v4d g[J];
        QX_UNROLL
        for (int q = 0; q < J; q++) g[q] = load4(gt + 4L * (q * T + b));
        QX_UNROLL
        for (int i = 0; i < R; i++)
            QX_UNROLL
            for (int q = 0; q < J; q++) acc[i][q] = acc[i][q] + g[q] * xt[(r0 + i) * T + b];
    }
    QX_UNROLL
    for (int i = 0; i < R; i++)
        QX_UNROLL
        for (int q = 0; q < J; q++) store4(G + (r0 + i) * L + j + 4 * q, acc[i][q]);
}

// tile_sums over the rows 0..rows-1 for J groups of four hidden units from j, up to four
// rows at a time.
template <int J, int T>
QX_INLINE void tile_rows(double *G, int L, int rows, int j, const double *gt, const double *xt) {
    int r = 0;
    for (; r + 4 <= rows; r += 4) tile_sums<4, J, T>(G, L, j, r, gt, xt);
    if (rows - r == 3) tile_sums<3, J, T>(G, L, j, r, gt, xt);
    else if (rows - r == 2) tile_sums<2, J, T>(G, L, j, r, gt, xt);
    else if (rows - r == 1) tile_sums<1, J, T>(G, L, j, r, gt, xt);
}

// One tile of T cases (a multiple of four) from k.
template <int T> QX_INLINE void gradient_tile(NetworkStore &network, CaseArrays &arrays, int k,
                                              double *G, double *scratch) {
    const int n = network.input_count, L = arrays.hidden_lanes;
    const double *vrow = arrays.layer_weights + (n + 1) * L;
    for (int q = k; q < k + T; q += 4) direct_lanes(network, arrays, q, G + (n + 2) * L);
    if (L == 0) return;
    // scratch: g and ch of hidden group j/4 at [j T + 4b] and [L T + j T + 4b]; source r of
    // tile case b (the bias 1.0, inputs 1..n, then 1.0 for the sums of ch into row n+1) at
    // [2 L T + r T + b]
    double *gt = scratch, *cht = gt + static_cast<long>(L) * T,
           *xt = cht + static_cast<long>(L) * T;
    for (int b = 0; b < T; b++) {
        if (b % 4 == 0) tile_sources(arrays, n, k + b, b, T, xt);
        const double c = arrays.case_residual[k + b];
        const double *h = arrays.case_hidden + static_cast<long>(k + b) * L;
        for (int j = 0; j < L; j += 4) {
            const v4d hv = load4(h + j), ch = hv * c;
            store4(cht + j * T + 4 * b, ch);
            store4(gt + j * T + 4 * b, ch * load4(vrow + j) * (1.0 - hv));
        }
    }
    int j = 0;
    for (; j + 8 <= L; j += 8) {
        tile_rows<2, T>(G, L, n + 1, j, gt + j * T, xt);
        tile_sums<1, 2, T>(G, L, j, n + 1, cht + j * T, xt);
    }
    if (j < L) {
        tile_rows<1, T>(G, L, n + 1, j, gt + j * T, xt);
        tile_sums<1, 1, T>(G, L, j, n + 1, cht + j * T, xt);
    }
}

// The cases k0..k1-1 into G, by blocks or by tiles; with poll set (the R thread) it polls
// for interrupts by work done.
QX_INLINE void gradient_range_body(NetworkStore &network, CaseArrays &arrays, int k0, int k1,
                                   double *G, double *scratch, bool poll) {
    static_assert(tile_cases == 16, "the tiles below are of 16 cases, the last of 4, 8 or 12");
    const int end = (k1 + 3) / 4 * 4, step = tiled_gradient(network, arrays) ? tile_cases : 4;
    long work = 0;
    for (int k = k0; k < end; k += step) {
        if (poll) poll_interrupt_every(work, step * (network.weight_count + 1L));
        if (step == 4) {
            residual_block(network, arrays, k, G, scratch);
            continue;
        }
        switch (end - k < tile_cases ? end - k : tile_cases) {
        case 4: gradient_tile<4>(network, arrays, k, G, scratch); break;
        case 8: gradient_tile<8>(network, arrays, k, G, scratch); break;
        case 12: gradient_tile<12>(network, arrays, k, G, scratch); break;
        default: gradient_tile<16>(network, arrays, k, G, scratch);
        }
    }
}

QX_TWO_BUILDS(gradient_range_narrow, gradient_range_body,
              (NetworkStore &network, CaseArrays &arrays, int k0, int k1, double *G,
               double *scratch, bool poll),
              (network, arrays, k0, k1, G, scratch, poll))

// With hidden units, the register-blocked builds of the same sums where the processor has
// them (src/net/wide_gradient.cpp).
void gradient_range(NetworkStore &network, CaseArrays &arrays, int k0, int k1, double *G,
                    double *scratch, bool poll) {
    if (arrays.hidden_lanes > 0 && use_avx512())
        gradient_range_512(network, arrays, k0, k1, G, scratch, poll);
    else if (arrays.hidden_lanes > 0 && use_avx2())
        gradient_range_256(network, arrays, k0, k1, G, scratch, poll);
    else
        gradient_range_narrow(network, arrays, k0, k1, G, scratch, poll);
}

// Kind 1: the gradient sums of every case into layer_grad. Without a schedule in case order
// on the R thread; with one, chunk by chunk of cases on settings.threads threads, each chunk
// into sums of its own (on cache lines of their own), which are then added in chunk order
// (the sums shared out among the threads), so the result is the same whatever the number of
// threads.
void case_gradient(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                   CaseArrays &arrays) {
    const int N = training.train_count, chunks = chunk_count(N);
    const long stride = thread_stride(tile_scratch(network, arrays));
    double *scratch =
        sized_case_array(arrays.thread_scratch, arrays.held_scratch, thread_count() * stride + 1);
    if (!schedule.held || chunks < 2) {
        gradient_range(network, arrays, 0, N, arrays.layer_grad, scratch, true);
        return;
    }
    const int n = network.input_count;
    const long sum_count = (n + 2L) * arrays.hidden_lanes + 4L * n,
               size = thread_stride(sum_count);
    double *sums = sized_case_array(arrays.chunk_values, arrays.held_chunk_values, chunks * size);
    run_chunks(chunks, chunk_cases * (network.weight_count + 1L), [&](int c, int slot) {
        const int k1 = (c + 1) * chunk_cases < N ? (c + 1) * chunk_cases : N;
        double *own = sums + c * size;
        for (long q = 0; q < sum_count; q++) own[q] = 0.0;
        gradient_range(network, arrays, c * chunk_cases, k1, own, scratch + slot * stride, false);
    });
    run_item_chunks(sum_count, chunks, [&](long q0, long q1, int) {
        for (int c = 0; c < chunks; c++)
            for (long q = q0; q < q1; q++) arrays.layer_grad[q] += sums[c * size + q];
    });
}

// Kind 2: per case the residuals over its slots, then for each hidden unit the sums over the
// slots of c h, of c v h (1-h) and of that times the time point, the hidden outputs formed
// again from the case's row; slot_buffer holds A(t) and the case's residuals, slot_buffer +
// 2T the time points.
void slot_case_gradient(void *context, int k, int last, const double *c, int direct);

// The stores of the gradient's sinks.
struct SinkStores {
    NetworkStore &network;
    TrainingStore &training;
    CaseArrays &arrays;
};


// Kind 2 in stored order: A(t) sums 1/S_i over the events i taken so far whose slot is t,
// c_k(t) = delta_k [t = v_k] - rho_k(t) A(t) (each case a group of its own, none leaving).
struct StoredResiduals {
    TrainingStore &training;
    CaseArrays &arrays;
    double *A;
    int slot(int k) const { return training.case_time_index[k]; }
    void reset() {
        for (int t = 0; t < training.time_count; t++) A[t] = 0.0;
    }
    void add(int g) {
        const int v = slot(g);
        if (v >= 0 && training.case_status[g]) A[v] += 1.0 / arrays.case_risk_sum[g];
    }
    void leaving(int, int, double *) {}
    void joining(int, int k, int last, double *c) const {
        const bool event = training.case_status[k] != 0;
        const double *rho = training.risk_output[k][1];
        for (int t = 0; t <= last; t++) c[t] = (event && t == last ? 1.0 : 0.0) - rho[t] * A[t];
    }
};

// Kind 2 with a schedule: the residuals of kind 1 with a schedule (scan_group_residuals,
// c_k = w_k delta_k - r_k (A - delta_k b_g) with r_k = w_k exp(eta_k), A the sum of the a of
// the groups whose risk sets hold case k) slot by slot, A(t) summing a_g exp(-M_g) over the
// groups at slot t whose risk sets hold the case, held as alpha(t) exp(-mu(t)) (add_scaled);
// every M_g of those groups is at least eta_k(t) + log w_k, so r_k A = w_k exp(eta_k - mu)
// alpha and the event's own term w_k exp(eta_k - M_g) b_g stay finite (a case of weight 0 has
// the output outside_risk). The event's own terms sit at its slot. A case that leaves before
// the group at hand gets sign +1 (its terms there cancel those its join adds), one that joins
// -1; a case marked in direct (screen_exits) gets its residuals summed over its risk sets as
// it joins, and none as it leaves. Kind 1's outputs far apart take the same walk as one slot.
template <class Outputs> struct ScheduleResiduals {
    Outputs out;
    const int *status;
    RiskSchedule &schedule;
    double *alpha, *mu;
    const double *direct = nullptr;
    int slot(int k) const { return out.slot(k); }
    bool summed_directly(int k) const { return direct && direct[k] != 0.0; }
    void reset() {
        for (int t = 0; t < out.slots(); t++) {
            alpha[t] = 0.0;
            mu[t] = no_scale_yet;
        }
    }
    void add(int g) {
        const int s = slot(schedule.group_start[g]);
        if (s >= 0) add_scaled(alpha[s], mu[s], schedule.group_a[g], schedule.group_shift[g]);
    }
    // sign r_k(t) A(t) over the case's slots (0 where A(t) is, whatever r_k(t)).
    void case_terms(int k, int last, double sign, double *c) const {
        const double w = schedule.weight[k], *eta = out.eta(k);
        if constexpr (Outputs::in_lanes) {
            slot_terms(eta, last, w, sign, alpha, mu, c);
            return;
        }
        for (int t = 0; t <= last; t++)
            c[t] = sign * (alpha[t] == 0.0 ? 0.0 : weighted_exp(w, eta[t] - mu[t])) * alpha[t];
    }
    // The residuals of a case k of group g that leaves before group exit_group[k], summed over
    // the groups h in between whose risk sets hold it: c_k(v_h) -= w_k exp(eta_k(v_h) - M_h)
    // a_h, each term at most a_h.
    void direct_terms(int g, int k, int last, double *c) const {
        const RiskSchedule &rs = schedule;
        const double w = rs.weight[k], *eta = out.eta(k);
        for (int t = 0; t <= last; t++) c[t] = 0.0;
        for (int h = g; h < rs.exit_group[k]; h++) {
            const int t = slot(rs.group_start[h]);
            if (rs.group_a[h] != 0.0 && t >= 0 && t <= last)
                c[t] -= weighted_exp(w, eta[t] - rs.group_shift[h]) * rs.group_a[h];
        }
    }
    // The outputs of the case that joins `ahead` after k of group g in the walk (the cases of
    // a group in turn, the groups backward), asked for ahead of it.
    QX_INLINE void ask_ahead(int g, int k) const {
        const RiskSchedule &rs = schedule;
        for (int step = 0; step < ahead; step++)
            if (++k == rs.group_start[g + 1]) {
                if (--g < 0) return;
                k = rs.group_start[g];
            }
        if (slot(k) >= 0) prefetch_slots(out.eta(k), slot(k) + 1);
    }
    void leaving(int k, int last, double *c) const {
        if (!summed_directly(k)) case_terms(k, last, 1.0, c);
        else
            for (int t = 0; t <= last; t++) c[t] = 0.0;
    }
    // With the event's own terms w_k (1 + r_k b_g) at its slot.
    void joining(int g, int k, int last, double *c) const {
        if constexpr (Outputs::in_lanes) ask_ahead(g, k);
        const bool direct = summed_directly(k);
        if (direct) direct_terms(g, k, last, c);
        else case_terms(k, last, -1.0, c);
        const double w = schedule.weight[k];
        if (!status[k] || !(w > 0.0)) return;
        const double e = out.eta(k)[last],
                     own = std::exp(e - schedule.group_shift[g]) * schedule.group_b[g];
        c[last] = direct ? c[last] + w + w * own
                         : w - w * (std::exp(e - mu[last]) * alpha[last] - own);
    }
};

// The cases whose residuals are summed directly, marked in flag (null without exits): those
// whose term r_k(t) A(t) as they leave exceeds 1e6 at a slot (a case far above the risk sets
// after it leaves, whose join's term would cancel against that one), tested as log w_k +
// eta_k(t) > log 1e6 - log A(t), -log A(t) = mu(t) - log alpha(t) held in reach as each group
// adds its term; alpha, mu and reach are scratch of out.slots() doubles.
template <class Outputs>
const double *screen_exits(const Outputs &out, const int *status, RiskSchedule &schedule,
                           double *flag, double *alpha, double *mu, double *reach) {
    const RiskSchedule &rs = schedule;
    if (rs.exit_start[rs.groups] == 0) return nullptr;
    ScheduleResiduals<Outputs> terms{out, status, schedule, alpha, mu};
    const double far = std::log(1e6);
    auto reset = [&] {
        terms.reset();
        for (int t = 0; t < out.slots(); t++) reach[t] = HUGE_VAL;
    };
    reset();
    for (int g = rs.groups - 1; g >= 0; g--) {
        terms.add(g);
        const int s = terms.slot(rs.group_start[g]);
        if (s >= 0 && alpha[s] > 0.0) reach[s] = mu[s] - std::log(alpha[s]);
        for (int e = rs.exit_start[g]; e < rs.exit_start[g + 1]; e++) {
            const int k = rs.exit_case[e], v = terms.slot(k);
            const double lw = std::log(rs.weight[k]), *eta = out.eta(k);
            bool above = false;
            for (int t = 0; t <= v; t++) above = above || lw + eta[t] > far + reach[t];
            flag[k] = above ? 1.0 : 0.0;
        }
        if (rs.opens_stratum[g]) reset();
    }
    return flag;
}

// screen_exits of kind 2's store, its flags and scratch in the case arrays.
const double *screen_slot_exits(TrainingStore &training, RiskSchedule &schedule,
                                CaseArrays &arrays) {
    const long T = training.time_count;
    double *flag = sized_case_array(arrays.exit_direct, arrays.held_exit_direct,
                                    training.train_count + 1L);
    double *alpha = sized_case_array(arrays.exit_sums, arrays.held_exit_sums, 3 * T + 1);
    return screen_exits(SlotOutputs{training}, training.case_status, schedule, flag, alpha,
                        alpha + T, alpha + 2 * T);
}

}  // namespace

void shifted_group_residuals(const double *eta, const int *status, RiskSchedule &schedule,
                             double *flags, double *resid) {
    const CaseOutputs out{eta};
    for (int k = 0; k < schedule.cases; k++) resid[k] = 0.0;
    double alpha, mu, reach, c;
    const double *direct = screen_exits(out, status, schedule, flags, &alpha, &mu, &reach);
    ScheduleResiduals<CaseOutputs> terms{out, status, schedule, &alpha, &mu, direct};
    terms.reset();
    slot_back_walk(ScheduleOrder{schedule}, 0, schedule.groups, terms, &c,
                   [&](int k, int, const double *r) { resid[k] += r[0]; });
}

namespace {

// Kind 2: every case's residuals to sink, in stored order or over the schedule's groups,
// last first; slot_buffer holds A(t) (alpha and mu: slot_buffer and slot_buffer + 3T) and the
// case's residuals (slot_buffer + T).
void slot_residuals(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                    CaseArrays &arrays, int direct, SlotSink sink, void *context) {
    const int T = training.time_count;
    double *c = arrays.slot_buffer + T;
    long work = 0;
    auto visit = [&](int k, int last, const double *r) {
        poll_interrupt_every(
            work, (last + 1L) * (network.hidden_count + 1L) * (network.input_count + 1L));
        sink(context, k, last, r, direct);
    };
    if (schedule.held) {
        const SlotOutputs out{training};
        ScheduleResiduals<SlotOutputs> terms{out, training.case_status, schedule, arrays.slot_buffer,
                                             arrays.slot_buffer + 3L * T,
                                             screen_slot_exits(training, schedule, arrays)};
        terms.reset();
        slot_back_walk(ScheduleOrder{schedule}, 0, schedule.groups, terms, c, visit);
        return;
    }
    StoredResiduals terms{training, arrays, arrays.slot_buffer};
    terms.reset();
    slot_back_walk(StoredOrder{training.train_count}, 0, training.train_count, terms, c, visit);
}

// Adds case k's terms with residuals c[0..last] to the gradient sums G (layer_grad's layout)
// and D (grad_direct's), its hidden units formed again over its slots (slot_kernels.cpp).
void slot_case_sums(NetworkStore &network, TrainingStore &training, CaseArrays &arrays, int k,
                    int last, const double *c, int direct, double *G, double *D) {
    const int n = network.input_count;
    const double *tv = arrays.slot_buffer + 2L * training.time_count;
    const float *x = training.train_input[k];
    if (direct && n > 0) {
        double csum, ctime;
        slot_totals(c, tv, last, &csum, &ctime);
        for (int m = 0; m < n - 1; m++) D[m] += x[m] * csum;
        D[n - 1] += ctime;
    }
    slot_hidden_sums(network, training, arrays, k, x, last, c, tv, G);
}

void slot_case_gradient(void *context, int k, int last, const double *c, int direct) {
    const SinkStores &st = *static_cast<const SinkStores *>(context);
    NetworkStore &network = st.network;
    TrainingStore &training = st.training;
    CaseArrays &arrays = st.arrays;
    slot_case_sums(network, training, arrays, k, last, c, direct, arrays.layer_grad,
                   training.grad_direct);
}

// Kind 2 with a schedule on the one-hidden-layer layout: the sweep of slot_residuals
// as a two-pass backward scan over the chunks of tie groups (chunk_first_group), on
// settings.threads threads: each chunk's own sums of the groups' a_g exp(-M_g) from its last
// group down (as alpha exp(-mu)), the carry into a chunk those of the chunks after it, added
// in chunk order on the calling thread until a group opens a stratum; a chunk's walk starts
// from its carry and adds its groups as it goes. Each chunk's cases go into gradient sums of
// its own, added in chunk order.
void slot_group_gradient(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                         CaseArrays &arrays, int direct) {
    const RiskSchedule &rs = schedule;
    const int T = training.time_count, chunks = chunk_count(training.train_count);
    const int n = network.input_count, H = network.hidden_count;
    const long grad = (n + 2L) * arrays.hidden_lanes + 4L * n, size = grad + n;
    // per chunk: its gradient sums, then its own alpha and mu (2T), its carry's (2T) and
    // whether a stratum opens
    double *sums = sized_case_array(arrays.chunk_values, arrays.held_chunk_values,
                                    chunks * (size + 4L * T + 1) + 1);
    double *local = sums + chunks * size, *carry = local + 2L * chunks * T,
           *opens = carry + 2L * chunks * T;
    const long stride = 3L * T;  // alpha, mu and c of one thread
    double *scratch =
        sized_case_array(arrays.thread_scratch, arrays.held_scratch, thread_count() * stride + 1);
    const long cost = chunk_cases * (T + 1L) * (H + 1L) * (n + 1L);
    run_chunks(chunks, cost, [&](int c, int) {
        ScheduleResiduals<SlotOutputs> terms{{training}, training.case_status, schedule, local + 2L * c * T,
                                             local + 2L * c * T + T};
        terms.reset();
        opens[c] = 0.0;
        for (int g = chunk_first_group(schedule, c + 1) - 1;
             g >= chunk_first_group(schedule, c); g--) {
            terms.add(g);
            if (!rs.opens_stratum[g]) continue;
            terms.reset();
            opens[c] = 1.0;
        }
    });
    ScheduleResiduals<SlotOutputs> last{{training}, training.case_status, schedule, carry + 2L * (chunks - 1) * T,
                           carry + 2L * (chunks - 1) * T + T};
    last.reset();
    for (int c = chunks - 1; c > 0; c--) {
        const double *alpha = carry + 2L * c * T, *mu = alpha + T, *own = local + 2L * c * T;
        double *into = carry + 2L * (c - 1) * T;
        for (int t = 0; t < T; t++) {
            into[t] = own[t];
            into[T + t] = own[T + t];
            if (opens[c] == 0.0) add_scaled(into[t], into[T + t], alpha[t], mu[t]);
        }
    }
    const double *direct_cases = screen_slot_exits(training, schedule, arrays);
    run_chunks(chunks, cost, [&](int c, int slot) {
        double *alpha = scratch + slot * stride, *mu = alpha + T, *r = mu + T;
        double *own = sums + c * size;
        for (long q = 0; q < size; q++) own[q] = 0.0;
        for (int t = 0; t < T; t++) {
            alpha[t] = carry[2L * c * T + t];
            mu[t] = carry[2L * c * T + T + t];
        }
        ScheduleResiduals<SlotOutputs> terms{{training}, training.case_status, schedule, alpha, mu,
                                             direct_cases};
        slot_back_walk(ScheduleOrder{rs}, chunk_first_group(schedule, c),
                       chunk_first_group(schedule, c + 1), terms, r,
                       [&](int k, int last, const double *res) {
                           slot_case_sums(network, training, arrays, k, last, res, direct, own,
                                          own + grad);
                       });
    });
    run_item_chunks(size, chunks, [&](long q0, long q1, int) {
        for (int c = 0; c < chunks; c++)
            for (long q = q0; q < q1; q++) {
                const double s = sums[c * size + q];
                if (q < grad) arrays.layer_grad[q] += s;
                else training.grad_direct[q - grad] += s;
            }
    });
}

}  // namespace

// Kind 1 by the chunked scans of group_scan.cpp, kind 2 by the walk of slot_value.cpp.
double group_sums(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                  CaseArrays &arrays, int shift_groups) {
    if (network.model_kind == KIND_PH)
        return scan_group_sums(training, schedule, arrays, shift_groups, nullptr);
    return slot_group_sums(training, schedule, arrays, shift_groups);
}

double ph_value(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                CaseArrays &arrays, const double *params, ValuePass &pass) {
    const double loglik = evaluate(network, training, schedule, arrays, params);
    pass.weights = network.weights;
    return decay_penalty(network, params) - loglik;
}

// g is -dl/dw in connection order (direct weights exist when W > H(I+2)+1; the output bias
// gets only its decay term), plus 2 lambda_c w_c. The accumulators grad_direct,
// grad_hidden_out and grad_hidden_in keep dl/dw.
namespace {

// Kind 1: the residuals c_k into case_residual, over the tie groups of a schedule or in
// stored order (with S and rho formed again from the raw outputs of the value's pass).
void ph_residuals(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays) {
    if (schedule.held && arrays.group_shifted) {
        shifted_group_residuals(arrays.case_eta, training.case_status, schedule,
                                sized_case_array(arrays.exit_direct, arrays.held_exit_direct,
                                                 training.train_count + 1L),
                                arrays.case_residual);
        return;
    }
    if (schedule.held) {
        scan_group_residuals(training, schedule, arrays);
        return;
    }
    double loglik;
    case_sums_kept(training, arrays, arrays.case_shift, &loglik);
    case_residuals(training, arrays);
}

// Any other layout: the residuals as for the closed forms, each case's (or slot's) residual
// back-propagated through the unit rule into unit_rule_grad.
void unit_rule_slot_sink(void *context, int k, int last, const double *c, int) {
    const SinkStores &st = *static_cast<const SinkStores *>(context);
    NetworkStore &network = st.network;
    TrainingStore &training = st.training;
    CaseArrays &arrays = st.arrays;
    float *row = training.train_input[k];
    for (int t = 0; t <= last; t++) {
        row[network.input_count - 1] = training.time_values[t];
        unit_rule_add_case(network, row, c[t], arrays.unit_rule_grad);
    }
    if (training.time_count > 0)
        row[network.input_count - 1] = training.time_values[training.time_count - 1];
}

void unit_rule_gradient(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                        CaseArrays &arrays, double *g) {
    const int W = network.weight_count;
    hold_unit_rule_grad(network, arrays);
    if (network.model_kind == KIND_PH) {
        ph_residuals(training, schedule, arrays);
        long work = 0;
        for (int k = 0; k < training.train_count; k++) {
            poll_interrupt_every(work, 2L * (W + 1L));
            unit_rule_add_case(network, training.train_input[k], arrays.case_residual[k],
                               arrays.unit_rule_grad);
        }
    } else {
        SinkStores stores = {network, training, arrays};
        slot_residuals(network, training, schedule, arrays, 0, unit_rule_slot_sink, &stores);
    }
    // the output's bias cancels from the partial likelihood: it gets its decay term alone
    const int bias = network.conn_start[network.first_output_unit];
    for (int c = 0; c < W; c++)
        g[c] = (c == bias ? 0.0 : -arrays.unit_rule_grad[c]) +
               2.0 * network.weight_decay[c] * network.weights[c];
}

}  // namespace

void ph_case_residuals(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                       CaseArrays &arrays, const double *params) {
    evaluate(network, training, schedule, arrays, params);
    ph_residuals(training, schedule, arrays);
}

void ph_slot_residuals(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                       CaseArrays &arrays, const double *params, SlotSink sink, void *context) {
    evaluate(network, training, schedule, arrays, params);
    slot_residuals(network, training, schedule, arrays, 0, sink, context);
}

void ph_gradient(NetworkStore &network, TrainingStore &training, RiskSchedule &schedule,
                 CaseArrays &arrays, const double *params, double *g, const ValuePass &pass) {
    const int n = network.input_count, H = network.hidden_count;
    const size_t bytes = static_cast<size_t>(network.weight_count) * sizeof(double);
    if (pass.weights != network.weights || std::memcmp(params, network.weights, bytes) != 0)
        evaluate(network, training, schedule, arrays, params);
    if (!one_layer_layout(network)) {
        unit_rule_gradient(network, training, schedule, arrays, g);
        return;
    }
    const int L = arrays.hidden_lanes, out = network.conn_start[network.first_output_unit];
    for (int k = 0; k < (n + 2) * L + 4 * n; k++) arrays.layer_grad[k] = 0.0;
    for (int j = 0; j < H; j++)
        arrays.layer_weights[(n + 1) * L + j] = network.weights[out + 1 + j];
    for (int m = 0; m < n; m++) training.grad_direct[m] = 0.0;
    const bool direct = network.weight_count > H * (n + 2) + 1;
    if (network.model_kind == KIND_PH) {
        ph_residuals(training, schedule, arrays);
        case_gradient(network, training, schedule, arrays);
        const double *lanes = arrays.layer_grad + (n + 2) * L;
        if (direct)
            for (int m = 0; m < n; m++) {
                const double *l = lanes + 4 * m;
                training.grad_direct[m] = (l[0] + l[1]) + (l[2] + l[3]);
            }
    } else if (schedule.held) {
        slot_group_gradient(network, training, schedule, arrays, direct);
    } else {
        SinkStores stores = {network, training, arrays};
        slot_residuals(network, training, schedule, arrays, direct, slot_case_gradient, &stores);
    }
    for (int j = 0; j < H; j++) {
        training.grad_hidden_out[j] = arrays.layer_grad[(n + 1) * L + j];
        for (int r = 0; r <= n; r++) training.grad_hidden_in[r][j] = arrays.layer_grad[r * L + j];
    }
    for (int c = 0; c < network.weight_count; c++) g[c] = 0.0;
    if (direct)
        for (int m = 0; m < n; m++) g[out + H + 1 + m] = -training.grad_direct[m];
    for (int j = 0; j < H; j++) {
        g[out + 1 + j] = -training.grad_hidden_out[j];
        const int in = network.conn_start[network.first_hidden_unit + j];
        for (int r = 0; r <= n; r++) g[in + r] = -training.grad_hidden_in[r][j];
    }
    for (int c = 0; c < network.weight_count; c++)
        g[c] += 2.0 * network.weight_decay[c] * network.weights[c];
}

}  // namespace qx

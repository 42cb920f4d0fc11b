// group_scan.cpp - the risk-set sums of model kind 1 with a schedule attached, as two-pass
// scans over chunks of tie groups on settings.threads threads (the backward walk also serves
// the stored order, as one chunk of its cases on the calling thread): chunk c holds the
// groups whose first case lies in cases c*chunk_cases..(c+1)*chunk_cases-1. A first pass
// gives each chunk its own running sum from 0.0 (restarted where a stratum opens), the
// carries between chunks are summed in chunk order on the calling thread, and a second pass
// forms each group's terms from its chunk's carry plus the running sum. The chunks are fixed
// by the cases alone, so the sums are the same whatever the number of threads. Relies on the
// schedule's invariant (state.h) and on the relative risks of the objective's pass in
// case_rho.
#include "schedule.h"
#include "ph.h"
#include "slot_sums.h"
#include "../frame/threads.h"
#include "../net/simd.h"
#include "../state/state.h"

namespace qx {

int chunk_first_group(RiskSchedule &schedule, int c) {
    const RiskSchedule &rs = schedule;
    const long at = static_cast<long>(c) * chunk_cases;
    int lo = 0, hi = rs.groups;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (rs.group_start[mid] < at) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

namespace {

// Scratch of the scans, `fields` doubles per chunk (chunk_values), left by the value's sums
// for the residuals of the same pass: [0] the sum of w eta, [1] the log sums, [2, 3] the
// running sum from 0.0 and what passed through it, [4] whether a stratum opens, [5, 6] the
// carry into the chunk, [7] whether a group's sum is too small for the common shift, [8] the
// backward running sum of the groups' a from 0.0, [9] its carry into the chunk from the
// chunks after it.
constexpr int fields = 10;

double *chunk_scratch(CaseArrays &arrays, int chunks) {
    return sized_case_array(arrays.chunk_values, arrays.held_chunk_values,
                            static_cast<long>(chunks) * fields + 1);
}

// r_k = w_k rho_k in place over the cases of chunk c, rho_k = exp(eta_k - M) formed first
// when a shift M is given (null: case_rho holds rho already), and the chunk's sum of w_k eta_k
// over its events, in case order.
double weigh_chunk(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays, int c,
                   const double *shift) {
    const RiskSchedule &rs = schedule;
    const int k0 = c * chunk_cases, N = training.train_count,
              k1 = k0 + chunk_cases < N ? k0 + chunk_cases : N;
    if (shift) shift_case_outputs(arrays, k0, k1, *shift);
    double etas = 0.0;
    for (int k = k0; k < k1; k++) {
        const double w = rs.weight[k];
        arrays.case_rho[k] = w * arrays.case_rho[k];
        etas += pick(training.case_status[k] != 0, w * arrays.case_eta[k], 0.0);
    }
    return etas;
}

// A running risk-set sum and what passed through it: the relative risks added and
// subtracted since the stratum opened (the ledger of slot_sums.h).
struct RunningSum {
    double sum, passed;
};

// The forward walk over the groups of chunk c, S_g = base + s_g with s the chunk's running
// sum of r (less the exits, joins added after them) and base the chunk's carry until a group
// opens a stratum, 0 after. With Close, each group with events gets its tie terms and the
// chunk's sum of their log sums goes to *logs, and *far is set where a group's sum is too
// small for the common shift: below 1e-16 of its events' mean weight (their outputs far below
// the largest), or below lost_share of what passed through it (a case far above the rest
// having left); returns base + s after the chunk's last group.
template <bool Close>
RunningSum forward_chunk(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays,
                         int c, RunningSum carry, double *logs, bool *far) {
    const RiskSchedule &rs = schedule;
    const int *status = training.case_status;
    const double *r = arrays.case_rho;
    const int g0 = chunk_first_group(schedule, c), g1 = chunk_first_group(schedule, c + 1);
    double base = carry.sum, s = 0.0, base_passed = carry.passed, passed = 0.0, log_sum = 0.0;
    for (int g = g0; g < g1; g++) {
        if (rs.opens_stratum[g]) base = s = base_passed = passed = 0.0;
        for (int e = rs.exit_start[g]; e < rs.exit_start[g + 1]; e++) {
            s -= r[rs.exit_case[e]];
            passed += r[rs.exit_case[e]];
        }
        double D = 0.0, wD = 0.0;
        int d = 0;
        for (int k = rs.group_start[g]; k < rs.group_start[g + 1]; k++) {
            s += r[k];
            passed += r[k];
            if (!Close || !status[k]) continue;
            D += r[k];
            wD += rs.weight[k];
            d++;
        }
        if (!Close) continue;
        rs.group_a[g] = rs.group_b[g] = 0.0;
        if (d == 0) continue;
        const double S = base + s;
        if (wD > 0.0 && (S < 1e-16 * wD / d || S < lost_share * (base_passed + passed)))
            *far = true;
        const TieTerms terms = tie_terms(rs.ties, S, D, wD, d);
        log_sum += terms.log_sum;
        rs.group_a[g] = terms.a;
        rs.group_b[g] = terms.b;
    }
    if (Close) *logs = log_sum;
    return {base + s, base_passed + passed};
}

// The groups' terms of the backward walks: a schedule's (group_a, group_b); in stored order
// each case's own, a = 1/S_i for an event i (S_i its value's case_risk_sum), b = 0.
struct ScheduleTerms {
    const RiskSchedule &rs;
    double a(int g) const { return rs.group_a[g]; }
    double b(int g) const { return rs.group_b[g]; }
};
struct StoredTerms {
    const int *status;
    const double *risk_sum;
    double a(int g) const { return pick(status[g] != 0, 1.0 / risk_sum[g], 0.0); }
    double b(int) const { return 0.0; }
};

// The backward walk over the groups g1-1 down to g0 of order: A_g = base + u_g, u the running
// sum of the groups' a from g1-1 down to g, base the carry from the groups after g1 until a
// group opens a stratum (after which the groups before it see 0). With Close, each case k of
// the groups gets its own-group residual w_k delta_k - r_k (A_g - delta_k b_g) in
// case_residual, and each exit e listed at group g its term r_k A_g at exit_term[e]; returns
// base + u after group g0.
template <bool Close, class Order, class Terms>
double backward_walk(TrainingStore &training, const Order &order, const Terms &terms,
                     CaseArrays &arrays, int g0, int g1, double carry, double *exit_term) {
    const int *status = training.case_status;
    const double *r = arrays.case_rho;
    double base = carry, u = 0.0;
    for (int g = g1 - 1; g >= g0; g--) {
        u += terms.a(g);
        if (Close) {
            const double A = base + u, B = terms.b(g);
            for (int e = order.exit_begin(g); e < order.exit_end(g); e++)
                exit_term[e] = r[order.exit_case(e)] * A;
            for (int k = order.first(g); k < order.end(g); k++) {
                const bool event = status[k] != 0;
                arrays.case_residual[k] =
                    (event ? order.weight(k) : 0.0) - r[k] * (A - (event ? B : 0.0));
            }
        }
        if (order.opens(g)) base = u = 0.0;
    }
    return base + u;
}

// backward_walk over the groups of chunk c of a schedule.
template <bool Close> double backward_chunk(TrainingStore &training, RiskSchedule &schedule,
                                            CaseArrays &arrays, int c, double carry,
                                            double *exit_term) {
    return backward_walk<Close>(training, ScheduleOrder{schedule}, ScheduleTerms{schedule},
                                arrays, chunk_first_group(schedule, c),
                                chunk_first_group(schedule, c + 1), carry, exit_term);
}

// Whether chunk c's groups hold one that opens a stratum.
bool chunk_opens(RiskSchedule &schedule, int c) {
    const int g1 = chunk_first_group(schedule, c + 1);
    for (int g = chunk_first_group(schedule, c); g < g1; g++)
        if (schedule.opens_stratum[g]) return true;
    return false;
}

}  // namespace

double scan_group_sums(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays,
                       int shift_groups, const double *shift) {
    const int chunks = chunk_count(training.train_count);
    const long cost = chunk_cases * 8L;
    double *v = chunk_scratch(arrays, chunks);
    run_chunks(chunks, cost, [&](int c, int) {
        v[fields * c] = weigh_chunk(training, schedule, arrays, c, shift);
    });
    run_chunks(chunks, cost, [&](int c, int) {
        const RunningSum own =
            forward_chunk<false>(training, schedule, arrays, c, {0.0, 0.0}, nullptr, nullptr);
        v[fields * c + 2] = own.sum;
        v[fields * c + 3] = own.passed;
        v[fields * c + 4] = chunk_opens(schedule, c) ? 1.0 : 0.0;
    });
    RunningSum carry = {0.0, 0.0};
    for (int c = 0; c < chunks; c++) {
        double *f = v + fields * c;
        f[5] = carry.sum;
        f[6] = carry.passed;
        const bool opens = f[4] != 0.0;
        carry = {(opens ? 0.0 : carry.sum) + f[2], (opens ? 0.0 : carry.passed) + f[3]};
    }
    // the groups' terms, and the first pass of the residuals' backward scan while they are
    // at hand
    run_chunks(chunks, cost, [&](int c, int) {
        double *f = v + fields * c;
        bool far = false;
        forward_chunk<true>(training, schedule, arrays, c, {f[5], f[6]}, f + 1, &far);
        f[7] = far ? 1.0 : 0.0;
        f[8] = backward_chunk<false>(training, schedule, arrays, c, 0.0, nullptr);
    });
    double etas = 0.0, logs = 0.0;
    bool far = false;
    for (int c = 0; c < chunks; c++) {
        etas += v[fields * c];
        logs += v[fields * c + 1];
        far = far || v[fields * c + 7] != 0.0;
    }
    arrays.group_shifted = shift_groups && far;
    if (arrays.group_shifted)
        return shifted_group_sums(arrays.case_eta, training.case_status, schedule);
    return etas - logs;
}

void case_residuals(TrainingStore &training, CaseArrays &arrays) {
    const int N = training.train_count;
    backward_walk<true>(training, StoredOrder{N},
                        StoredTerms{training.case_status, arrays.case_risk_sum}, arrays, 0, N,
                        0.0, nullptr);
}

void scan_group_residuals(TrainingStore &training, RiskSchedule &schedule, CaseArrays &arrays) {
    const RiskSchedule &rs = schedule;
    const int chunks = chunk_count(training.train_count);
    const long cost = chunk_cases * 8L;
    double *v = chunk_scratch(arrays, chunks);
    // the terms of the cases that leave a risk set, one each (a case leaves at most once, so
    // there are at most N)
    double *exit_term = arrays.case_risk_sum;
    double carry = 0.0;
    for (int c = chunks - 1; c >= 0; c--) {
        double *f = v + fields * c;
        f[9] = carry;
        carry = (f[4] != 0.0 ? 0.0 : carry) + f[8];
    }
    run_chunks(chunks, cost, [&](int c, int) {
        backward_chunk<true>(training, schedule, arrays, c, v[fields * c + 9], exit_term);
    });
    const int E = rs.exit_start[rs.groups];
    run_chunks(chunk_count(E), cost, [&](int c, int) {
        const int e1 = (c + 1) * chunk_cases < E ? (c + 1) * chunk_cases : E;
        for (int e = c * chunk_cases; e < e1; e++)
            arrays.case_residual[rs.exit_case[e]] += exit_term[e];
    });
}

}  // namespace qx

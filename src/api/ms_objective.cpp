// ms_objective.cpp - the .Call routine qx_ms_objective: value, gradient and exact
// Hessian of the multi-output partial likelihood of a competing-risks or multi-state model
// for data passed in with the call (no store is loaded), with the checks that keep bad input
// from the kernels and the work area they write, released by release_work.
#include <R.h>
#include <Rinternals.h>
#include <cmath>
#include "../ph/multistate.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../frame/threads.h"
#include "routines.h"

namespace qx {

namespace {

MsWork ms_work;  // the work area of the current call, null when released

bool is_int(SEXP x, long n) { return TYPEOF(x) == INTSXP && XLENGTH(x) == n; }
bool is_real(SEXP x, long n) { return TYPEOF(x) == REALSXP && XLENGTH(x) == n; }

// Every index of x[0..n-1] in [lo, hi).
bool in_range(const int *x, long n, int lo, int hi) {
    for (long i = 0; i < n; i++)
        if (x[i] < lo || x[i] >= hi) return false;
    return true;
}

// Offsets 0 = x[0] <= x[1] <= ... <= x[n] = last (strictly increasing when `strict`).
bool offsets(const int *x, int n, int last, bool strict) {
    if (x[0] != 0 || x[n] != last) return false;
    for (int g = 0; g < n; g++)
        if (x[g + 1] < x[g] + (strict ? 1 : 0)) return false;
    return true;
}

}  // namespace

void release_multistate_work() {
    MsWork &w = ms_work;
    release_vect(w.eta);
    release_vect(w.hid);
    release_vect(w.r);
    release_vect(w.resid);
    release_vect(w.expo);
    release_vect(w.group_a);
    release_vect(w.group_b);
    release_vect(w.exit_group);
    release_vect(w.row_resid);
    release_vect(w.partial);
    release_vect(w.hblock);
    release_vect(w.jac);
    release_vect(w.usum);
    release_vect(w.lin);
    release_vect(w.flags);
    release_vect(w.group_shift);
    release_vect(w.case_group);
    release_vect(w.leave_group);
}

}  // namespace qx

using namespace qx;

/* qx_ms_objective: the penalised negative log partial likelihood of a network with K outputs,
 * summed over transitions, F = -sum_k l_k + sum_c lambda_c w_c^2, its gradient and, when
 * asked, its Hessian, on settings.threads threads.
 *   params         double W      weights (layout: multistate.h), W = H(p+1) + K(1+H+skip p)
 *   layout         integer 4     p inputs, H hidden units, K outputs, skip (0/1)
 *   decay          double W      lambda per weight
 *   z              double p x n  standardised inputs, one column per data row
 *   row, out       integer M     stacked case m reads row[m] (0-based) and output out[m]
 *   status         integer M     1 marks an event of the case's transition, else 0
 *   weight, offset double M      case weights (>= 0) and offsets
 *   group_start    integer G+1   tie groups of the stacked cases (schedule order, state.h)
 *   opens_stratum  integer G     1 where a group opens a stratum (one output per stratum)
 *   exit_start     integer G+1, exit_case: the cases leaving before each group
 *   ties           integer 1     0 Breslow, 1 Efron
 *   hessian        integer 1     bit 1: compute the Hessian; bit 2: the increments' gradient;
 *                                bit 3: value and gradient only (increments and eta NULL)
 * Returns list(value, gradient, hessian (W x W or NULL), increments (G x 2: each group's
 * baseline-hazard increment a_g and Efron's part b_g on the unshifted risks), eta (n x K,
 * the network's outputs), increment_gradient (G x W, da_g/dw, or NULL),
 * increment_variance (G, the increments' counting-process variance, or NULL)). */
extern "C" SEXP qx_ms_objective(SEXP params, SEXP layout, SEXP decay, SEXP z, SEXP row,
                                SEXP out, SEXP status, SEXP weight, SEXP offset,
                                SEXP group_start, SEXP opens_stratum, SEXP exit_start,
                                SEXP exit_case, SEXP ties, SEXP hessian) {
    release_work();
    if (!is_int(layout, 4)) fatal_error("qx_ms_objective: layout must be 4 integers");
    MsProblem pb;
    pb.p = INTEGER(layout)[0];
    pb.H = INTEGER(layout)[1];
    pb.K = INTEGER(layout)[2];
    pb.skip = INTEGER(layout)[3] != 0;
    if (pb.p < 1 || pb.H < 0 || pb.K < 1 || (pb.H == 0 && !pb.skip))
        fatal_error("qx_ms_objective: a network needs inputs, an output and hidden units or skip connections");
    pb.W = out_base(pb, pb.K);
    if (!is_real(params, pb.W) || !is_real(decay, pb.W))
        fatal_error("qx_ms_objective: params and decay must hold one value per weight");
    if (TYPEOF(z) != REALSXP || XLENGTH(z) % pb.p != 0 || XLENGTH(z) == 0)
        fatal_error("qx_ms_objective: z must be a double matrix of p rows");
    pb.n = static_cast<int>(XLENGTH(z) / pb.p);
    pb.M = Rf_length(row);
    const int M = pb.M, G = Rf_length(opens_stratum);
    if (M < 1 || !is_int(row, M) || !is_int(out, M) || !is_int(status, M) ||
        !is_real(weight, M) || !is_real(offset, M) || G < 1 || !is_int(group_start, G + 1) ||
        !is_int(exit_start, G + 1) || TYPEOF(exit_case) != INTSXP || !is_int(ties, 1) ||
        !is_int(hessian, 1))
        fatal_error("qx_ms_objective: the stacked cases and their schedule have mismatched lengths or types");
    pb.row = INTEGER(row);
    pb.out = INTEGER(out);
    pb.status = INTEGER(status);
    RiskSchedule &rs = pb.rs;
    rs.held = 1;
    rs.cases = M;
    rs.groups = G;
    if (INTEGER(ties)[0] != TIES_BRESLOW && INTEGER(ties)[0] != TIES_EFRON)
        fatal_error("qx_ms_objective: ties must be 0 (Breslow) or 1 (Efron)");
    rs.ties = INTEGER(ties)[0];
    rs.group_start = INTEGER(group_start);
    rs.opens_stratum = INTEGER(opens_stratum);
    rs.exit_start = INTEGER(exit_start);
    rs.exit_case = INTEGER(exit_case);
    rs.weight = REAL(weight);
    rs.offset = REAL(offset);
    rs.group_a = rs.group_b = nullptr;
    const int exits = Rf_length(exit_case);
    if (!in_range(pb.row, M, 0, pb.n) || !in_range(pb.out, M, 0, pb.K) ||
        !in_range(pb.status, M, 0, 2) || !offsets(rs.group_start, G, M, true) ||
        !offsets(rs.exit_start, G, exits, false) || !in_range(rs.exit_case, exits, 0, M) ||
        !rs.opens_stratum[0])
        fatal_error("qx_ms_objective: a case index, output, status or group offset is out of range");
    for (int g = 0; g < G; g++)
        for (int m = rs.group_start[g]; m < rs.group_start[g + 1]; m++)
            if (pb.out[m] != pb.out[rs.group_start[g]] ||
                (!rs.opens_stratum[g] && g > 0 && pb.out[m] != pb.out[rs.group_start[g - 1]]))
                fatal_error("qx_ms_objective: a stratum of the schedule mixes outputs");
    for (int m = 0; m < M; m++)
        if (!(rs.weight[m] >= 0.0) || !std::isfinite(rs.weight[m]) ||
            !std::isfinite(rs.offset[m]))
            fatal_error("qx_ms_objective: weights must be finite and >= 0, offsets finite");
    pb.weights = REAL(params);
    pb.decay = REAL(decay);
    pb.z = REAL(z);
    const bool want_hessian = (INTEGER(hessian)[0] & 1) != 0,
               want_increments = (INTEGER(hessian)[0] & 2) != 0,
               want_outputs = (INTEGER(hessian)[0] & 4) == 0;

    MsWork &w = ms_work;
    const long nK = static_cast<long>(pb.n) * pb.K;
    const int L = local_count(pb);
    w.eta = vect(static_cast<int>(nK));
    w.hid = vect(pb.n * (pb.H > 0 ? pb.H : 1));
    w.r = vect(M);
    w.resid = vect(M);
    w.expo = vect(M);
    w.group_a = vect(G);
    w.group_b = vect(G);
    w.exit_group = ivect(M);
    w.row_resid = vect(static_cast<int>(nK));
    w.partial = vect(chunk_count(pb.n) * pb.W);
    // each case's own group g first (as -(g + 2)), which must come before its exit group
    for (int g = 0; g < G; g++)
        for (int m = rs.group_start[g]; m < rs.group_start[g + 1]; m++) w.exit_group[m] = -(g + 2);
    for (int g = 0; g < G; g++)
        for (int e = rs.exit_start[g]; e < rs.exit_start[g + 1]; e++) {
            const int m = rs.exit_case[e];
            if (w.exit_group[m] >= 0 || -(w.exit_group[m] + 2) >= g)
                fatal_error("qx_ms_objective: a case leaves its risk set before joining it, or twice");
            w.exit_group[m] = g;
        }
    for (int m = 0; m < M; m++)
        if (w.exit_group[m] < 0) w.exit_group[m] = -1;
    rs.group_a = w.group_a;
    rs.group_b = w.group_b;
    w.lin = vect(M);
    w.flags = vect(M);
    w.group_shift = vect(G);
    rs.group_shift = w.group_shift;
    // each case's own group and the one before which it leaves (G: none), for the sums at
    // each group's shift
    rs.case_group = w.case_group = ivect(M);
    rs.exit_group = w.leave_group = ivect(M);
    for (int g = 0; g < G; g++)
        for (int m = rs.group_start[g]; m < rs.group_start[g + 1]; m++) w.case_group[m] = g;
    for (int m = 0; m < M; m++) w.leave_group[m] = w.exit_group[m] < 0 ? G : w.exit_group[m];

    ms_forward(pb, w);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 7));
    SEXP value = Rf_allocVector(REALSXP, 1);
    SET_VECTOR_ELT(result, 0, value);
    REAL(value)[0] = ms_value(pb, w);
    SEXP grad = Rf_allocVector(REALSXP, pb.W);
    SET_VECTOR_ELT(result, 1, grad);
    ms_gradient(pb, w, REAL(grad));
    if (want_hessian || want_increments) {
        w.jac = vect(thread_count() * L);
        w.usum = vect(2 * L);
    }
    const double scale = std::exp(-w.shift);
    if (want_increments) {
        SEXP ig = Rf_allocMatrix(REALSXP, G, pb.W);
        SET_VECTOR_ELT(result, 5, ig);
        SEXP iv = Rf_allocVector(REALSXP, G);
        SET_VECTOR_ELT(result, 6, iv);
        ms_increment_gradient(pb, w, REAL(ig), REAL(iv));
    }
    if (want_hessian) {
        w.blocks = ms_hessian_blocks(pb.W);
        w.hblock = vect(static_cast<int>((w.blocks + 1) * static_cast<long>(pb.W) * pb.W));
        SEXP h = Rf_allocMatrix(REALSXP, pb.W, pb.W);
        SET_VECTOR_ELT(result, 2, h);
        ms_hessian(pb, w, REAL(h));
    }
    if (want_outputs) {
        SEXP inc = Rf_allocMatrix(REALSXP, G, 2);
        SET_VECTOR_ELT(result, 3, inc);
        for (int g = 0; g < G; g++) {
            const double s = w.shifted ? std::exp(-w.group_shift[g]) : scale;
            REAL(inc)[g] = w.group_a[g] * s;
            REAL(inc)[G + g] = w.group_b[g] * s;
        }
        SEXP eta = Rf_allocMatrix(REALSXP, pb.n, pb.K);
        SET_VECTOR_ELT(result, 4, eta);
        for (long i = 0; i < pb.n; i++)
            for (int k = 0; k < pb.K; k++)
                REAL(eta)[i + static_cast<long>(k) * pb.n] = w.eta[i * pb.K + k];
    }
    SEXP names = Rf_allocVector(STRSXP, 7);
    Rf_setAttrib(result, R_NamesSymbol, names);
    const char *labels[] = {"value",      "gradient", "hessian",           "increments",
                            "eta",        "increment_gradient", "increment_variance"};
    for (int c = 0; c < 7; c++) SET_STRING_ELT(names, c, Rf_mkChar(labels[c]));
    release_multistate_work();
    UNPROTECT(1);
    return result;
}

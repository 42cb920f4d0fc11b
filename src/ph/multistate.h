// multistate.h - the multi-output partial likelihood of competing-risks and multi-state
// models: one network of H logistic hidden units shared by K outputs, output k the log
// relative risk g_k(x) of transition k, and the sum over transitions of their partial
// likelihoods, each over its own risk sets. The kernels read a problem and write a work area,
// both passed in; nothing here reaches for the module-level state.
#ifndef QX_PH_MULTISTATE_H
#define QX_PH_MULTISTATE_H

#include "../state/state.h"

namespace qx {

// The network and the data of one evaluation, read only.
// Weights: hidden unit j (0..H-1) takes the bias and inputs 1..p at j(p+1) + 0..p; output k
// takes its bias, the hidden units and (skip) the inputs from out_base(k) on.
// Stacked cases m = 0..M-1: one per data row and transition from the row's state, in the
// schedule's order (strata = transition within the data's strata, latest time first); case
// m reads row[m] of z and output out[m]; status[m] marks an event of that transition.
struct MsProblem {
    int p, H, K, skip, W;
    const double *weights, *decay;  // [W]
    int n;
    const double *z;                // p x n, a column per data row: standardised inputs
    int M;
    const int *row, *out, *status;  // [M]
    RiskSchedule rs;                // over the M stacked cases (weights, offsets, ties)
};

// Scratch and results of one evaluation, written by the kernels.
struct MsWork {
    double *eta;        // [n K] network outputs, row-major (i K + k)
    double *hid;        // [n H] hidden outputs
    double *r;          // [M] weighted relative risks w exp(eta + offset - shift)
    double *resid;      // [M] c_m = w_m delta_m - e_m
    double *expo;       // [M] e_m = r_m (A_m - delta_m b_g), the case's expected count
    double *group_a, *group_b;  // [G] tie terms a_g, b_g of the shifted risks
    int *exit_group;    // [M] the group before which a case leaves its risk set, -1 none
    double *row_resid;  // [n K] C_ik, the residuals summed over a row's cases per output
    double *partial;    // [chunks W] the gradient's sums of each chunk of rows
    double shift;       // the common shift of the outputs
    // where a risk set's sum is too small for the common shift (outputs far apart): the
    // stacked cases' outputs lin (offsets included), the sums at each group's own shift
    // (group_shift, shifted set), and one double per case of scratch (flags)
    double *lin, *flags, *group_shift;  // [M], [M], [G]
    int shifted;
    int *case_group, *leave_group;  // [M]: the schedule's case_group and exit_group
    // the Hessian's: `blocks` partial sums of W x W (blocks + 1 matrices, the last for the
    // risk sets' outer products), one output's Jacobian per thread ([threads L]), and the
    // risk-set running sums U and the events' sums U_D ([2 L])
    int blocks;
    double *hblock, *jac, *usum;
};

// The number of fixed blocks of the Hessian's per-case sums for W weights: at most 16, and
// no more than 2^24 doubles of partial sums.
int ms_hessian_blocks(int W);

// The first weight of output k.
inline int out_base(const MsProblem &pb, int k) {
    return pb.H * (pb.p + 1) + k * (1 + pb.H + (pb.skip ? pb.p : 0));
}
// The weights that one output's value depends on: the hidden units' and its own.
inline int local_count(const MsProblem &pb) {
    return pb.H * (pb.p + 1) + 1 + pb.H + (pb.skip ? pb.p : 0);
}

// Network outputs and hidden outputs of every row into w.eta and w.hid, on the threads.
void ms_forward(const MsProblem &pb, MsWork &w);
// After ms_forward: the penalised negative log partial likelihood summed over transitions,
// F = -sum_k l_k + sum lambda w^2, leaving r, resid, expo, the tie terms and row_resid.
double ms_value(const MsProblem &pb, MsWork &w);
// After ms_value: dF/dw into g[W], on the threads (chunks of rows summed in chunk order).
void ms_gradient(const MsProblem &pb, MsWork &w, double *g);
// After ms_value: the exact Hessian d2F/dw2, full symmetric, into h[W W].
void ms_hessian(const MsProblem &pb, MsWork &w, double *h);

// After ms_value: the gradient of each tie group's baseline-hazard increment on the unshifted
// risks into grad[G x W] (column-major) and the variance of its counting-process noise into
// variance[G] (0 for groups without events).
void ms_increment_gradient(const MsProblem &pb, MsWork &w, double *grad, double *variance);

// Releases the work area of the last evaluation, if held (src/api/ms_objective.cpp; safe to
// call twice); release_work calls it.
void release_multistate_work();

}  // namespace qx

#endif

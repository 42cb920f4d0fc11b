// optim.h - the minimisers and the objective interface they see, which names no family: the
// entry points hand them the loaded model's objective (src/api/model.h) and their work storage.
#ifndef QX_OPTIM_OPTIM_H
#define QX_OPTIM_OPTIM_H

#include "../state/state.h"

namespace qx {

// An objective over parameter vectors: its value, its gradient written to g (same layout),
// and both together at the cost of one pass where the model has one; each reads and writes
// the model it is given.
struct Objective {
    void *model;
    double (*value)(void *model, const double *params);
    void (*gradient)(void *model, const double *params, double *g);
    double (*value_gradient)(void *model, const double *params, double *g);
};

// Minimises the objective over the parameters with a nonzero mask: params in/out, value_out
// receives the value of the last point accepted with progress; abstol is the absolute
// stopping level. Returns true when it stopped at its iteration limit rather than for want
// of progress.
bool dovm(const Objective &objective, MinimiserWork &work, int param_count, double *params,
          double *value_out, int max_iter, int trace, const int *mask, float abstol);

// The R interface's minimiser (lbfgs.cpp): limited-memory BFGS with a strong-Wolfe line search
// over the parameters with a nonzero mask entry. Its outcome codes:
enum LbfgsCode {
    LBFGS_CONVERGED = 0,   // the relative decrease or the scaled gradient fell below its tolerance
    LBFGS_LIMIT = 1,       // the iteration limit was reached first
    LBFGS_NO_PROGRESS = 2, // no lower point along steepest descent: a minimum to the precision
                           // of the objective, or a kink
    LBFGS_NOT_FINITE = 3   // value or gradient not finite at the start
};
// Minimises the objective from params (P entries, in/out) over the entries with a nonzero
// mask; writes the value and gradient at the returned point, the iteration (accepted step)
// and evaluation counts, and returns a LbfgsCode (lbfgs.cpp).
int lbfgs(const Objective &objective, LbfgsWork &work, int P, double *params, const int *mask,
          int max_iter, int trace, int memory, double reltol, double gradtol, double *value,
          double *grad, int *iterations, int *evaluations);

}  // namespace qx

#endif

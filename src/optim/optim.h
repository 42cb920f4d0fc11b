// optim.h - the BFGS minimiser and the objective it sees for whichever model is loaded.
#ifndef QX_OPTIM_OPTIM_H
#define QX_OPTIM_OPTIM_H

namespace qx {

// Penalised objective of the loaded model at params (weights, then dist_param for kind 0
// with distribution types 2-4); installs params as the network's weights.
double model_value(const double *params);
// Its gradient, written to g (same layout).
void model_gradient(const double *params, double *g);
// Value and gradient together at the cost of one pass where the family has one (kind 0: the
// gradient pass leaves the data term in total_error; kinds 1 and 2 reuse the value's pass).
double model_value_gradient(const double *params, double *g);
// The length of the parameter vector of the loaded model.
int model_param_count();
// Stops with a clear message unless the network and training store that model_kind needs
// are held and match.
void require_model();

// Minimises model_value over the parameters with a nonzero mask entry: params in/out,
// value_out receives the value of the last point accepted with progress. Returns true when it
// stopped at its iteration limit rather than for want of progress.
// The absolute stopping level of dovm for the loaded model, as the .C fits use it: 1e-4 for
// the proportional-hazards kinds and distribution type 0, none (-1e20) for the event-time
// distributions, whose objective can be negative.
float model_stop_level();
bool dovm(int param_count, double *params, double *value_out, int max_iter, int trace,
          const int *mask, float abstol);

// The R interface's minimiser (lbfgs.cpp): limited-memory BFGS with a strong-Wolfe line search
// over the parameters with a nonzero mask entry. Its outcome codes:
enum LbfgsCode {
    LBFGS_CONVERGED = 0,   // the relative decrease or the scaled gradient fell below its tolerance
    LBFGS_LIMIT = 1,       // the iteration limit was reached first
    LBFGS_NO_PROGRESS = 2, // no lower point along steepest descent: a minimum to the precision
                           // of the objective, or a kink
    LBFGS_NOT_FINITE = 3   // value or gradient not finite at the start
};
// Minimises the loaded model's objective from params (P entries, in/out) over the entries
// with a nonzero mask; writes the value and gradient at the returned point, the iteration
// (accepted step) and evaluation counts, and returns a LbfgsCode (lbfgs.cpp).
int lbfgs(int P, double *params, const int *mask, int max_iter, int trace, int memory,
          double reltol, double gradtol, double *value, double *grad, int *iterations,
          int *evaluations);

}  // namespace qx

#endif

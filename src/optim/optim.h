// optim.h - the BFGS minimiser and the objective it sees for whichever model is loaded.
#ifndef QX_OPTIM_OPTIM_H
#define QX_OPTIM_OPTIM_H

namespace qx {

// Penalised objective of the loaded model at params (weights, then dist_param for kind 0
// with distribution types 2-4); installs params as the network's weights.
double model_value(const double *params);
// Its gradient, written to g (same layout).
void model_gradient(const double *params, double *g);
// Stops with a clear message unless the network and training store that model_kind needs
// are held and match.
void require_model();

// Minimises model_value over the parameters with a nonzero mask entry (Part of every fit):
// params in/out, value_out receives the value of the last point accepted with progress.
void dovm(int param_count, double *params, double *value_out, int max_iter, int trace,
          const int *mask, float abstol);

}  // namespace qx

#endif

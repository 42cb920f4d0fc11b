// slot_kernels.h - the one-hidden-layer network of model kind 2 over a case's time slots, four
// lanes at a time (slot_kernels.cpp): the outputs eta(t) of a range of cases, slots in the
// lanes, and one case's gradient sums over its slots at risk, hidden units in the lanes, from
// the weights as layer_weights holds them (rows 0..n into the hidden units, the time point's
// row n, row n+1 to the output) and the time points' factors of the logistic.
#ifndef QX_PH_SLOT_KERNELS_H
#define QX_PH_SLOT_KERNELS_H

#include "../state/state.h"

namespace qx {

// The doubles of slot_factors for the held network and store: the time factors, and each
// case's fixed parts of the last pass.
long slot_factor_count(NetworkStore &network, TrainingStore &training);
// slot_factors at the installed weights (layer_weights transposed) and the T time points tv.
void slot_time_factors(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                       const double *tv);

// The cases i0..i1-1 of the rows: eta_i(t) into risk_output[i][0][t] for every slot (last
// not null: the slots 0..last[i] alone, none where it is negative), plus offset[i] where
// offset is not null, each row's last input left at the last time point; the largest output
// formed to *top (from -1e6 up, never NaN); each case's fixed parts are kept in slot_factors
// for slot_hidden_sums. tv holds the T time points.
void slot_outputs(NetworkStore &network, TrainingStore &training, CaseArrays &arrays,
                  float **rows, long i0, long i1, const double *tv, const double *offset,
                  const int *last, double *top);

// Case k's terms with residuals c[0..last] added to the gradient sums G of its hidden units,
// in layer_grad's layout (rows 0..n into the hidden units, row n+1 to the output), every sum
// over the slots in slot order; x its inputs, tv the time points, slot_factors those of the
// pass and the case's fixed parts as slot_outputs left them.
void slot_hidden_sums(NetworkStore &network, TrainingStore &training, CaseArrays &arrays, int k,
                      const float *x, int last, const double *c, const double *tv, double *G);

}  // namespace qx

#endif

// predict.cpp - pred_phnnet and pred_phtnnet: the unshifted network output (log relative
// risk) of new cases under the host's weights, at each time point for kind 2. Cases, outputs
// and time points sit in the prediction slots of src/state for the call only, so a loaded
// training store, its time points included, is left exactly as it was.
#include "quillex.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../net/net.h"
#include "../state/state.h"

namespace qx {

namespace {

// Installs the weights and runs the network on the n column-major input rows at `slot_count`
// settings: with times null each row keeps its own last input (one slot); otherwise slot j
// puts times[j] in the last input of the row's copy. The output of case i at slot j goes to
// out[i + j*n], rounded to single precision.
void predict_cases(int n, const float *inputs, const double *weights_in, float *out, int slot_count,
                   const float *times) {
    for (int c = 0; c < network.weight_count; c++) network.weights[c] = weights_in[c];
    slots.pred_count = n;
    slots.pred_input = matrix(n, network.input_count);
    slots.pred_output = matrix(n, times ? slot_count : network.output_count);
    for (int i = 0; i < n; i++)
        for (int k = 0; k < network.input_count; k++)
            slots.pred_input[i][k] = inputs[i + static_cast<long>(k) * n];
    long work = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < slot_count; j++) {
            poll_interrupt_every(work, network.weight_count + 1L);
            if (times) slots.pred_input[i][network.input_count - 1] = times[j];
            forward_pass(slots.pred_input[i]);
            slots.pred_output[i][j] =
                static_cast<float>(network.unit_output[network.first_output_unit]);
        }
    for (int j = 0; j < slot_count; j++)
        for (int i = 0; i < n; i++) out[i + static_cast<long>(j) * n] = slots.pred_output[i][j];
}

}  // namespace

}  // namespace qx

using namespace qx;

/* pred_phnnet: log relative risks of new cases under a proportional-hazards network.
 *   n[1]             in   number of cases
 *   inputs[n*I]      in   column-major
 *   weights_in[W]    in   weights in connection order; they stay installed after the call
 *   outputs[n]       out  network output of each case (float), without any shift
 * Needs a held network ("No model set" otherwise); a training store may stay loaded. */
extern "C" void pred_phnnet(int *n, float *inputs, double *weights_in, float *outputs) {
    release_work();
    require_network(NET_NONE);
    predict_cases(*n, inputs, weights_in, outputs, 1, nullptr);
    release_work();
}

/* pred_phtnnet: log relative risks of new cases at each of T time points (kind 2).
 *   n[1]             in   number of cases
 *   inputs[n*I]      in   column-major; the last column is never used: each time point
 *                         replaces it in the call's own copy
 *   weights_in[W]    in   weights in connection order; they stay installed after the call
 *   outputs[n*T]     out  output of case i at time point j at i + j*n (float)
 *   time_count[1]    in   T
 *   time_points[T]   in   the time points
 * Needs a held network; the time points of a loaded kind-2 store are not touched. */
extern "C" void pred_phtnnet(int *n, float *inputs, double *weights_in, float *outputs,
                             int *time_count_in, float *time_points) {
    release_work();
    require_network(NET_NONE);
    slots.pred_time_count = *time_count_in;
    slots.pred_time_values = fvect(slots.pred_time_count);
    for (int j = 0; j < slots.pred_time_count; j++) slots.pred_time_values[j] = time_points[j];
    predict_cases(*n, inputs, weights_in, outputs, slots.pred_time_count, slots.pred_time_values);
    release_work();
}

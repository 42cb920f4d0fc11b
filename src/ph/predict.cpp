// predict.cpp - the prediction of pred_phnnet and pred_phtnnet (src/api/ph_predict.cpp): the
// unshifted network output (log relative risk) of new cases under the host's weights, at each
// time point for kind 2. Cases, outputs and time points sit in the prediction slots of src/state for the call only, so a loaded
// training store, its time points included, is left exactly as it was.
#include "ph.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../net/net.h"
#include "../state/state.h"

namespace qx {

// Installs the weights and runs the network on the n column-major input rows at `slot_count`
// settings: with times null each row keeps its own last input (one slot); otherwise slot j
// puts times[j] in the last input of the row's copy. The output of case i at slot j goes to
// out[i + j*n], rounded to single precision.
void predict_cases(NetworkStore &network, CallSlots &slots, int n, const float *inputs,
                   const double *weights_in, float *out, int slot_count,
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
            forward_pass(network, slots.pred_input[i]);
            slots.pred_output[i][j] =
                static_cast<float>(network.unit_output[network.first_output_unit]);
        }
    for (int j = 0; j < slot_count; j++)
        for (int i = 0; i < n; i++) out[i + static_cast<long>(j) * n] = slots.pred_output[i][j];
}

}  // namespace qx

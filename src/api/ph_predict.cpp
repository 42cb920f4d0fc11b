// ph_predict.cpp - pred_phnnet and pred_phtnnet: the proportional-hazards networks of both
// kinds applied to new cases (src/ph/predict.cpp).
#include "quillex.h"
#include "../ph/ph.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../net/net.h"
#include "../state/instance.h"

using namespace qx;

/* pred_phnnet: log relative risks of new cases under a proportional-hazards network.
 *   n[1]             in   number of cases
 *   inputs[n*I]      in   column-major
 *   weights_in[W]    in   weights in connection order; they stay installed after the call
 *   outputs[n]       out  network output of each case (float), without any shift
 * Needs a held network ("No model set" otherwise); a training store may stay loaded. */
extern "C" void pred_phnnet(int *n, float *inputs, double *weights_in, float *outputs) {
    release_work();
    require_network(core.network, NET_NONE);
    predict_cases(core.network, core.slots, *n, inputs, weights_in, outputs, 1, nullptr);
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
    NetworkStore &network = core.network;
    CallSlots &slots = core.slots;
    require_network(network, NET_NONE);
    slots.pred_time_count = *time_count_in;
    slots.pred_time_values = fvect(slots.pred_time_count);
    for (int j = 0; j < slots.pred_time_count; j++) slots.pred_time_values[j] = time_points[j];
    predict_cases(network, slots, *n, inputs, weights_in, outputs, slots.pred_time_count,
                  slots.pred_time_values);
    release_work();
}

// param_predict.cpp - tolknntest: the parametric network applied to new cases: output values (or
// softmax probabilities), and on request the cumulative hazard at each case's time and the
// first output on its time grid. The test cases get a grid array of their own while the call
// runs; the training set's grid is neither replaced nor released.
#include "quillex.h"
#include "../param/param.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../state/instance.h"

using namespace qx;

/* tolknntest: predictions of the parametric network.
 *   n[1]                 in   number of test cases
 *   inputs[n*I]          in   column-major; with hazards or grid outputs asked for, the last
 *                             column holds each case's time
 *   outputs[n*O]         out  output values (softmax: probabilities), column-major
 *   weights_in[W]        in   weights in connection order
 *   want_hazard[1]       in   nonzero: write hazard
 *   want_grid[1]         in   nonzero: write grid_out
 *   hazard[n]            out  cumulative hazard at each case's time (float)
 *   grid_out[n*G]        out  first output at grid point k of case i, at i + k*n
 * Needs a network from set_tolknet ("No model set" otherwise); no training set. */
extern "C" void tolknntest(int *n_in, float *inputs, float *outputs, double *weights_in,
                           int *want_hazard, int *want_grid, float *hazard, double *grid_out) {
    release_work();
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    CallSlots &slots = core.slots;
    if (network.net_family != NET_PARAM || !network.weights || network.weight_count == 0)
        fatal_error("No model set");
    for (int c = 0; c < network.weight_count; c++) network.weights[c] = weights_in[c];
    const int n = *n_in;
    const bool grid = *want_hazard || *want_grid;
    slots.test_count = n;
    slots.test_input = matrix(n, network.input_count);
    slots.test_output = matrix(n, network.output_count);
    slots.test_hazard = vect(n);
    if (grid) {
        slots.test_grid = d3matrix(n, network.unit_count, network.grid_size);
        training.grid_output = slots.test_grid;
        for (int i = 0; i < n; i++)
            for (int k = 0; k < network.grid_size; k++) slots.test_grid[i][0][k] = 1.0;
    }
    for (int i = 0; i < n; i++)
        for (int j = 0; j < network.input_count; j++)
            slots.test_input[i][j] = inputs[i + static_cast<long>(j) * n];
    for (int k = 0; k < network.output_count; k++) network.dummy_target[k] = 0.5f;

    const long case_work = (network.weight_count + 1L) * (grid ? network.grid_size + 1L : 1L);
    long work = 0;
    for (int i = 0; i < n; i++) {
        poll_interrupt_every(work, case_work);
        if (grid) {
            const float x = slots.test_input[i][network.input_count - 1];
            grid_forward(network, training, slots.test_input[i], i, x);
            slots.test_hazard[i] = grid_cumhaz(network, training, 1.0, 0.0, x, i);
        }
        forward_case(network, training, slots.test_input[i], network.dummy_target, 1.0f, 0.0f, i,
                     0);
        const double *source = network.softmax_fit ? network.unit_prob : network.unit_output;
        for (int k = 0; k < network.output_count; k++)
            slots.test_output[i][k] = static_cast<float>(source[network.first_output_unit + k]);
    }

    for (int i = 0; i < n; i++)
        for (int k = 0; k < network.output_count; k++)
            outputs[i + static_cast<long>(k) * n] = slots.test_output[i][k];
    if (*want_hazard)
        for (int i = 0; i < n; i++) hazard[i] = static_cast<float>(slots.test_hazard[i]);
    if (*want_grid)
        for (int i = 0; i < n; i++)
            for (int k = 0; k < network.grid_size; k++)
                grid_out[i + static_cast<long>(k) * n] =
                    slots.test_grid[i][network.first_output_unit][k];
    release_work();
}

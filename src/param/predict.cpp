// predict.cpp - tolknntest: the parametric network applied to new cases: output values (or
// softmax probabilities), and on request the cumulative hazard at each case's time and the
// first output on its time grid. The test cases get a grid array of their own while the call
// runs; the training set's grid is neither replaced nor released.
#include "quillex.h"
#include "param.h"
#include "../frame/alloc.h"
#include "../frame/host.h"
#include "../state/state.h"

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
    if (net_family != NET_PARAM || !weights || weight_count == 0) fatal_error("No model set");
    for (int c = 0; c < weight_count; c++) weights[c] = weights_in[c];
    const int n = *n_in;
    const bool grid = *want_hazard || *want_grid;
    test_count = n;
    test_input = matrix(n, input_count);
    test_output = matrix(n, output_count);
    test_hazard = vect(n);
    if (grid) {
        test_grid = d3matrix(n, unit_count, grid_size);
        grid_output = test_grid;
        for (int i = 0; i < n; i++)
            for (int k = 0; k < grid_size; k++) test_grid[i][0][k] = 1.0;
    }
    for (int i = 0; i < n; i++)
        for (int j = 0; j < input_count; j++) test_input[i][j] = inputs[i + static_cast<long>(j) * n];
    for (int k = 0; k < output_count; k++) dummy_target[k] = 0.5f;

    const long case_work = (weight_count + 1L) * (grid ? grid_size + 1L : 1L);
    long work = 0;
    for (int i = 0; i < n; i++) {
        poll_interrupt_every(work, case_work);
        if (grid) {
            const float x = test_input[i][input_count - 1];
            grid_forward(test_input[i], i, x);
            test_hazard[i] = grid_cumhaz(1.0, 0.0, x, i);
        }
        forward_case(test_input[i], dummy_target, 1.0f, 0.0f, i, 0);
        const double *source = softmax_fit ? unit_prob : unit_output;
        for (int k = 0; k < output_count; k++)
            test_output[i][k] = static_cast<float>(source[first_output_unit + k]);
    }

    for (int i = 0; i < n; i++)
        for (int k = 0; k < output_count; k++) outputs[i + static_cast<long>(k) * n] = test_output[i][k];
    if (*want_hazard)
        for (int i = 0; i < n; i++) hazard[i] = static_cast<float>(test_hazard[i]);
    if (*want_grid)
        for (int i = 0; i < n; i++)
            for (int k = 0; k < grid_size; k++)
                grid_out[i + static_cast<long>(k) * n] = test_grid[i][first_output_unit][k];
    release_work();
}

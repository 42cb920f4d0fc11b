// risk_pass.cpp - the network over every case of the loaded proportional-hazards store (at
// every time point for kind 2): output eta into risk_output[i][0][t], exp(eta) into
// risk_output[i][1][t], hidden outputs into hidden_output[i][h][t]. Relies on the unit rule
// of src/net and on the case rows and time points of the training store.
#include <cmath>
#include "ph.h"
#include "../net/net.h"
#include "../state/state.h"

namespace qx {

// With subtract_max, every eta is first lowered by M, the largest output over all cases and
// time points (from -1e6 up, so NaN outputs never set it): the largest exp(eta) is then 1
// and the partial likelihood is unchanged up to rounding. Kind 2 puts time point t in each
// row's last input, so every row ends holding the last time point.
void risk_pass(float **rows, int subtract_max) {
    if (model_kind != 1 && model_kind != 2) return;
    const bool timed = model_kind == 2;
    const int slots = timed ? time_count : 1;
    double top = -1000000.0;
    for (int i = 0; i < train_count; i++) {
        float *row = rows[i];
        for (int t = 0; t < slots; t++) {
            if (timed) row[input_count - 1] = time_values[t];
            forward_pass(row);
            for (int h = 0; h < hidden_count; h++)
                hidden_output[i][h][t] = unit_output[first_hidden_unit + h];
            const double eta = unit_output[first_output_unit];
            risk_output[i][0][t] = eta;
            if (eta > top) top = eta;
        }
    }
    for (int i = 0; i < train_count; i++) {
        double *eta = risk_output[i][0], *rho = risk_output[i][1];
        for (int t = 0; t < slots; t++) {
            if (subtract_max) eta[t] -= top;
            rho[t] = std::exp(eta[t]);
        }
    }
}

}  // namespace qx

// param_load.cpp - the registered routines by which the R interface loads a parametric
// training set straight from its double matrices (qx_param_load: rounded to single precision
// as they are copied, as set_tolktrain's callers round them) and reads the network's outputs
// at the store's own cases (qx_param_store_outputs), where the starts are placed; and rounds
// the store's case weights and times to single precision as R keeps them beside it
// (qx_single_values).
#include <Rinternals.h>
#include "../param/param.h"
#include "../frame/host.h"
#include "routines.h"
#include "../net/net.h"
#include "../state/instance.h"

namespace qx {

void param_store_outputs(double *out, double *sums) {
    NetworkStore &network = core.network;
    TrainingStore &training = core.training;
    const int n = training.train_count, O = network.output_count, fo = network.first_output_unit;
    if (!network.softmax_fit && blocked_layer_model(network)) {
        // one output: its sum eta from the four-case kernel, its activation here
        double *eta = sums ? sums : out;
        blocked_outputs(network, training, core.arrays, eta);
        const bool logistic_output = fo < network.first_linear_unit;
        for (int i = 0; i < n; i++)
            out[i] = static_cast<float>(logistic_output ? logistic(eta[i]) : eta[i]);
        return;
    }
    long work = 0;
    for (int i = 0; i < n; i++) {
        poll_interrupt_every(work, network.weight_count + 1L);
        forward_case(network, training, training.train_input[i], network.dummy_target, 1.0f, 0.0f,
                     i, 0);
        const double *source = network.softmax_fit ? network.unit_prob : network.unit_output;
        for (int k = 0; k < O; k++) {
            const long at = i + static_cast<long>(k) * n;
            out[at] = static_cast<float>(source[fo + k]);
            if (!sums) continue;
            double s = 0.0;
            for (int c = network.conn_start[fo + k]; c < network.conn_start[fo + k + 1]; c++)
                s += network.unit_output[network.conn_source[c]] * network.weights[c];
            sums[at] = s;
        }
    }
}

}  // namespace qx

using namespace qx;

namespace {

// Stops unless x is a double matrix of n rows and `cols` columns (a vector when cols is 0).
void check_doubles(SEXP x, long n, int cols, const char *what) {
    if (TYPEOF(x) != REALSXP) fatal_error(what);
    if (cols == 0 ? Rf_length(x) != n
                  : (!Rf_isMatrix(x) || Rf_nrows(x) != n || Rf_ncols(x) != cols))
        fatal_error(what);
}

}  // namespace

namespace {

// Checks the arrays of qx_param_load (center and scale: null, or one double per input) and
// loads them in place of any training set held.
void load_checked(SEXP inputs, SEXP targets, SEXP weights, SEXP times, SEXP center,
                  SEXP scale) {
    NetworkStore &network = core.network;
    require_network(network, NET_PARAM);
    if (TYPEOF(inputs) != REALSXP || !Rf_isMatrix(inputs))
        fatal_error("qx_param_load: the inputs must be a double matrix");
    const int n = Rf_nrows(inputs);
    check_doubles(inputs, n, network.input_count,
                  "qx_param_load: the inputs must be a double matrix, a column per input");
    check_doubles(targets, n, network.output_count,
                  "qx_param_load: the targets must be a double matrix, a row per case and a "
                  "column per output");
    check_doubles(weights, n, 0, "qx_param_load: give one double case weight per case");
    check_doubles(times, n, 0, "qx_param_load: give one double time per case");
    if (center) {
        check_doubles(center, network.input_count, 0,
                      "qx_param_load_scaled: give one double centre per input");
        check_doubles(scale, network.input_count, 0,
                      "qx_param_load_scaled: give one double scale per input");
    }
    release_work();
    require_network(network, NET_PARAM);
    release_training();
    load_param_training(network, core.training, n, REAL_RO(inputs), REAL_RO(targets),
                        REAL_RO(weights), REAL_RO(times), center ? REAL_RO(center) : nullptr,
                        center ? REAL_RO(scale) : nullptr);
}

}  // namespace

/* qx_param_load: loads the training set of the held parametric network, as set_tolktrain.
 *   inputs   double n x I  the network's inputs
 *   targets  double n x O  its targets (event-time types: the event indicator first)
 *   weights  double n      case weights
 *   times    double n      event or censoring times
 * Returns NULL. */
extern "C" SEXP qx_param_load(SEXP inputs, SEXP targets, SEXP weights, SEXP times) {
    load_checked(inputs, targets, weights, times, nullptr, nullptr);
    return R_NilValue;
}

/* qx_param_load_scaled: the same, the inputs standardised as they are copied.
 *   inputs         double n x I  the inputs on their own scale
 *   center, scale  double I      input k is loaded as (x - center_k) / scale_k
 *   targets, weights, times      as qx_param_load
 * Returns NULL. */
extern "C" SEXP qx_param_load_scaled(SEXP inputs, SEXP center, SEXP scale, SEXP targets,
                                     SEXP weights, SEXP times) {
    load_checked(inputs, targets, weights, times, center, scale);
    return R_NilValue;
}

namespace {

// The outputs (and with sums their weighted sums) of the held network at params at every
// case of the held training set: a double n x O matrix, or list(outputs, sums).
SEXP store_outputs_of(SEXP params, bool sums, const char *bad_params) {
    release_work();
    NetworkStore &network = core.network;
    require_network(network, NET_PARAM);
    require_training(network, core.training, TRAIN_PARAM);
    if (TYPEOF(params) != REALSXP || Rf_length(params) < network.weight_count)
        fatal_error(bad_params);
    install_weights(network, REAL(params));
    for (int k = 0; k < network.output_count; k++) network.dummy_target[k] = 0.5f;
    const int n = core.training.train_count, O = network.output_count;
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, O));
    if (!sums) {
        param_store_outputs(REAL(out), nullptr);
        UNPROTECT(1);
        return out;
    }
    SEXP eta = PROTECT(Rf_allocMatrix(REALSXP, n, O));
    param_store_outputs(REAL(out), REAL(eta));
    SEXP both = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(both, 0, out);
    SET_VECTOR_ELT(both, 1, eta);
    UNPROTECT(3);
    return both;
}

}  // namespace

/* qx_param_store_outputs: the held network's outputs (softmax: probabilities) at every case
 * of the held training set, as tolknntest gives them for the same rows.
 *   params  double W (or more: the weights come first)
 * Returns a double n x O matrix of single-precision values. */
extern "C" SEXP qx_param_store_outputs(SEXP params) {
    return store_outputs_of(params, false,
                            "qx_param_store_outputs: give the network's weights as doubles");
}

/* qx_param_store_sums: the same outputs and the output units' weighted sums before their
 * activation (softmax: before the probabilities), in double precision.
 *   params  double W (or more)
 * Returns list(outputs, sums), each a double n x O matrix. */
extern "C" SEXP qx_param_store_sums(SEXP params) {
    return store_outputs_of(params, true,
                            "qx_param_store_sums: give the network's weights as doubles");
}

/* qx_single_values: x rounded to single precision and back, value by value (NA and NaN as a
 * float keeps them), as writeBin(x, size = 4) and readBin give them.
 *   x  double n
 * Returns a new double vector of n. */
extern "C" SEXP qx_single_values(SEXP x) {
    if (TYPEOF(x) != REALSXP) fatal_error("qx_single_values: give a double vector");
    const R_xlen_t n = XLENGTH(x);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    const double *v = REAL_RO(x);
    double *r = REAL(out);
    for (R_xlen_t i = 0; i < n; i++) r[i] = static_cast<float>(v[i]);
    UNPROTECT(1);
    return out;
}

// case_objective.cpp - one case's weighted term of the parametric objective: least squares,
// entropy or softmax (distribution type 0), or the negative log-likelihood of the observed or
// censored time under distribution types 1-6 (without the log sqrt(2 pi) of the normal
// density). Where a term would overflow it is capped at 999999 (1000 w for softmax).
#include <cmath>
#include <R.h>
#include <Rmath.h>
#include "param.h"
#include "event_terms.h"
#include "../net/net.h"
#include "../state/state.h"

namespace qx {

namespace {

// Softmax probabilities of the output units into unit_prob, shifted by the largest output.
void softmax_probabilities(NetworkStore &network) {
    const double *o = network.unit_output + network.first_output_unit;
    double *p = network.unit_prob + network.first_output_unit;
    double m = o[0];
    for (int k = 1; k < network.output_count; k++)
        if (o[k] > m) m = o[k];
    double s0 = 0.0;
    for (int k = 0; k < network.output_count; k++) {
        p[k] = std::exp(o[k] - m);
        s0 += p[k];
    }
    for (int k = 0; k < network.output_count; k++) p[k] = p[k] / s0;
}

// -log of the probability of the case's class (censored: of its set of classes).
void add_softmax_term(NetworkStore &network, const float *y, float w) {
    const double *p = network.unit_prob + network.first_output_unit;
    const double cap = 1000.0f * w;
    if (network.censored_fit) {
        double s1 = 0.0;
        for (int k = 0; k < network.output_count; k++)
            if (y[k] == 1.0f) s1 += p[k];
        if (s1 > 0) network.total_error -= w * std::log(s1);
        else network.total_error += cap;
        return;
    }
    for (int k = 0; k < network.output_count; k++) {
        if (!(y[k] > 0)) continue;
        if (p[k] > 0) network.total_error -= w * y[k] * std::log(p[k]);
        else network.total_error += cap;
    }
}

// E, the negative log-likelihood of time t with event indicator delta, for eta = o_0.
double event_time_term(NetworkStore &network, TrainingStore &training, const float *y, float tf,
                       int case_index) {
    const double eta = network.unit_output[network.first_output_unit];
    const double delta = y[0];
    const double t = tf;
    const double lt = std::log(t);
    switch (network.dist_type) {
    case DIST_EXPONENTIAL:
        return event_term(network.dist_type, eta, delta, t, lt, 0.0, 0.0, 0.0, std::exp(eta));
    case DIST_LOGLOGISTIC:
    case DIST_WEIBULL: {
        const double theta = network.dist_param, p = std::exp(theta);
        const double z = p * (lt + eta);
        return event_term(network.dist_type, eta, delta, t, lt, theta, p, z,
                          z > 80 ? 0.0 : std::exp(z));
    }
    case DIST_LOGNORMAL:
    case DIST_LOGNORMAL_SCALE: {
        const double s = network.dist_type == DIST_LOGNORMAL ? network.dist_param
                                                : network.unit_output[network.unit_count - 1] /
                                                      static_cast<double>(network.scale_divisor);
        const double es = std::exp(s), z = es * (lt + eta);
        return event_term(network.dist_type, eta, delta, t, lt, s, es, z,
                          z < 7 ? 1 - Rf_pnorm5(z, 0.0, 1.0, 1, 0) : 0.0);
    }
    case DIST_HAZARD:
        return grid_cumhaz(network, training, eta, delta, tf, case_index);
    default:
        return 0.0;
    }
}

}  // namespace

void forward_case(NetworkStore &network, TrainingStore &training, const float *input,
                  const float *target, float w, float t, int case_index,
                  int with_error) {
    forward_pass(network, input);
    if (network.softmax_fit) softmax_probabilities(network);
    if (!with_error) return;
    if (network.softmax_fit) {
        add_softmax_term(network, target, w);
    } else if (network.dist_type) {
        network.total_error += event_time_term(network, training, target, t, case_index) * w;
    } else {
        for (int k = 0; k < network.output_count; k++) {
            const double o = network.unit_output[network.first_output_unit + k], y = target[k];
            double term;
            if (network.entropy_fit) {
                term = 0.0;
                if (y > 0) term -= y * std::log((o + 1e-80) / y);
                if (y < 1) term -= (1 - y) * std::log(((1 - o) + 1e-80) / (1 - y));
            } else {
                term = (o - y) * (o - y);
            }
            network.total_error += term * w;
        }
    }
}

}  // namespace qx

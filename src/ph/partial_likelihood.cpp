// partial_likelihood.cpp - placeholder, replaced by the partial likelihood and its gradient.
#include "ph.h"
namespace qx {
void risk_pass(float **, int) {}
double ph_value(const double *) { return 0.0; }
void ph_gradient(const double *, double *) {}
}

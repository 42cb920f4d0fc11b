// hessian.cpp - placeholder, replaced by the parametric Hessian.
#include "quillex.h"
extern "C" void tolknnHessian(double *, double *) {}

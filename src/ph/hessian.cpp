// hessian.cpp - placeholder, replaced by the partial-likelihood Hessian.
#include "quillex.h"
#include "ph.h"
#include "../state/state.h"
namespace qx {
void ph_hessian(const double *, double *) {}
void release_ph_hessian_work() {}
}
extern "C" void phtfunc2(double *, double *) {}

// drivers.cpp - placeholder, replaced by the fit drivers.
#include "quillex.h"
// Returns at once and touches no argument, so the caller's arrays keep their contents.
extern "C" void phdoit(int *, float *, int *, int *, double *, double *, int *, int *, int *,
                       double *, double *, int *, int *) {}
// Takes three more trailing pointers than phdoit, likewise neither read nor written.
extern "C" void phtdoit(int *, float *, int *, int *, double *, double *, int *, int *, int *,
                        double *, double *, int *, int *, int *, int *, float *) {}

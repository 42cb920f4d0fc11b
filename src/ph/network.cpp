// network.cpp - placeholder, replaced by the proportional-hazards network store.
#include "quillex.h"
extern "C" void set_phtnet(int *, int *, int *, int *, float *) {}
extern "C" void unset_phtnet(void) {}

// training.cpp - placeholder, replaced by the proportional-hazards training stores.
#include "quillex.h"
#include "ph.h"
namespace qx { void release_ph_training() {} }
extern "C" void set_phtrain(int *, float *, int *) {}
extern "C" void unset_phtrain(void) {}
extern "C" void set_phttrain(int *, float *, int *, int *, int *, float *) {}
extern "C" void unset_phttrain(void) {}

// predict.cpp - placeholder, replaced by proportional-hazards prediction.
#include "quillex.h"
extern "C" void pred_phnnet(int *, float *, double *, float *) {}
extern "C" void pred_phtnnet(int *, float *, double *, float *, int *, float *) {}

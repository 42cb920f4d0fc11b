// instance.h - the one instance of the core's context (Core, state.h), defined with the entry
// points (src/api/instance.cpp). The entry points and registered routines hold it and pass its
// stores down; the names below reach its stores for the proportional-hazards sweeps that have
// not yet been handed them as arguments.
#ifndef QX_STATE_INSTANCE_H
#define QX_STATE_INSTANCE_H

#include "state.h"

namespace qx {

extern Core core;
extern NetworkStore &network;
extern TrainingStore &training;
extern RiskSchedule &schedule;
extern EventBounds &bounds;
extern CaseArrays &arrays;
extern CallSlots &slots;

}  // namespace qx

#endif

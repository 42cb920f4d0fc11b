// instance.cpp - the one instance of the core's context: static storage, so every member
// starts zero (null pointers, no store held, NET_NONE, TRAIN_NONE) but for the defaults the
// structs give; and the release of its call work that every entry point and the error path run.
#include "../state/instance.h"

namespace qx {

Core core;
NetworkStore &network = core.network;
TrainingStore &training = core.training;
RiskSchedule &schedule = core.schedule;
EventBounds &bounds = core.bounds;
CaseArrays &arrays = core.arrays;
CallSlots &slots = core.slots;

void release_work() { release_work(core); }

}  // namespace qx

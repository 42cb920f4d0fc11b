// instance.cpp - the one instance of the core's context: static storage, so every member
// starts zero (null pointers, no store held, NET_NONE, TRAIN_NONE) but for the defaults the
// structs give; and the release of its call work that every entry point and the error path run.
#include "../state/instance.h"

namespace qx {

Core core;

void release_work() { release_work(core); }

}  // namespace qx

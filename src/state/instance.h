// instance.h - the one instance of the core's context (Core, state.h), defined with the entry
// points (src/api/instance.cpp). Only the entry points and registered routines include this:
// they hold the instance and pass its stores down to whatever reads or writes them.
#ifndef QX_STATE_INSTANCE_H
#define QX_STATE_INSTANCE_H

#include "state.h"

namespace qx {

extern Core core;

// Releases the held training store, of whichever family, with its recorded sizes
// (src/api/release_training.cpp).
void release_training();

}  // namespace qx

#endif

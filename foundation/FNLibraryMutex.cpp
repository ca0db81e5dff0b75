/*
 * Holds the single definition of the mutex that FNLibraryLock locks.
 */
#include "foundation/FNLibraryMutex.h"

namespace fn_detail {
constinit std::mutex libraryMutex;
}

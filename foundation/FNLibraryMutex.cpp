#include "foundation/FNLibraryMutex.h"

namespace {
constinit std::mutex gLibraryMutex;
}

std::mutex& FNLibraryMutex()
{
    return gLibraryMutex;
}

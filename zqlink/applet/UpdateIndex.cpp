#include "zqlink/applet/UpdateIndex.h"

std::uint32_t EventCodeToIndex(std::uint32_t code)
{
    if (code >= 17 && code <= 23)
        return code - 15; // device rebuild: 2 to 8
    if (code >= 132 && code <= 134)
        return code - 123; // parity check: 9 to 11
    if (code >= 136 && code <= 145)
        return code - 123; // parity failures, drive rebuild, initialisation: 13 to 22
    return 1;
}

#include "zqlink/applet/UpdateIndex.h"

std::uint32_t EventCodeToIndex(std::uint32_t code)
{
    if (code >= 17 && code <= 23)
        return code - 15; // device rebuild: 2 to 8
    // Parity check 9 to 15 (135, completed with errors, is 12), drive rebuild
    // 16 to 18, initialisation 19 to 22.
    if (code >= 132 && code <= 145)
        return code - 123;
    return 1;
}

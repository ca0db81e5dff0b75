/*
 * Turns GUIDs into their braced text and back. Reading checks the length, braces and dashes first,
 * then collects the hex groups in a local GUID, which reaches the caller only when every digit was
 * good.
 */
#include "platform/com/Com.h"

#include <cstdio>
#include <cstring>

std::string StringFromGUID(REFGUID g)
{
    // The text is 38 characters, so 39 bytes with its NUL.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text; false on any other character.
bool ReadHex(const char* text, int digits, std::uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = HexValue(text[i]);
        if (v < 0)
            return false;
        // "1F" gives 1, then 1 * 16 + 15 = 31. Eight digits fill the 32 bits, so digits must not
        // exceed 8.
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

} // namespace

HRESULT GUIDFromString(const char* text, GUID* guid)
{
    if (!text || !guid)
        return E_INVALIDARG;
    // {8-4-4-4-12}: 38 characters exactly.
    if (std::strlen(text) != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return CO_E_CLASSSTRING;
    GUID g{};
    std::uint32_t v;
    if (!ReadHex(text + 1, 8, v))
        return CO_E_CLASSSTRING;
    g.Data1 = v;
    if (!ReadHex(text + 10, 4, v))
        return CO_E_CLASSSTRING;
    g.Data2 = static_cast<WORD>(v);
    if (!ReadHex(text + 15, 4, v))
        return CO_E_CLASSSTRING;
    g.Data3 = static_cast<WORD>(v);
    // Where each byte's two digits start; the step from 22 to 25 passes the dash at 24.
    static const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text + offsets[i], 2, v))
            return CO_E_CLASSSTRING;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    *guid = g;
    return S_OK;
}

/*
 * Packs and unpacks images byte by byte, building the result in a string first.
 */
#include "zqlink/model/MOConfigImage.h"

#include <string>

FNCString PackConfigImage(const FNCString& raw)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(raw.Data());
    const FNSize n = raw.Length();
    for (FNSize i = 0; i < n;) {
        if (p[i] != 0) {
            out.push_back(static_cast<char>(p[i++]));
            continue;
        }
        unsigned run = 0;
        // A run stops at 255 because its length must fit one byte; 300 zeros become 0, 255, 0, 45.
        while (i < n && p[i] == 0 && run < 255) {
            ++run;
            ++i;
        }
        out.push_back('\0');
        out.push_back(static_cast<char>(run));
    }
    return FNCString(out.data(), out.size());
}

bool UnpackConfigImage(const FNCString& packed, FNCString& raw)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(packed.Data());
    const FNSize n = packed.Length();
    for (FNSize i = 0; i < n; ++i) {
        if (p[i] != 0) {
            out.push_back(static_cast<char>(p[i]));
        } else {
            // Packing never writes a length of 0, so such a pair, or a 0 with nothing after it, is
            // refused.
            if (i + 1 >= n || p[i + 1] == 0) {
                raw = FNCString();
                return false;
            }
            out.append(p[++i], '\0');
        }
        // Checked after each step, so the output passes the limit by at most 255 bytes before it
        // is refused.
        if (out.size() > kMaxConfigImage) {
            raw = FNCString();
            return false;
        }
    }
    raw = FNCString(out.data(), out.size());
    return true;
}

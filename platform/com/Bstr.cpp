/*
 * Allocates, measures and frees length-prefixed strings, and converts text between UTF-8 and
 * UTF-16. Every allocation ends in AllocateBytes, which stores the byte length in the four bytes
 * before the returned pointer. The length functions and SysFreeString step back over those bytes,
 * so they must be given null or a pointer that was allocated this way. The conversions replace
 * malformed input with U+FFFD instead of failing, and meet the allocator in BstrFromUtf8 and
 * Utf8FromBstr.
 */
#include "platform/com/Bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The block: a 32-bit byte length, the text, two NUL bytes (and one more for
// an odd byte count, so that the terminating character stays whole).
BSTR AllocateBytes(const void* data, std::uint32_t bytes)
{
    // The margin of 16 covers prefix and terminator, so total cannot wrap even where size_t has 32
    // bits.
    if (bytes > std::numeric_limits<std::uint32_t>::max() - 16)
        return nullptr;
    // Five bytes of data take 4 + 5 + 3 = 12: the first NUL completes the half character, the
    // other two end the text.
    const std::size_t total = sizeof(std::uint32_t) + bytes + 3;
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    unsigned char* text = block + sizeof(std::uint32_t);
    if (data)
        std::memcpy(text, data, bytes);
    else
        std::memset(text, 0, bytes);
    text[bytes] = text[bytes + 1] = text[bytes + 2] = 0;
    return reinterpret_cast<BSTR>(text);
}

std::uint32_t ByteLength(BSTR bstr)
{
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(bstr) - sizeof bytes, sizeof bytes);
    return bytes;
}

std::size_t Length16(LPCOLESTR text)
{
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Expects a value of at most 0x10FFFF that is no surrogate; Utf8FromUtf16 sees to both. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

BSTR SysAllocString(LPCOLESTR text)
{
    if (!text)
        return nullptr;
    const std::size_t n = Length16(text);
    // Checked in characters, so that n * 2 still fits the 32-bit prefix.
    if (n > std::numeric_limits<UINT>::max() / 2)
        return nullptr;
    return AllocateBytes(text, static_cast<std::uint32_t>(n * 2));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length)
{
    if (length > std::numeric_limits<UINT>::max() / 2)
        return nullptr;
    return AllocateBytes(text, length * 2);
}

BSTR SysAllocStringByteLen(LPCSTR data, UINT bytes) { return AllocateBytes(data, bytes); }

BOOL SysReAllocString(BSTR* bstr, LPCOLESTR text)
{
    if (!bstr)
        return FALSE;
    // A null text gives an empty string here, not a null one. The copy is made before the old
    // string is freed, so text may point into *bstr, and a failure leaves *bstr as it was.
    BSTR copy = text ? SysAllocString(text) : SysAllocStringLen(nullptr, 0);
    if (!copy)
        return FALSE;
    SysFreeString(*bstr);
    *bstr = copy;
    return TRUE;
}

BOOL SysReAllocStringLen(BSTR* bstr, LPCOLESTR text, UINT length)
{
    if (!bstr)
        return FALSE;
    BSTR copy = SysAllocStringLen(text, length);
    if (!copy)
        return FALSE;
    // Freed only after the copy exists, since text may lie inside the old string.
    SysFreeString(*bstr);
    *bstr = copy;
    return TRUE;
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(reinterpret_cast<unsigned char*>(bstr) - sizeof(std::uint32_t));
}

// An odd byte count rounds down: 5 bytes are 2 characters.
UINT SysStringLen(BSTR bstr) { return bstr ? ByteLength(bstr) / 2 : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? ByteLength(bstr) : 0; }

namespace hd::com {

std::u16string Utf16FromUtf8(std::string_view s)
{
    std::u16string out;
    // No UTF-8 sequence yields more UTF-16 units than it has bytes, so this is enough for the
    // whole result.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // False when the sequence runs past the end; the loop is then skipped, so s[i + k] stays
        // in range.
        bool ok = i + static_cast<std::size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed.
        static const char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        // The bytes C0 80, for example, decode to 0 with one extra byte, which is under the
        // minimum of 0x80.
        if (!ok || c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            // Only the lead byte is skipped, and the bytes after it are decoded afresh: E2
            // followed by 'A' gives U+FFFD and keeps the 'A', and a final E2 82 gives two U+FFFD.
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += 1 + extra;
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

BSTR BstrFromUtf8(std::string_view utf8)
{
    const std::u16string text = Utf16FromUtf8(utf8);
    // Has to come before the cast, which would cut a longer size down to a wrong length.
    if (text.size() > std::numeric_limits<UINT>::max() / 2)
        return nullptr;
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

std::string Utf8FromBstr(BSTR bstr)
{
    if (!bstr)
        return {};
    return Utf8FromUtf16(std::u16string_view(bstr, SysStringLen(bstr)));
}

} // namespace hd::com

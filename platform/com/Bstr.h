#pragma once
// BSTR: UTF-16 text after a 32-bit byte length, NUL-ended; the pointer points
// at the text. Text may hold embedded NULs: its length is the prefix, not the
// first NUL. A null BSTR is the empty text.
#include "platform/win32/WinTypes.h"

#include <string>
#include <string_view>

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// A copy of a NUL-ended text; null for a null text or when memory is short.
BSTR SysAllocString(LPCOLESTR text);
// `length` characters of text (zero-filled when text is null).
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// `bytes` bytes of data (zero-filled when data is null); the length prefix
// is the byte count, which may be odd.
BSTR SysAllocStringByteLen(LPCSTR data, UINT bytes);
// Replaces *bstr with a copy of text; FALSE when memory is short.
BOOL SysReAllocString(BSTR* bstr, LPCOLESTR text);
BOOL SysReAllocStringLen(BSTR* bstr, LPCOLESTR text, UINT length);
void SysFreeString(BSTR bstr);
// Characters, and bytes, of the text (0 for null).
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace hd::com {

// UTF-8 to a new BSTR (malformed sequences become U+FFFD); null when memory is short.
BSTR BstrFromUtf8(std::string_view utf8);
// The BSTR's whole text (embedded NULs kept) as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromBstr(BSTR bstr);
std::u16string Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::u16string_view utf16);

} // namespace hd::com

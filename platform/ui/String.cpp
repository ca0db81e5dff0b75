/*
 * Text operations of CString, worked on the std::string in m_text. Lengths and positions are byte
 * counts held in int; the cutting methods clamp them into the text, while the searches answer -1
 * for a start outside it or for no match. Cutting returns new strings, whereas trimming, case
 * changes, formatting and loading replace m_text itself.
 */
#include "platform/ui/Afx.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

int CString::Compare(const char* other) const { return std::strcmp(m_text.c_str(), other ? other : ""); }

int CString::CompareNoCase(const char* other) const { return ::strcasecmp(m_text.c_str(), other ? other : ""); }

CString CString::Left(int count) const
{
    count = std::clamp(count, 0, GetLength());
    return CString(m_text.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Right(int count) const
{
    count = std::clamp(count, 0, GetLength());
    return CString(m_text.substr(m_text.size() - static_cast<std::size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const
{
    // first is clamped before count because the room left depends on it: on "abcde", Mid(3, 10)
    // keeps first at 3, cuts count to 5 - 3 = 2 and gives "de".
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

int CString::Find(char c, int start) const
{
    if (start < 0 || start > GetLength())
        return -1;
    const auto at = m_text.find(c, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* text, int start) const
{
    // A start equal to the length is allowed: an empty text is found there, other texts are not.
    if (!text || start < 0 || start > GetLength())
        return -1;
    const auto at = m_text.find(text, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const
{
    const auto at = m_text.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

void CString::TrimLeft()
{
    std::size_t i = 0;
    // The cast matters: isspace is undefined for the negative values a plain char can hold.
    while (i < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[i])))
        ++i;
    m_text.erase(0, i);
}

void CString::TrimRight()
{
    while (!m_text.empty() && std::isspace(static_cast<unsigned char>(m_text.back())))
        m_text.pop_back();
}

void CString::MakeUpper()
{
    for (char& c : m_text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void CString::MakeLower()
{
    for (char& c : m_text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args)
{
    va_list copy;
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the real pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        m_text.clear();
        return;
    }
    // One byte extra for the closing null, cut off again below: "%d" with 42 measures 2, writes
    // into 3 and keeps 2. m_text is replaced last, so an argument may point into this string's own
    // text.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    m_text = std::move(text);
}

BOOL CString::LoadString(UINT id)
{
    std::string buffer(8192, '\0');
    const int n = LoadStringA(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(std::max(n, 0)));
    m_text = std::move(buffer);
    return n > 0;
}

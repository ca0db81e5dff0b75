/*
 * Keeps text in a std::string behind an interface built around C strings, and gives the plain
 * POINT, SIZE and RECT structures constructors and arithmetic. The inline text operations treat a
 * null pointer as empty text, so callers need no check of their own. The geometry classes add no
 * data to their bases, and a rectangle's right and bottom edges lie just outside it.
 */
#pragma once
// The framework's text and geometry classes.
#include "platform/ui/WinUser.h"

#include <cstdarg>
#include <string>

// ---------------------------------------------------------------- strings

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    // Copies exactly length bytes without stopping at a null byte, so text must hold that many. A
    // zero or negative length gives an empty string.
    CString(const char* text, int length) : m_text(text ? std::string(text, length > 0 ? length : 0) : "") {}
    CString(const std::string& text) : m_text(text) {}
    CString(char c, int count) : m_text(count > 0 ? count : 0, c) {}

    // The pointer belongs to m_text: it is good only until the string changes or is destroyed, so
    // don't keep one taken from a temporary.
    operator LPCSTR() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    BOOL IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    // at() throws std::out_of_range for a bad index; a negative one becomes a huge size_t in the
    // cast and throws too.
    char GetAt(int i) const { return m_text.at(static_cast<std::size_t>(i)); }
    void SetAt(int i, char c) { m_text.at(static_cast<std::size_t>(i)) = c; }

    CString& operator=(const char* text)
    {
        m_text = text ? text : "";
        return *this;
    }
    CString& operator+=(const CString& s)
    {
        m_text += s.m_text;
        return *this;
    }
    CString& operator+=(const char* s)
    {
        m_text += s ? s : "";
        return *this;
    }
    CString& operator+=(char c)
    {
        m_text += c;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_text + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_text); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_text + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_text < b.m_text; }

    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    int Find(char c, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    int ReverseFind(char c) const;
    void TrimLeft();
    void TrimRight();
    void MakeUpper();
    void MakeLower();
    // The implicit this counts as argument 1, so the format is 2 and the checked values start at
    // 3.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    // Loads a string of the current resource module; FALSE (and empty) when missing.
    BOOL LoadString(UINT id);

private:
    std::string m_text;
};

// ---------------------------------------------------------------- geometry

class CPoint : public POINT {
public:
    CPoint() = default;
    CPoint(int x_, int y_) { x = x_, y = y_; }
    CPoint(POINT p) : POINT(p) {}
};

class CSize : public SIZE {
public:
    CSize() = default;
    CSize(int cx_, int cy_) { cx = cx_, cy = cy_; }
};

class CRect : public RECT {
public:
    CRect() = default;
    CRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CPoint TopLeft() const { return CPoint(left, top); }
    // Integer division drops the half: edges 0 and 5 give 2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Half-open test: with edges 0 and 10, 9 is inside and 10 is not, so rectangles sharing an
    // edge never both claim a point.
    BOOL PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
    void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
    // Moves both opposite edges, so the width shrinks by twice dx: 0 to 100 with dx 10 becomes 10
    // to 90. Negative values enlarge.
    void DeflateRect(int dx, int dy) { left += dx, right -= dx, top += dy, bottom -= dy; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

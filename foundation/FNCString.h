#pragma once
// FNCString: the library's text type. A string is one pointer to the text of a
// shared, reference-counted representation; the text is copied only when a
// holder is about to change a shared one (copy on write). The text is always
// NUL-terminated at the length and may hold NULs before it.
//
// FNCSubString is a light view of a stretch of one string, through which the
// stretch can be read, compared, replaced or case-converted.
#include "foundation/FNDefs.h"
#include "foundation/FNLibraryMutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>

class FNCSubString;
class LocaleSnapshot;

// The header of a string representation; capacity + 1 bytes of text follow it
// in the same allocation. `refs` holds the number of holders minus one; it
// is changed only under the library lock, so copies may be made and dropped
// on any thread, and read without it only to learn whether a string is the
// sole holder. The shared empty representation lives for the whole process:
// its holders are not counted (its count stays 0), so empty strings are made,
// copied, moved and dropped without the lock.
struct FNStringRep {
    std::uint32_t refs;
    std::uint32_t capacity;
    std::uint32_t length;
    // What the block underneath can hold (at least the capacity): a growing
    // string takes a larger capacity within it without moving.
    std::uint32_t room;

    char* Text() { return reinterpret_cast<char*>(this + 1); }
    std::uint32_t Holders() const
    {
        return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(refs)).load(std::memory_order_acquire);
    }
};

namespace fn_detail {
// The shared empty representation: zero-filled static storage, never freed.
struct NullRepStorage {
    FNStringRep rep;
    char text[4];
};
extern constinit NullRepStorage nullRep;
static_assert(offsetof(NullRepStorage, text) == sizeof(FNStringRep), "the text follows its header");

inline bool IsNullRep(const FNStringRep* rep) { return rep == &nullRep.rep; }

inline std::atomic_ref<std::uint32_t> Refs(FNStringRep* rep)
{
    return std::atomic_ref<std::uint32_t>(rep->refs);
}

// One more holder of a counted representation; the caller holds the library
// lock.
inline void AddRefLocked(FNStringRep* rep)
{
    auto r = Refs(rep);
    r.store(r.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Frees a representation whose last holder has gone (never the shared
// empty one).
void FreeRep(FNStringRep* rep);

// One holder less of a counted representation; true when it was the last.
// The caller holds the lock.
inline bool DropRefLocked(FNStringRep* rep)
{
    auto r = Refs(rep);
    const std::uint32_t was = r.load(std::memory_order_relaxed);
    r.store(was - 1, std::memory_order_release);
    return was == 0;
}

// One holder less, the lock taken only when other holders may exist: a count
// of 0 means this is the only holder (or the representation is the empty
// one, whose holders are not counted), so nobody else can be changing it.
inline void DropRef(FNStringRep* rep)
{
    bool last = rep->Holders() == 0;
    if (!last) {
        FNLibraryLock lock;
        last = DropRefLocked(rep);
    }
    if (last)
        FreeRep(rep);
}

// The string tunables (see FNCString::InitialCapacity and friends).
inline std::atomic<FNSize> stringInitialCapacity{15};
inline std::atomic<FNSize> stringResizeIncrement{16};
inline std::atomic<FNSize> stringMaxWaste{15};
} // namespace fn_detail

// Asks a constructor for an empty string with room for n characters.
struct FNCapacity {
    explicit FNCapacity(FNSize n) : n(n) {}
    FNSize n;
};

class FNCString {
public:
    enum CaseCompare { Exact = 0, IgnoreCase = 1 };
    enum StripType { Leading = 1, Trailing = 2, Both = 3 };

    FNCString() : data_(fn_detail::nullRep.text) {}
    FNCString(const char* s);  // NOLINT: implicit, as texts are passed everywhere
    FNCString(const char* s, std::size_t n);
    explicit FNCString(char c);
    FNCString(char c, std::size_t n);
    explicit FNCString(FNCapacity cap);
    FNCString(const FNCSubString& sub);
    FNCString(const FNCString& other) : data_(other.data_)
    {
        if (!fn_detail::IsNullRep(Rep())) {
            FNLibraryLock lock;
            fn_detail::AddRefLocked(Rep());
        }
    }
    FNCString(FNCString&& other) noexcept;
    ~FNCString() { fn_detail::DropRef(Rep()); }

    FNCString& operator=(const FNCString& other);
    FNCString& operator=(FNCString&& other) noexcept;
    FNCString& operator=(const char* s);

    // A new string with a private representation holding the same text.
    FNCString DeepCopy() const;

    // Access.
    const char* Data() const { return data_; }
    FNSize Length() const { return Rep()->length; }
    FNSize Capacity() const { return Rep()->capacity; }
    bool IsNull() const { return Length() == 0; }
    // Moves the text into a private representation of capacity n when n is
    // above the length and differs from the capacity; returns the capacity.
    FNSize Capacity(std::size_t n);

    // Checked element access ("[INDEXERR]", "[NPOSINDEX]"); the writing form
    // makes the representation private first.
    char& operator[](std::size_t i);
    char operator[](std::size_t i) const;
    char& operator()(std::size_t i);        // unchecked, makes private
    char operator()(std::size_t i) const { return data_[i]; }

    // Editing. ReplaceChars(pos, n, s, len) replaces up to n characters at pos
    // with len characters of s (s null deletes); pos past the length raises
    // the bounds error.
    FNCString& ReplaceChars(std::size_t pos, std::size_t n, const char* s, std::size_t len);
    FNCString& Append(const char* s) { return Append(s, s ? std::strlen(s) : 0); }
    FNCString& Append(const char* s, std::size_t n);
    FNCString& Append(const FNCString& s) { return Append(s.data_, s.Length()); }
    FNCString& AppendCString(const char* s) { return Append(s); }
    FNCString& AppendString(const FNCString& s) { return Append(s); }
    FNCString& AppendChars(char c, std::size_t n);
    FNCString& Prepend(const char* s);
    FNCString& Prepend(const char* s, std::size_t n);
    FNCString& Prepend(const FNCString& s);
    FNCString& PrependChars(char c, std::size_t n);
    FNCString& Insert(std::size_t pos, const char* s);
    FNCString& Insert(std::size_t pos, const char* s, std::size_t n);
    FNCString& Insert(std::size_t pos, const FNCString& s);
    FNCString& Remove(std::size_t pos, std::size_t n);
    FNCString& RemoveFrom(std::size_t pos);
    FNCString& Replace(std::size_t pos, std::size_t n, const char* s);
    FNCString& Replace(std::size_t pos, std::size_t n, const char* s, std::size_t len);
    FNCString& Replace(std::size_t pos, std::size_t n, const FNCString& s);
    FNCString& operator+=(const char* s) { return Append(s); }
    FNCString& operator+=(const FNCString& s) { return Append(s); }
    FNCString& operator+=(char c) { return AppendChars(c, 1); }
    // Blanks appended up to n, or the text cut at n.
    void Resize(std::size_t n);
    void ToLower();
    void ToUpper();
    // Empties the string for reuse with room for at least n characters.
    void Clobber(std::size_t n);

    // Searching; every result is a position or FN_NPOS.
    FNSize FirstIndexOf(char c) const;                  // up to the first NUL
    FNSize FirstIndexOfInLength(char c) const;          // over the whole length
    FNSize FirstIndexOfAny(const char* set) const;      // up to the first NUL
    FNSize FirstIndexOfAny(const char* set, std::size_t n) const;  // whole length
    FNSize LastIndexOf(char c) const;                   // up to the first NUL
    FNSize LastIndexOfInLength(char c) const;           // over the whole length
    // The first occurrence of the m characters of pattern at or after start.
    FNSize IndexOf(const char* pattern, std::size_t m, std::size_t start, CaseCompare cmp) const
    {
        return cmp == Exact ? IndexOfExact(pattern, m, start) : IndexOfIgnoreCase(pattern, m, start);
    }
    FNSize IndexOf(const char* pattern, std::size_t start = 0, CaseCompare cmp = Exact) const;
    FNSize IndexOf(const FNCString& pattern, std::size_t start = 0, CaseCompare cmp = Exact) const;
    bool Contains(const char* pattern, CaseCompare cmp = Exact) const;

    // Substrings. A stretch that does not fit the string raises "[SUBSTRING]".
    FNCSubString MakeSubString(std::size_t start, std::size_t extent);
    const FNCSubString MakeSubString(std::size_t start, std::size_t extent) const;
    // The first occurrence of pattern at or after start, or the null substring.
    FNCSubString SubString(const char* pattern, std::size_t start = 0, CaseCompare cmp = Exact);
    const FNCSubString SubString(const char* pattern, std::size_t start = 0,
                                 CaseCompare cmp = Exact) const;
    // What is left when c is removed from the front and/or back.
    FNCSubString Strip(StripType s = Trailing, char c = ' ');
    const FNCSubString Strip(StripType s = Trailing, char c = ' ') const;

    // Comparison: negative, 0 or positive.
    int CompareTo(const char* s, CaseCompare cmp = Exact) const;
    int CompareTo(const FNCString& s, CaseCompare cmp = Exact) const;
    unsigned Hash(CaseCompare cmp = Exact) const;
    static unsigned Hash(const FNCString& s);
    bool IsAscii() const;
    int Collate(const char* s) const;
    FNCString CollationKey() const;
    // Characters of a multibyte text, or FN_NPOS for an invalid one.
    FNSize MbLength() const;

    // Stream input. Each empties the string first; none stores a delimiter.
    std::istream& ReadFile(std::istream& is);
    std::istream& ReadLine(std::istream& is, bool skipWhite = true);
    std::istream& ReadString(std::istream& is);
    std::istream& ReadToDelim(std::istream& is, char delim = '\n');
    std::istream& ReadToken(std::istream& is);
    // The locale of any stream: the process-wide default locale.
    static const LocaleSnapshot& StreamLocale(const std::ios_base& stream);

    // Tunables; each setter returns the old value.
    static FNSize InitialCapacity() { return fn_detail::stringInitialCapacity.load(std::memory_order_relaxed); }
    static FNSize ResizeIncrement() { return fn_detail::stringResizeIncrement.load(std::memory_order_relaxed); }
    static FNSize MaxWaste() { return fn_detail::stringMaxWaste.load(std::memory_order_relaxed); }
    static FNSize InitialCapacity(FNSize n);
    static FNSize ResizeIncrement(FNSize n);
    static FNSize MaxWaste(FNSize n);
    // The capacity the string gives a text of n characters.
    static FNSize AdjustCapacity(std::size_t n);
    // The same for n up to FN_MAX_LENGTH, without the overflow check.
    static std::uint64_t AdjustedCapacity(std::uint64_t n)
    {
        const std::uint64_t init = InitialCapacity();
        const std::uint64_t inc = ResizeIncrement();
        if (n <= init)
            return init;
        const std::uint64_t over = n - init + inc - 1;
        return ((inc & (inc - 1)) == 0 ? over & ~(inc - 1) : over / inc * inc) + init;
    }

    friend FNCString operator+(const FNCString& a, const char* b);
    friend FNCString operator+(const char* a, const FNCString& b);
    friend FNCString operator+(const FNCString& a, const FNCString& b);

    // For tests: whether two strings share one representation, and whether
    // this one shares the process-wide empty one.
    bool SharesWith(const FNCString& other) const { return data_ == other.data_; }
    bool IsSharedNull() const { return fn_detail::IsNullRep(Rep()); }

private:
    FNCString(const char* a, std::size_t na, const char* b, std::size_t nb);
    // Append for a string that shares the empty representation.
    FNCString& AppendToEmpty(const char* s, std::size_t n);
    FNSize IndexOfExact(const char* pattern, std::size_t m, std::size_t start) const;
    FNSize IndexOfIgnoreCase(const char* pattern, std::size_t m, std::size_t start) const;
    explicit FNCString(FNStringRep* rep) : data_(rep->Text()) {}

    FNStringRep* Rep() const { return reinterpret_cast<FNStringRep*>(data_) - 1; }
    bool IsPrivate() const;
    void MakePrivate();
    void Reallocate(std::size_t capacity);
    void AssureCapacity(std::size_t n);
    void TrimWaste();
    void Take(FNStringRep* rep);

    char* data_;

    friend class FNCSubString;
};

inline FNCString& FNCString::operator=(const FNCString& other)
{
    if (data_ != other.data_) {
        FNStringRep* old = Rep();
        FNStringRep* now = other.Rep();
        if (fn_detail::IsNullRep(now)) {
            data_ = other.data_;
            fn_detail::DropRef(old);
            return *this;
        }
        bool last = false;
        {
            // Both counts change under one hold of the lock.
            FNLibraryLock lock;
            fn_detail::AddRefLocked(now);
            if (!fn_detail::IsNullRep(old))
                last = fn_detail::DropRefLocked(old);
        }
        data_ = other.data_;
        if (last)
            fn_detail::FreeRep(old);
    }
    return *this;
}

// Appending to a private string with room to spare is done here, inline; the
// rest goes through ReplaceChars.
inline FNCString& FNCString::Append(const char* s, std::size_t n)
{
    // The text is written through a copy of the pointer: a store through
    // data_ itself could change data_ as far as the compiler knows.
    char* const text = data_;
    FNStringRep* const r = Rep();
    const FNSize len = r->length;
    const std::size_t newLength = std::size_t(len) + n;
    // One unsigned comparison tells a source inside the text (copied by
    // ReplaceChars before the text can move) from one outside it.
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(s) - reinterpret_cast<std::uintptr_t>(text);
    if (s && n && offset >= len && r->Holders() == 0) {
        if (newLength > r->capacity) {
            // The next capacity step, when the block has room for it.
            if (fn_detail::IsNullRep(r)) // the shared empty string has no room at all
                return AppendToEmpty(s, n);
            const std::uint64_t cap = AdjustedCapacity(newLength);
            if (cap > r->room)
                return ReplaceChars(len, 0, s, n);
            r->capacity = FNSize(cap);
        }
        std::memcpy(text + len, s, n);
        r->length = FNSize(newLength);
        text[newLength] = '\0';
        return *this;
    }
    return ReplaceChars(len, 0, s, n);
}

inline FNSize FNCString::IndexOfExact(const char* pattern, std::size_t m, std::size_t start) const
{
    const std::size_t length = Length();
    if (!pattern)
        m = 0;
    if (start > length || m > length - start)
        return FN_NPOS;
    if (m == 0)
        return FNSize(start);
    const char first = pattern[0];
    const char* p = data_ + start;
    const char* const last = data_ + (length - m);
    while (p <= last) {
        p = static_cast<const char*>(std::memchr(p, first, std::size_t(last - p) + 1));
        if (!p)
            return FN_NPOS;
        if (std::memcmp(p + 1, pattern + 1, m - 1) == 0)
            return FNSize(p - data_);
        ++p;
    }
    return FN_NPOS;
}

// Cutting a private string short is done here, inline, as long as the body
// stays: without too much spare room left, or with the capacity brought down
// to the adjusted capacity of what is left within the same body (as
// ReplaceChars would); the rest goes through ReplaceChars.
inline FNCString& FNCString::RemoveFrom(std::size_t pos)
{
    char* const text = data_;
    FNStringRep* const r = Rep();
    if (pos < r->length && r->Holders() == 0) {
        if (r->capacity - pos > fn_detail::stringMaxWaste.load(std::memory_order_relaxed)) {
            const std::uint64_t cap = AdjustedCapacity(pos);
            const std::uint64_t block = sizeof(FNStringRep) + cap + 1;
            const std::uint64_t body = sizeof(FNStringRep) + std::uint64_t(r->room) + 1;
            if (cap > r->capacity || (body > 2 * block && body > block + 256))
                return ReplaceChars(pos, FN_NPOS, nullptr, 0);
            r->capacity = FNSize(cap);
        }
        r->length = FNSize(pos);
        text[pos] = '\0';
        return *this;
    }
    return ReplaceChars(pos, FN_NPOS, nullptr, 0);
}

FNCString ToLower(const FNCString& s);
FNCString ToUpper(const FNCString& s);

bool operator==(const FNCString& a, const char* b);
bool operator==(const FNCString& a, const FNCString& b);
inline bool operator==(const char* a, const FNCString& b) { return b == a; }
inline bool operator!=(const FNCString& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const FNCString& b) { return !(b == a); }
inline bool operator!=(const FNCString& a, const FNCString& b) { return !(a == b); }
inline bool operator<(const FNCString& a, const FNCString& b) { return a.CompareTo(b) < 0; }

std::ostream& operator<<(std::ostream& os, const FNCString& s);
std::istream& operator>>(std::istream& is, FNCString& s);

class FNCSubString {
public:
    // A stretch of s; start FN_NPOS makes the null substring. A stretch that
    // does not fit raises "[SUBSTRING]".
    FNCSubString(FNCString& s, std::size_t start, std::size_t extent);

    // The characters viewed: the stretch, less any part of it that its string
    // no longer has (the string may have been cut short since).
    FNSize Length() const
    {
        const FNSize have = str_->Length();
        return IsNull() || start_ >= have ? 0 : (extent_ < have - start_ ? extent_ : have - start_);
    }
    FNSize Start() const { return start_; }
    bool IsNull() const { return start_ == FN_NPOS; }
    // The first character viewed (not NUL-terminated at the extent).
    const char* Data() const;

    char& operator[](std::size_t i);        // checked against the extent
    char operator[](std::size_t i) const;
    char& operator()(std::size_t i);        // unchecked

    // Replaces the viewed stretch; a null substring ignores the assignment.
    FNCSubString& operator=(const FNCString& s);
    FNCSubString& operator=(const FNCSubString& s);
    FNCSubString& operator=(const char* s);

    void ToLower();
    void ToUpper();

    bool operator==(const char* s) const;
    bool operator==(const FNCString& s) const;
    bool operator==(const FNCSubString& s) const;

private:
    void Assign(const char* s, std::size_t n);

    FNCString* str_;
    FNSize start_;
    FNSize extent_;
};

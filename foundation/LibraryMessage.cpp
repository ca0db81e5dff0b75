/*
 * Holds the library's message table and turns its entries into finished texts. An accessor in
 * FNLibMsg or FNCoreMsg picks an entry; Format or FormatLibraryMessage passes it with the variable
 * arguments to VFormat, which uses the entry's text as a printf format. The result is a
 * LibraryMessageText, which owns a heap copy of its characters and can therefore outlive the
 * formatting buffer.
 */
#include "foundation/LibraryMessage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kLib = "fnlib7.0";
constexpr const char* kCore = "fncore7.0";

// The accessors below address entries by position, so inserting, removing or reordering a row
// shifts the messages they return. The kLib rows fill positions 0 to 22 and the kCore rows 23 to
// 33, with codes rising by one inside each group. Callers may keep pointers to entries, as the
// array lasts for the whole process.
constexpr LibraryMessage kTable[] = {
    {kLib, 0x2000, "[ALLOCOUT] %s destructor called with allocation outstanding"},
    {kLib, 0x2001, "[BADRE] Attempt to use invalid regular expression"},
    {kLib, 0x2002, "[CRABS] FNFactory: attempting to create abstract class with ID %hu (0x%hx)"},
    {kLib, 0x2003, "[FLIST] Free list size error: expected %ld, got %ld"},
    {kLib, 0x2004, "[ID] Unexpected class ID %hu; should be %hu"},
    {kLib, 0x2005, "[INDEX] Index (%u) out of range [0->%u]"},
    {kLib, 0x2006, "[LOCK] Locked object deleted"},
    {kLib, 0x2007, "[LONGINDEX] Long index (%lu) out of range [0->%lu]"},
    {kLib, 0x2008, "[MAGIC] Bad magic number: %ld (should be %ld)"},
    {kLib, 0x2009, "[NEVECL] Unequal vector lengths: %u versus %u"},
    {kLib, 0x200A, "[NOCREATE] FNFactory: no create function for class with ID %hu (0x%hx)"},
    {kLib, 0x200B, "[NOTALLOW] Function not allowed for derived class"},
    {kLib, 0x200C, "[READERR] Read error"},
    {kLib, 0x200D, "[REF] Bad persistence reference"},
    {kLib, 0x200E, "[SEEKERR] Seek error"},
    {kLib, 0x200F, "[STREAM] Bad input stream"},
    {kLib, 0x2010, "[SUBSTRING] Illegal substring (%d, %u) from %u element FNCString"},
    {kLib, 0x2011, "[UNLOCK] Improper use of locked object"},
    {kLib, 0x2012, "[WRITEERR] Write error"},
    {kLib, 0x2013, "[INDEXERR] Illegal Index (%u) for collection or string with %u elements"},
    {kLib, 0x2014, "[NPOSINDEX] The value FN_NPOS cannot be used as an index."},
    {kLib, 0x2015, "[NOPERSIST] Persistence not implemented for type %s."},
    {kLib, 0x2016, "[CRABSS] FNFactory: attempting to create abstract class with StringID %s."},
    {kCore, 0x1000, "[EOF] EOF on input"},
    {kCore, 0x1001, "[GENERIC] Generic error number %d; %s"},
    {kCore, 0x1002, "[INVADDR] Invalid address: %lx"},
    {kCore, 0x1003, "[LOCK] Unable to lock memory"},
    {kCore, 0x1004, "[NOINIT] Memory allocated without being initialized"},
    {kCore, 0x1005, "[NOMEM] No memory"},
    {kCore, 0x1006, "[OPERR] Could not open file %s"},
    {kCore, 0x1007, "[OUTALLOC] Memory released with allocations still outstanding"},
    {kCore, 0x1008, "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)"},
    {kCore, 0x1009, "[STREAM] Bad input stream"},
    {kCore, 0x100A, "[SYNSTREAM] Syntax error in input stream: expected %s, got %s"},
};

// Needs a non-null string; the public constructor replaces null with "" before calling. The caller
// owns the array and frees it with delete[].
char* CopyText(const char* s)
{
    const size_t n = std::strlen(s);
    char* p = new char[n + 1];
    std::memcpy(p, s, n + 1);
    return p;
}

// Shared by both variadic functions, since a va_list can be passed on but "..." cannot. The
// arguments must match the entry's conversions in number, order and type, which nothing checks
// here. Ovflow, for example, takes an int length, a string and an unsigned: 3, "abcdef" and 10u
// give "[OVFLOW] Overflow error -> "abc" <- (10 max characters)".
LibraryMessageText VFormat(const LibraryMessage* msg, va_list ap)
{
    char buf[LibraryMessageText::kBufferSize];
    // The text is cut at the buffer's end rather than written past it.
    const int n = std::vsnprintf(buf, sizeof buf, msg->Text(), ap);
    // A negative result means the formatting failed and the buffer's content cannot be relied on,
    // so the text becomes empty. A result of the buffer size or more only means the text was cut,
    // and the cut text is kept.
    if (n < 0)
        buf[0] = '\0';
    return LibraryMessageText(buf);
}

} // namespace

namespace FNLibMsg {
const LibraryMessage* AllocOut() { return &kTable[0]; }
const LibraryMessage* BadRe() { return &kTable[1]; }
// The class ID must be passed twice, once for the decimal and once for the hexadecimal conversion:
// 300 and 300 print as "ID 300 (0x12c)".
const LibraryMessage* CrAbs() { return &kTable[2]; }
const LibraryMessage* FList() { return &kTable[3]; }
const LibraryMessage* Id() { return &kTable[4]; }
const LibraryMessage* Index() { return &kTable[5]; }
const LibraryMessage* Lock() { return &kTable[6]; }
const LibraryMessage* LongIndex() { return &kTable[7]; }
const LibraryMessage* Magic() { return &kTable[8]; }
const LibraryMessage* NeVecL() { return &kTable[9]; }
const LibraryMessage* NoCreate() { return &kTable[10]; }
const LibraryMessage* NotAllow() { return &kTable[11]; }
const LibraryMessage* ReadErr() { return &kTable[12]; }
const LibraryMessage* Ref() { return &kTable[13]; }
const LibraryMessage* SeekErr() { return &kTable[14]; }
const LibraryMessage* Stream() { return &kTable[15]; }
const LibraryMessage* SubString() { return &kTable[16]; }
const LibraryMessage* Unlock() { return &kTable[17]; }
const LibraryMessage* WriteErr() { return &kTable[18]; }
const LibraryMessage* IndexErr() { return &kTable[19]; }
const LibraryMessage* NposIndex() { return &kTable[20]; }
const LibraryMessage* NoPersist() { return &kTable[21]; }
const LibraryMessage* CrAbsS() { return &kTable[22]; }
} // namespace FNLibMsg

namespace FNCoreMsg {
// Positions continue after the 23 kLib rows, so a core message sits at 23 plus the low part of its
// code: NoMem, 0x1005, is at 23 + 5 = 28. Lock and Stream exist in both namespaces and name
// different entries.
const LibraryMessage* Eof() { return &kTable[23]; }
const LibraryMessage* Generic() { return &kTable[24]; }
const LibraryMessage* InvAddr() { return &kTable[25]; }
const LibraryMessage* Lock() { return &kTable[26]; }
const LibraryMessage* NoInit() { return &kTable[27]; }
const LibraryMessage* NoMem() { return &kTable[28]; }
const LibraryMessage* OpErr() { return &kTable[29]; }
const LibraryMessage* OutAlloc() { return &kTable[30]; }
const LibraryMessage* Ovflow() { return &kTable[31]; }
const LibraryMessage* Stream() { return &kTable[32]; }
const LibraryMessage* SynStream() { return &kTable[33]; }
} // namespace FNCoreMsg

// The span views the static table itself, so it stays valid and copies no entries.
std::span<const LibraryMessage> LibraryMessageTable()
{
    return kTable;
}

LibraryMessageText::LibraryMessageText(const char* text)
    : text_(CopyText(text ? text : ""))
{
}

LibraryMessageText::LibraryMessageText(const LibraryMessageText& other)
    : text_(CopyText(other.text_))
{
}

LibraryMessageText& LibraryMessageText::operator=(const LibraryMessageText& other)
{
    if (this != &other) {
        // Copied before the old text is deleted, so an allocation that throws leaves the current
        // text in place.
        char* copy = CopyText(other.text_);
        delete[] text_;
        text_ = copy;
    }
    return *this;
}

LibraryMessageText::~LibraryMessageText()
{
    delete[] text_;
}

LibraryMessageText LibraryMessageText::Format(const LibraryMessage* msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    // The result is held in a local because va_end has to run in the function that called
    // va_start, before it returns.
    LibraryMessageText t = VFormat(msg, ap);
    va_end(ap);
    return t;
}

// Gives the same result as LibraryMessageText::Format. It repeats the va_list handling because a
// variadic function cannot forward its "..." to another one.
LibraryMessageText FormatLibraryMessage(const LibraryMessage* msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    LibraryMessageText t = VFormat(msg, ap);
    va_end(ap);
    return t;
}

/*
 * Implements the text ownership of the exception classes, the functions that throw them and the
 * replaceable error handler. An exception either owns a heap copy of its text or borrows a static
 * one, and copies keep the same mode. Index errors are formatted from the message table and then
 * thrown as FNBoundsErr through LibraryThrow.
 */
#include "foundation/FNxmsg.h"

#include "foundation/FNCString.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

const char* CopyText(const char* s)
{
    if (!s)
        s = "";
    const size_t n = std::strlen(s);
    char* p = new char[n + 1];
    std::memcpy(p, s, n + 1);
    return p;
}

std::atomic<LibraryErrorHandler> gHandler{&LibraryDefaultErrorHandler};

} // namespace

FNxmsg::FNxmsg(const char* text)
    : text_(CopyText(text)), owns_(1)
{
}

FNxmsg::FNxmsg(const LibraryMessageText& msg)
    : text_(CopyText(msg.Text())), owns_(1)
{
}

// A borrowed text must outlive this object and every copy made of it, since copies share the
// pointer.
FNxmsg::FNxmsg(const char* text, bool copy)
    : text_(copy ? CopyText(text) : (text ? text : "")), owns_(copy ? 1 : 0)
{
}

FNxmsg::FNxmsg(const FNxmsg& other)
    : text_(other.owns_ ? CopyText(other.text_) : other.text_), owns_(other.owns_)
{
}

FNxmsg& FNxmsg::operator=(const FNxmsg& other)
{
    if (this != &other) {
        // The new copy is made before the old text is freed, so a failed allocation leaves this
        // object intact.
        const char* t = other.owns_ ? CopyText(other.text_) : other.text_;
        if (owns_)
            delete[] text_;
        text_ = t;
        owns_ = other.owns_;
    }
    return *this;
}

FNxmsg::~FNxmsg()
{
    if (owns_)
        delete[] text_;
}

void FNxmsg::Raise() const
{
    throw FNxmsg(*this);
}

// Borrows the table's text, so neither building nor copying the error needs a new text buffer when
// memory has run out.
FNxalloc::FNxalloc(std::uint32_t requestedSize)
    : FNxmsg(FNCoreMsg::NoMem()->Text(), false), size_(requestedSize)
{
}

// The overload is chosen by the argument's static type: an FNBoundsErr passed as an FNxmsg
// reference is thrown as a plain FNxmsg.
void LibraryThrow(const FNxmsg& e) { throw FNxmsg(e); }
void LibraryThrow(const FNxalloc& e) { throw FNxalloc(e); }
void LibraryThrow(const FNExternalErr& e) { throw FNExternalErr(e); }
void LibraryThrow(const FNFileErr& e) { throw FNFileErr(e); }
void LibraryThrow(const FNStreamErr& e) { throw FNStreamErr(e); }
void LibraryThrow(const FNInternalErr& e) { throw FNInternalErr(e); }
void LibraryThrow(const FNBoundsErr& e) { throw FNBoundsErr(e); }
void ThrowFNBoundsErr(const FNBoundsErr& e) { throw FNBoundsErr(e); }

void FNThrowIndexError(std::uint32_t index, std::uint32_t count)
{
    if (index == FN_NPOS)
        LibraryThrow(FNBoundsErr(FormatLibraryMessage(FNLibMsg::NposIndex())));
    // Index 7 with count 3 gives "[INDEXERR] Illegal Index (7) for collection or string with 3
    // elements". The casts match the %u conversions.
    LibraryThrow(FNBoundsErr(FormatLibraryMessage(FNLibMsg::IndexErr(), unsigned(index), unsigned(count))));
}

LibraryErrorHandler SetLibraryErrorHandler(LibraryErrorHandler handler)
{
    // Returns the previous handler in one atomic step, so the caller can restore it later.
    return gHandler.exchange(handler);
}

LibraryErrorHandler GetLibraryErrorHandler()
{
    return gHandler.load();
}

void LibraryDefaultErrorHandler(const FNxmsg& error)
{
    std::cerr << "** " << error.Text() << "\n** Processing terminated.\n";
    std::cerr.flush();
    std::exit(1);
}

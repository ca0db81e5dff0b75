#pragma once
// The exception family of the foundation library. Every misuse or failure of
// the library's strings, containers, buffers and streams is raised as one of
// these, with its text taken from the message table (LibraryMessage.h).
//
//   FNxmsg
//   +-- FNxalloc
//   +-- FNExternalErr
//   |   +-- FNFileErr
//   |   +-- FNStreamErr
//   +-- FNInternalErr
//       +-- FNBoundsErr
#include "foundation/LibraryMessage.h"

#include <cstdint>
#include <cstdio>
#include <ios>

class FNxmsg {
public:
    explicit FNxmsg(const char* text);
    explicit FNxmsg(const LibraryMessageText& msg);
    FNxmsg(const FNxmsg& other);
    FNxmsg& operator=(const FNxmsg& other);
    virtual ~FNxmsg();

    const char* Text() const { return text_; }

    // Throws a copy of this object as an FNxmsg.
    [[noreturn]] void Raise() const;

protected:
    // copy true: keep a private copy of text; false: keep the pointer as is
    // (for static texts that must not be allocated or freed).
    FNxmsg(const char* text, bool copy);

private:
    const char* text_;
    std::int32_t owns_;
};

class FNxalloc : public FNxmsg {
public:
    // Carries the fixed "[NOMEM] No memory" text; allocates nothing.
    explicit FNxalloc(std::uint32_t requestedSize);
    FNxalloc(const FNxalloc&) = default;

    std::uint32_t RequestedSize() const { return size_; }

private:
    std::uint32_t size_;
};

class FNExternalErr : public FNxmsg {
public:
    explicit FNExternalErr(const char* text) : FNxmsg(text) {}
    explicit FNExternalErr(const LibraryMessageText& msg) : FNxmsg(msg) {}
    FNExternalErr(const FNExternalErr&) = default;
};

class FNFileErr : public FNExternalErr {
public:
    FNFileErr(const char* text, std::FILE* file, std::uint32_t errorType)
        : FNExternalErr(text), file_(file), type_(errorType) {}
    FNFileErr(const LibraryMessageText& msg, std::FILE* file, std::uint32_t errorType)
        : FNExternalErr(msg), file_(file), type_(errorType) {}
    FNFileErr(const FNFileErr&) = default;

    std::FILE* File() const { return file_; }
    std::uint32_t ErrorType() const { return type_; }

private:
    std::FILE* file_;
    std::uint32_t type_;
};

class FNStreamErr : public FNExternalErr {
public:
    FNStreamErr(const char* text, std::ios& stream) : FNExternalErr(text), stream_(&stream) {}
    FNStreamErr(const LibraryMessageText& msg, std::ios& stream) : FNExternalErr(msg), stream_(&stream) {}
    FNStreamErr(const FNStreamErr&) = default;

    std::ios& Stream() const { return *stream_; }

private:
    std::ios* stream_;
};

class FNInternalErr : public FNxmsg {
public:
    explicit FNInternalErr(const char* text) : FNxmsg(text) {}
    explicit FNInternalErr(const LibraryMessageText& msg) : FNxmsg(msg) {}
    FNInternalErr(const FNInternalErr&) = default;
};

class FNBoundsErr : public FNInternalErr {
public:
    explicit FNBoundsErr(const char* text) : FNInternalErr(text) {}
    explicit FNBoundsErr(const LibraryMessageText& msg) : FNInternalErr(msg) {}
    FNBoundsErr(const FNBoundsErr&) = default;
};

// The throw functions: each throws a copy of its argument as its own class, so
// it can be caught as that class and as every base up to FNxmsg.
[[noreturn]] void LibraryThrow(const FNxmsg& e);
[[noreturn]] void LibraryThrow(const FNxalloc& e);
[[noreturn]] void LibraryThrow(const FNExternalErr& e);
[[noreturn]] void LibraryThrow(const FNFileErr& e);
[[noreturn]] void LibraryThrow(const FNStreamErr& e);
[[noreturn]] void LibraryThrow(const FNInternalErr& e);
[[noreturn]] void LibraryThrow(const FNBoundsErr& e);
[[noreturn]] void ThrowFNBoundsErr(const FNBoundsErr& e);

// Raises an FNBoundsErr for an index at or past `count` elements:
// "[NPOSINDEX]" for FN_NPOS, "[INDEXERR]" otherwise.
[[noreturn]] void FNThrowIndexError(std::uint32_t index, std::uint32_t count);

// The process-wide error handler, for callers that report an error without
// throwing. The library's own raise path never calls it.
using LibraryErrorHandler = void (*)(const FNxmsg&);
LibraryErrorHandler SetLibraryErrorHandler(LibraryErrorHandler handler);
LibraryErrorHandler GetLibraryErrorHandler();

// Writes "** <text>\n** Processing terminated.\n" to standard error and ends
// the process with exit status 1.
[[noreturn]] void LibraryDefaultErrorHandler(const FNxmsg& error);

/*
 * Wraps one stdio stream that the object owns: Open acquires it, and Close, which the destructor
 * also runs, gives it back. Reads, writes and seeks share the stream's single position and return
 * false when no file is open. A stream opened for both directions needs a seek or Flush between
 * writing and reading, and a seek between reading and writing.
 */
#include "foundation/FNFile.h"

#include <sys/stat.h>

FNFile::FNFile(const char* name, const char* mode)
{
    Open(name, mode);
}

FNFile::~FNFile()
{
    Close();
}

bool FNFile::Open(const char* name, const char* mode)
{
    // Closing comes before the name check, so a failed Open also leaves the object without a file.
    Close();
    if (!name || !*name)
        return false;
    if (mode) {
        file_ = std::fopen(name, mode);
    } else {
        file_ = std::fopen(name, "rb+");
        // "wb+" empties a file that is already there, so it is tried only when Exists finds none;
        // a read-only file fails to open instead.
        if (!file_ && !Exists(name))
            file_ = std::fopen(name, "wb+");
    }
    if (file_)
        name_ = name;
    return file_ != nullptr;
}

bool FNFile::Close()
{
    if (!file_)
        return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    name_ = "";
    return ok;
}

bool FNFile::Exists(const char* name)
{
    struct stat st;
    return name && ::stat(name, &st) == 0;
}

bool FNFile::Read(void* p, std::size_t n)
{
    return file_ && (n == 0 || std::fread(p, 1, n, file_) == n);
}

bool FNFile::Write(const void* p, std::size_t n)
{
    return file_ && (n == 0 || std::fwrite(p, 1, n, file_) == n);
}

bool FNFile::WriteWord(std::uint32_t word)
{
    // 0x11223344 is stored as 44 33 22 11.
    const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    return Write(bytes, sizeof bytes);
}

bool FNFile::ReadWord(std::uint32_t& word)
{
    unsigned char bytes[4];
    if (!Read(bytes, sizeof bytes))
        return false;
    // Each byte is widened first: shifting a promoted int of 0x80 or more by 24 would not fit a
    // signed int.
    word = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
    return true;
}

bool FNFile::ReadRest(FNCString& text)
{
    if (!file_)
        return false;
    // Collected apart, so a read error leaves the caller's text as it was.
    FNCString got;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
        got.Append(buf, n);
    if (std::ferror(file_))
        return false;
    text = got;
    return true;
}

bool FNFile::Flush()
{
    return file_ && std::fflush(file_) == 0;
}

bool FNFile::SeekTo(long offset)
{
    return file_ && offset >= 0 && std::fseek(file_, offset, SEEK_SET) == 0;
}

bool FNFile::SeekToEnd()
{
    return file_ && std::fseek(file_, 0, SEEK_END) == 0;
}

long FNFile::CurOffset() const
{
    return file_ ? std::ftell(file_) : -1;
}

bool FNFile::IsEmpty() const
{
    if (!file_)
        return true;
    struct stat st;
    if (::fstat(fileno(file_), &st) != 0)
        return true;
    // What is still buffered counts too.
    return st.st_size == 0 && std::ftell(file_) <= 0;
}

bool FNFile::Eof() const
{
    return !file_ || std::feof(file_);
}

bool FNFile::Error() const
{
    return !file_ || std::ferror(file_);
}

void FNFile::ClearErr()
{
    if (file_)
        std::clearerr(file_);
}

#pragma once
// FNFile: a binary file over the runtime library's stdio stream. Opening
// never throws: test IsValid(). The file is closed by the destructor.
#include "foundation/FNCString.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

class FNFile {
public:
    FNFile() = default;
    // mode as fopen's; without one the file is opened for reading and
    // writing ("rb+"), and created ("wb+") when it does not exist.
    explicit FNFile(const char* name, const char* mode = nullptr);
    ~FNFile();
    FNFile(const FNFile&) = delete;
    FNFile& operator=(const FNFile&) = delete;

    bool Open(const char* name, const char* mode = nullptr);
    bool Close();

    bool IsValid() const { return file_ != nullptr; }
    const FNCString& GetName() const { return name_; }
    std::FILE* GetStream() const { return file_; }
    static bool Exists(const char* name);

    // Whole blocks: true only when all n bytes were moved.
    bool Read(void* p, std::size_t n);
    bool Write(const void* p, std::size_t n);
    // The rest of the file from the current position.
    bool ReadRest(FNCString& text);
    bool Write(const FNCString& text) { return Write(text.Data(), text.Length()); }
    // One 32-bit word as four bytes, least significant first, so a file reads
    // the same on every machine. A read that does not get all four bytes
    // leaves `word` as it was.
    bool WriteWord(std::uint32_t word);
    bool ReadWord(std::uint32_t& word);

    bool Flush();
    bool SeekTo(long offset);
    bool SeekToEnd();
    long CurOffset() const;
    bool IsEmpty() const;
    bool Eof() const;
    bool Error() const;
    void ClearErr();

private:
    std::FILE* file_ = nullptr;
    FNCString name_;
};

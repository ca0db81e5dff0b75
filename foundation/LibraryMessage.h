#pragma once
// The numbered messages of the foundation library and their formatting.
// Every library error is raised with the text of one of these descriptors,
// formatted with printf rules.
#include <cstdint>
#include <span>

struct LibraryMessage {
    const char* domain;   // "fnlib7.0" or "fncore7.0"; carried, never consulted
    std::uint32_t id;     // message number within the domain
    const char* text;     // printf format, starting with the message key in brackets

    const char* Text() const { return text; }
};

// One accessor per message of the tools domain ("fnlib7.0").
namespace FNLibMsg {
const LibraryMessage* AllocOut();   // [ALLOCOUT]
const LibraryMessage* BadRe();      // [BADRE]
const LibraryMessage* CrAbs();      // [CRABS]
const LibraryMessage* FList();      // [FLIST]
const LibraryMessage* Id();         // [ID]
const LibraryMessage* Index();      // [INDEX]
const LibraryMessage* Lock();       // [LOCK]
const LibraryMessage* LongIndex();  // [LONGINDEX]
const LibraryMessage* Magic();      // [MAGIC]
const LibraryMessage* NeVecL();     // [NEVECL]
const LibraryMessage* NoCreate();   // [NOCREATE]
const LibraryMessage* NotAllow();   // [NOTALLOW]
const LibraryMessage* ReadErr();    // [READERR]
const LibraryMessage* Ref();        // [REF]
const LibraryMessage* SeekErr();    // [SEEKERR]
const LibraryMessage* Stream();     // [STREAM]
const LibraryMessage* SubString();  // [SUBSTRING] start, extent, string length
const LibraryMessage* Unlock();     // [UNLOCK]
const LibraryMessage* WriteErr();   // [WRITEERR]
const LibraryMessage* IndexErr();   // [INDEXERR] index, number of elements
const LibraryMessage* NposIndex();  // [NPOSINDEX]
const LibraryMessage* NoPersist();  // [NOPERSIST]
const LibraryMessage* CrAbsS();     // [CRABSS]
} // namespace FNLibMsg

// One accessor per message of the core domain ("fncore7.0").
namespace FNCoreMsg {
const LibraryMessage* Eof();        // [EOF]
const LibraryMessage* Generic();    // [GENERIC]
const LibraryMessage* InvAddr();    // [INVADDR]
const LibraryMessage* Lock();       // [LOCK]
const LibraryMessage* NoInit();     // [NOINIT]
const LibraryMessage* NoMem();      // [NOMEM]
const LibraryMessage* OpErr();      // [OPERR] file name
const LibraryMessage* OutAlloc();   // [OUTALLOC]
const LibraryMessage* Ovflow();     // [OVFLOW] precision, text, maximum
const LibraryMessage* Stream();     // [STREAM]
const LibraryMessage* SynStream();  // [SYNSTREAM] expected, got
} // namespace FNCoreMsg

// Every descriptor, in table order (tools domain first).
std::span<const LibraryMessage> LibraryMessageTable();

// A formatted message: one owned, NUL-terminated text.
class LibraryMessageText {
public:
    // Formats the descriptor's text with the arguments of its placeholders.
    // The result is at most 503 characters; longer texts are cut there.
    static LibraryMessageText Format(const LibraryMessage* msg, ...);

    explicit LibraryMessageText(const char* text);
    LibraryMessageText(const LibraryMessageText& other);
    LibraryMessageText& operator=(const LibraryMessageText& other);
    ~LibraryMessageText();

    const char* Text() const { return text_; }

    static constexpr unsigned kBufferSize = 504;

private:
    LibraryMessageText() = default;
    char* text_ = nullptr;
};

// The same as LibraryMessageText::Format.
LibraryMessageText FormatLibraryMessage(const LibraryMessage* msg, ...);

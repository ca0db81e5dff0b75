#pragma once
// The status pipe between the event service and the console: per message a
// 4-byte host address (first octet in the most significant byte, written
// little-endian), then the subsystem name, one blank and the 11-digit status
// string, ended by a NUL. One message per connection.
#include "platform/win32/WinTypes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qelm {

inline constexpr const char* kStatusPipeName = "\\\\.\\PIPE\\QELM_EVW";
// The largest text (without its NUL) a message may carry.
inline constexpr std::size_t kStatusPipeMaxText = 1019;
// The reader's buffer.
inline constexpr std::size_t kStatusPipeBuffer = 1024;

// The bytes of one message; empty when the text is too long for the pipe.
std::vector<BYTE> BuildStatusPipeMessage(DWORD hostAddress, const std::string& text);

// Reads one message as received: false (and nothing read past size) when it is
// shorter than 5 bytes or its text has no NUL.
bool ParseStatusPipeMessage(const BYTE* data, std::size_t size, DWORD& hostAddress, std::string& text);

// Splits "name status" at its last blank, so that names with blanks stay whole.
// Without a blank the whole text is the name and the status is empty.
void SplitStatusText(const std::string& text, std::string& subsystem, std::string& status);

// How long (process clock) a message waits for the console to take it.
inline constexpr DWORD kStatusPipeWaitMs = 1000;

// Writes one message to the console's pipe: the number of bytes written, 0 when
// the console does not listen (the message is dropped) or the text is too long.
// Messages of different threads never interleave. A console that takes no
// client within kStatusPipeWaitMs (one that hangs) loses the message, and the
// messages after it are tried once without waiting until it takes one again.
DWORD SendToConsolePipe(DWORD hostAddress, std::string text);

} // namespace qelm

#include "qelm/StatusPipe.h"

#include "platform/pipe/NamedPipe.h"
#include "platform/win32/LastError.h"

#include <cstring>
#include <mutex>

namespace qelm {

std::vector<BYTE> BuildStatusPipeMessage(DWORD hostAddress, const std::string& text)
{
    if (text.size() > kStatusPipeMaxText)
        return {};
    std::vector<BYTE> message(4 + text.size() + 1, 0);
    for (int i = 0; i < 4; ++i)
        message[static_cast<std::size_t>(i)] = static_cast<BYTE>((hostAddress >> (8 * i)) & 0xFF);
    std::memcpy(message.data() + 4, text.data(), text.size());
    return message;
}

bool ParseStatusPipeMessage(const BYTE* data, std::size_t size, DWORD& hostAddress, std::string& text)
{
    if (!data || size < 5)
        return false;
    const BYTE* begin = data + 4;
    const void* nul = std::memchr(begin, 0, size - 4);
    if (!nul)
        return false;
    hostAddress = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
                  (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
    text.assign(reinterpret_cast<const char*>(begin), static_cast<const BYTE*>(nul) - begin);
    return true;
}

void SplitStatusText(const std::string& text, std::string& subsystem, std::string& status)
{
    const auto blank = text.rfind(' ');
    if (blank == std::string::npos) {
        subsystem = text;
        status.clear();
        return;
    }
    subsystem = text.substr(0, blank);
    status = text.substr(blank + 1);
}

DWORD SendToConsolePipe(DWORD hostAddress, std::string text)
{
    static std::mutex pipeLock; // the event service's pipe mutex stands for it there
    // Set once a console let a message wait its whole time: until one is
    // taken again, each message gets one try without waiting, so a console
    // that hangs costs its writer nothing.
    static bool consoleStuck = false;
    const std::vector<BYTE> message = BuildStatusPipeMessage(hostAddress, text);
    if (message.empty())
        return 0;
    std::lock_guard<std::mutex> lock(pipeLock);
    DWORD written = 0;
    // A console that takes the connection and drops it again gets a few more
    // tries, never an endless loop.
    for (int attempt = 0; attempt < 10; ++attempt) {
        HANDLE pipe = hd::pipe::OpenBoundedClient(kStatusPipeName, consoleStuck ? 0 : kStatusPipeWaitMs);
        if (pipe == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_SEM_TIMEOUT)
                consoleStuck = true;
            return 0;
        }
        const BOOL ok = WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
        const DWORD error = ok ? 0 : GetLastError();
        CloseHandle(pipe);
        if (ok) {
            consoleStuck = false;
            return written;
        }
        written = 0;
        if (error == ERROR_SEM_TIMEOUT) {
            consoleStuck = true;
            return 0;
        }
    }
    return 0;
}

} // namespace qelm

#include "qelm/PipeListener.h"

#include "qelm/StatusPipe.h"

#include "platform/pipe/NamedPipe.h"
#include "platform/ui/Afx.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <vector>

namespace qelm {

PipeListener::~PipeListener() { Stop(); }

BOOL PipeListener::Start(HWND target)
{
    if (m_thread)
        return FALSE;
    m_target = target;
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_stop)
        return FALSE;
    m_thread = CreateThread(nullptr, 0, &PipeListener::ThreadProc, this, 0, nullptr);
    if (!m_thread) {
        CloseHandle(m_stop);
        m_stop = nullptr;
        return FALSE;
    }
    return TRUE;
}

void PipeListener::Stop()
{
    if (!m_thread)
        return;
    SetEvent(m_stop);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pipe)
            CancelIoEx(m_pipe, nullptr);
    }
    // The listener may be handing a message to the main window right now:
    // keep the user-interface thread's messages moving while waiting.
    while (WaitForSingleObject(m_thread, 20) == WAIT_TIMEOUT)
        hd::ui::ProcessEvents();
    CloseHandle(m_thread);
    m_thread = nullptr;
    CloseHandle(m_stop);
    m_stop = nullptr;
}

DWORD PipeListener::ThreadProc(LPVOID self) { return static_cast<PipeListener*>(self)->Run(); }

bool PipeListener::StopRequested() const { return WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0; }

void PipeListener::Deliver(const BYTE* data, DWORD size)
{
    DWORD address = 0;
    std::string text;
    if (!ParseStatusPipeMessage(data, size, address, text))
        return; // too short or without its NUL: dropped, never read past its end
    COPYDATASTRUCT copy;
    copy.dwData = address;
    copy.lpData = text.data();
    copy.cbData = static_cast<DWORD>(text.size());
    ::SendMessageA(m_target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

DWORD PipeListener::Run()
{
    HANDLE pipe = CreateNamedPipeA(kStatusPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   static_cast<DWORD>(kStatusPipeBuffer), static_cast<DWORD>(kStatusPipeBuffer), 200,
                                   nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 0; // the console then gets no status reports
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pipe = pipe;
        if (StopRequested())
            CancelIoEx(pipe, nullptr);
    }
    // One pipe end serves one writer after the other: a writer that comes while
    // another is served waits in line rather than finding no pipe.
    std::vector<BYTE> buffer(kStatusPipeBuffer);
    while (!StopRequested()) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            break; // cancelled by the stop, or the pipe failed
        for (;;) {
            DWORD read = 0;
            if (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
                Deliver(buffer.data(), read);
                continue;
            }
            if (GetLastError() == ERROR_MORE_DATA) {
                // Longer than any message of the event service: drop all of it.
                while (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
                       GetLastError() == ERROR_MORE_DATA) {
                }
                continue;
            }
            break; // the writer closed its end, or the stop cancelled the read
        }
        DisconnectNamedPipe(pipe);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pipe = nullptr;
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    return 0;
}

} // namespace qelm

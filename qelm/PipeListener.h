#pragma once
// The listener of the status pipe: a thread that serves one writer at a time
// and hands every message to the main window with a synchronous WM_COPYDATA
// (dwData the host address, lpData the text, cbData its length without NUL).
#include "platform/ui/WinUser.h"

#include <mutex>

namespace qelm {

class PipeListener {
public:
    PipeListener() = default;
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Starts the thread; messages go to target. FALSE when it cannot start.
    BOOL Start(HWND target);
    // Sets the stop event and waits for the thread, also while a writer keeps
    // its connection open.
    void Stop();
    bool Running() const { return m_thread != nullptr; }

private:
    static DWORD ThreadProc(LPVOID self);
    DWORD Run();
    bool StopRequested() const;
    void Deliver(const BYTE* data, DWORD size);

    HWND m_target = nullptr;
    HANDLE m_stop = nullptr;
    HANDLE m_thread = nullptr;
    std::mutex m_mutex;
    HANDLE m_pipe = nullptr; // the pipe in use, for cancelling it
};

} // namespace qelm

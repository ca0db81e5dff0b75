#pragma once
// The two threads that watch a local controller: the status poller runs the
// controller's status refresh every 20000 ms, the error-log poller an
// error-log pass every 13000 ms; the first of each comes one interval after
// the start. They are made with the controller's tree and started once the
// controller is whole, so that no poll meets a controller still being built.
// Both sleep on one stop event, so that they end at once when the
// controller goes: MOControllerPollers owns them, and its destruction stops
// and joins both. The controller keeps its pollers and destroys them before
// anything of its own goes.
//
// Intervals run on the process clock.
#include "foundation/Threads.h"
#include "platform/win32/WinTypes.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CMOController;
class ControllerDevice;

// A manual-reset event that the pollers sleep on.
class MOPollStop {
public:
    // Sleeps for `milliseconds` of the process clock; true when the stop was
    // set (at once or during the sleep).
    bool SleepUnlessStopped(DWORD milliseconds);
    void Set();
    bool IsSet();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
};

class StatusPollThread : public MORunnable {
public:
    static constexpr DWORD kInterval = 20000;
    StatusPollThread(CMOController& controller, MOPollStop& stop) : controller_(controller), stop_(stop) {}
    std::uint32_t Run(WaitableObject* thread) override;

private:
    CMOController& controller_;
    MOPollStop& stop_;
};

class ErrorLogPollThread : public MORunnable {
public:
    static constexpr DWORD kInterval = 13000;
    ErrorLogPollThread(CMOController& controller, ControllerDevice& device, MOPollStop& stop)
        : controller_(controller), device_(device), stop_(stop)
    {
    }
    std::uint32_t Run(WaitableObject* thread) override;

private:
    CMOController& controller_;
    ControllerDevice& device_;
    MOPollStop& stop_;
};

class MOControllerPollers {
public:
    // Makes both threads; Start runs them.
    MOControllerPollers(CMOController& controller, ControllerDevice& device);
    // Stops and joins both.
    ~MOControllerPollers();
    MOControllerPollers(const MOControllerPollers&) = delete;
    MOControllerPollers& operator=(const MOControllerPollers&) = delete;

    // Starts both threads (once).
    void Start();
    // Sets the stop event and waits for both threads to end. May be called again.
    void Stop();
    bool IsRunning() const { return running_; }

private:
    MOPollStop stop_;
    std::unique_ptr<StatusPollThread> statusRunner_;
    std::unique_ptr<ErrorLogPollThread> errorLogRunner_;
    std::unique_ptr<ThreadObject> statusThread_;
    std::unique_ptr<ThreadObject> errorLogThread_;
    bool running_ = false;
};

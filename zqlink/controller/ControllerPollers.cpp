/*
 * Runs two background loops that sleep on a shared stop flag and do one poll per wake-up. The
 * status loop remembers whether the last poll failed and logs only changes, while the error-log
 * loop keeps no state. Start launches both threads; Stop sets the flag, which wakes both sleepers,
 * and then joins them.
 */
#include "zqlink/controller/ControllerPollers.h"

#include "platform/win32/Clock.h"
#include "zqlink/controller/AgentLog.h"
#include "zqlink/controller/SenseDataRecord.h"
#include "zqlink/model/MOController.h"

#include <exception>

bool MOPollStop::SleepUnlessStopped(DWORD milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The deadline is fixed once, and the predicate makes a spurious wake-up go back to sleep.
    return hd::win32::ClockWaitUntil(wake_, lock, hd::win32::ClockNow() + milliseconds,
                                     [this] { return stopped_; });
}

void MOPollStop::Set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    // Both pollers may be waiting, so notify_one would not do.
    wake_.notify_all();
}

bool MOPollStop::IsSet()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

std::uint32_t StatusPollThread::Run(WaitableObject*)
{
    // A failed poll is tried again at the next interval; the event log hears
    // once that the controller stopped answering, and once that it answers
    // again.
    bool failing = false;
    while (!stop_.SleepUnlessStopped(kInterval) && !IsStopRequested()) {
        FNCString reason;
        bool failed = false;
        try {
            MOStatusHandle status;
            controller_.RefreshStatus(0, status);
            failed = status.HasError();
            if (failed && status.Get())
                reason = status.Get()->GetMessage();
        } catch (const std::exception& e) {
            failed = true;
            reason = FNCString(e.what());
        } catch (...) {
            failed = true;
        }
        // Polls of ok, fail, fail, ok log twice: at the first failure and at the recovery.
        if (failed == failing)
            continue;
        failing = failed;
        MOStatusHandle s;
        const FNCString name = controller_.GetName(s);
        if (failed)
            LogControllerNotAnswering(name, reason);
        else
            LogControllerAnswersAgain(name);
    }
    return 0;
}

std::uint32_t ErrorLogPollThread::Run(WaitableObject*)
{
    while (!stop_.SleepUnlessStopped(kInterval) && !IsStopRequested()) {
        try {
            // An exception ends this pass, not the thread; the next interval tries again.
            RetrieveErrorLogEntries(controller_, device_);
        } catch (...) {
        }
    }
    return 0;
}

MOControllerPollers::MOControllerPollers(CMOController& controller, ControllerDevice& device)
    : statusRunner_(std::make_unique<StatusPollThread>(controller, stop_)),
      errorLogRunner_(std::make_unique<ErrorLogPollThread>(controller, device, stop_))
{
    statusThread_.reset(CreateThreadObject(statusRunner_.get()));
    errorLogThread_.reset(CreateThreadObject(errorLogRunner_.get()));
}

void MOControllerPollers::Start()
{
    // The stop flag is never cleared, so Start does nothing after Stop.
    if (running_ || stop_.IsSet())
        return;
    if (statusThread_)
        statusThread_->Start();
    if (errorLogThread_)
        errorLogThread_->Start();
    running_ = true;
}

MOControllerPollers::~MOControllerPollers() { Stop(); }

void MOControllerPollers::Stop()
{
    // Set before the joins, or Wait could last until a sleeping poller's interval ran out.
    stop_.Set();
    for (ThreadObject* thread : {statusThread_.get(), errorLogThread_.get()})
        if (thread) {
            thread->Stop();
            thread->Wait();
        }
    running_ = false;
}

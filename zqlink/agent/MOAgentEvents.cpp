/*
 * Holds the process's one reporter behind a mutex, which guards swapping and copying it but not
 * calling it.
 */
#include "zqlink/agent/MOAgentEvents.h"

#include <mutex>

namespace {

std::mutex& ReporterMutex()
{
    // Built on first use, so even another file's static initialiser can report.
    static std::mutex mutex;
    return mutex;
}

MOControllerEventReporter& Reporter()
{
    static MOControllerEventReporter reporter;
    return reporter;
}

} // namespace

MOControllerEventReporter SetControllerEventReporter(MOControllerEventReporter reporter)
{
    std::lock_guard<std::mutex> lock(ReporterMutex());
    MOControllerEventReporter old = std::move(Reporter());
    Reporter() = std::move(reporter);
    return old;
}

void ReportAgentEvent(CMOObject* object, std::int32_t code, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    MOControllerEventReporter reporter;
    {
        std::lock_guard<std::mutex> lock(ReporterMutex());
        // Called from a copy, unlocked: a reporter may replace itself without deadlock, but a
        // replaced one may still run after the swap returns.
        reporter = Reporter();
    }
    if (!reporter)
        return;
    try {
        reporter(object, code, b1, b2, b3);
    } catch (...) {
    }
}

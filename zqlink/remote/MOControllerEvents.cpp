/*
 * Keeps one process-wide event sink behind a mutex and passes reported events to it. A report
 * copies the shared pointer under the lock and calls through the copy, so a sink that
 * SetControllerEventSink replaces during a call stays alive until that call returns.
 */
#include "zqlink/remote/MOControllerEvents.h"

#include <memory>
#include <mutex>

namespace {

std::mutex& SinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<MOControllerEventSink>& Sink()
{
    static std::shared_ptr<MOControllerEventSink> sink;
    return sink;
}

} // namespace

MOControllerEventSink SetControllerEventSink(MOControllerEventSink sink)
{
    // An empty function leaves next null, and later reports then drop their events.
    std::shared_ptr<MOControllerEventSink> next;
    if (sink)
        next = std::make_shared<MOControllerEventSink>(std::move(sink));
    std::lock_guard<std::mutex> lock(SinkMutex());
    std::shared_ptr<MOControllerEventSink> previous = std::move(Sink());
    Sink() = std::move(next);
    return previous ? *previous : MOControllerEventSink();
}

void ReportControllerEvent(CMOObject* object, std::int32_t refresh, std::uint32_t code, std::uint8_t b0,
                           std::uint8_t b1, std::uint8_t b2)
{
    std::shared_ptr<MOControllerEventSink> sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = Sink();
    }
    // The sink runs without the registration lock: it may report again or
    // be replaced meanwhile.
    if (sink)
        (*sink)(MOControllerEvent{object, refresh, code, b0, b1, b2});
}

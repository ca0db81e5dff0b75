#pragma once
// Controller events of the applet side: the proxies' restores report what
// changed on a controller (a device failed, a rebuild ended, a record came in)
// through one call. The applet context installs the sink that turns them into
// update notices and event reports; without a sink nothing happens.
//
// The sink runs on the reporting thread (a socket worker, the thread that
// opens a system) while that controller's access lock may be held: it must not
// wait on another thread that reads the same controller.
#include <cstdint>
#include <functional>

class CMOObject;

// One event: the object it is about, the refresh flag (non-zero: only redraw,
// no event text), the event code and three argument bytes (channel or index,
// target, a third byte; 255 where one does not apply).
struct MOControllerEvent {
    CMOObject* object = nullptr;
    std::int32_t refresh = 0;
    std::uint32_t code = 0;
    std::uint8_t b0 = 0xFF;
    std::uint8_t b1 = 0xFF;
    std::uint8_t b2 = 0xFF;
};

using MOControllerEventSink = std::function<void(const MOControllerEvent&)>;

// Installs the sink (an empty one removes it); returns the one it replaces.
MOControllerEventSink SetControllerEventSink(MOControllerEventSink sink);

void ReportControllerEvent(CMOObject* object, std::int32_t refresh, std::uint32_t code, std::uint8_t b0,
                           std::uint8_t b1, std::uint8_t b2);

/*
 * Registers a reporter with the agent's event code on construction and removes it on destruction;
 * in between, each report is appended under a mutex, and tests query the list by object.
 */
#pragma once
// Takes the controller events that the agent side's objects report while it
// lives, with the object that reported each.
#include "zqlink/agent/MOAgentEvents.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class EventRecorder {
public:
    EventRecorder()
    {
        // The reporter holds `this`, which is why copying is deleted.
        SetControllerEventReporter([this](CMOObject* object, std::int32_t code, std::uint8_t, std::uint8_t,
                                          std::uint8_t) {
            std::lock_guard<std::mutex> lock(mutex_);
            events.push_back({object, code});
        });
    }
    ~EventRecorder() { SetControllerEventReporter(nullptr); }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    std::vector<std::int32_t> CodesOf(CMOObject* object) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::int32_t> codes;
        // Objects are compared by pointer only, so one already destroyed can still be asked about.
        for (const auto& [o, c] : events)
            if (o == object)
                codes.push_back(c);
        return codes;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.clear();
    }

    // Direct access bypasses the mutex: use it only when no report can arrive.
    std::vector<std::pair<CMOObject*, std::int32_t>> events;

private:
    mutable std::mutex mutex_;
};

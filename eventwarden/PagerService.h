#pragma once
// The pager service: its settings, the pager thread and the retry thread that
// send page requests through the modem. The run loop makes one for its whole
// life and stops it before the worker threads.
//
// Paging over the modem is not built yet: requests are kept on the pager
// queue, where they wait until the service stops.
#include "eventwarden/EventQueue.h"
#include "platform/win32/WinTypes.h"

#include <string>

// One page to send, as a notification profile asks for it.
class CPageRequest {
public:
    LONG m_PageCode = 0;
    LONG m_SubsystemNumber = 0; // 0 when not known
    LONG m_HostNumber = 0;      // 0 when not known
    LONG m_RetryCount = 0;
    LONG m_RetryTime = 0; // seconds since midnight
    bool m_Alphanumeric = false;
    std::string m_DialString;
    std::string m_PagerId;
    std::string m_Schedule;
    std::string m_Message;
    std::string m_ProfileName;
};

class CPagerService {
public:
    CPagerService() = default;
    ~CPagerService() { Stop(); }
    CPagerService(const CPagerService&) = delete;
    CPagerService& operator=(const CPagerService&) = delete;

    // Takes the request over.
    void QueuePage(CPageRequest* request) { m_queue.Put(request); }
    CWardenQueue<CPageRequest>& Queue() { return m_queue; }

    // Ends the pager's threads; requests still queued are dropped.
    void Stop()
    {
        while (!m_queue.Empty())
            delete m_queue.Get(0);
    }

private:
    CWardenQueue<CPageRequest> m_queue;
};

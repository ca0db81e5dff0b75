#pragma once
// The pager service: its settings, the pager thread and the retry thread that
// send page requests through the modem. The run loop makes one for its whole
// life and stops it before the worker threads.
//
// Paging is not built yet: the service takes no requests and runs no threads.
class CPagerService {
public:
    CPagerService() = default;
    ~CPagerService() = default;
    CPagerService(const CPagerService&) = delete;
    CPagerService& operator=(const CPagerService&) = delete;

    // Ends the pager's threads; requests still queued are dropped.
    void Stop() {}
};

#pragma once
// The "vodiz" listener: agents and the device library's event forwarder send
// one line per connection, "<host> <subsystem> <status string>", and each
// becomes a status event on the main queue, with the peer's address as the
// host address. Nothing is sent back.
//
// A connection is read to its line feed, to the peer's close or to 1023
// bytes, for at most 10 s of the process clock; a failed or timed-out read
// yields no event. The event is in the journal of accepted events before the
// connection is closed. At most 64 connections are read at once; later ones wait
// for a free reader. The listener ends on its stop event (or Stop) at once,
// and ends its readers before it ends itself.
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace warden {

inline constexpr const char* kVodizService = "vodiz";
inline constexpr std::uint16_t kVodizPort = 4998;
inline constexpr std::size_t kVodizMessageMax = 1023;
inline constexpr std::uint64_t kVodizReceiveMs = 10000;
inline constexpr std::size_t kVodizReaders = 64;

struct VodizMessage {
    std::string host;
    std::string subsystem;
    std::string status;
};

// Splits a message as the service always has: the host up to a blank, the
// subsystem up to the next blank, the status string up to a line feed (so it
// keeps a carriage return and inner blanks); runs of separators before a
// field are skipped and a missing field stays empty. A NUL ends the text.
VodizMessage SplitVodizMessage(std::string_view text);

// The "vodiz" port of the services files, or 4998.
std::uint16_t VodizPort();

class VodizListener {
public:
    VodizListener() = default;
    ~VodizListener();
    VodizListener(const VodizListener&) = delete;
    VodizListener& operator=(const VodizListener&) = delete;

    // Starts the listener thread; it watches `stopEvent` (not owned) besides
    // Stop. The thread's handle (the caller closes it), or null.
    HANDLE Start(HANDLE stopEvent);
    // Ends the listener and its readers at once: no wait for a pending accept.
    void Stop();
    // Connections being read now.
    std::size_t ActiveReaders() const;

private:
    static DWORD ThreadProc(LPVOID self);
    DWORD Run();
    bool Stopping() const;
    // A reader of the pool: takes accepted connections until the stop.
    void Serve();
    void Read(int socket, DWORD peerAddress);
    void EndReaders();

    struct Connection {
        int socket;
        DWORD peerAddress;
    };

    HANDLE m_stopEvent = nullptr;
    int m_listening = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    // Readers are started as connections need them, up to kVodizReaders, and
    // kept for the next ones: a connection costs no thread start.
    std::list<std::thread> m_readers;
    std::size_t m_idleReaders = 0;
    std::deque<Connection> m_waiting; // accepted, not yet taken by a reader
    std::size_t m_reading = 0;
};

} // namespace warden

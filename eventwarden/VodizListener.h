#pragma once
// The "vodiz" listener: agents and the device library's event forwarder send
// one line per connection, "<host> <subsystem> <status string>", and each
// becomes a status event on the main queue, with the peer's address as the
// host address. Nothing is sent back: the sender takes the close of its
// connection as the word that its event was taken.
//
// One thread reads every connection as its bytes come, to its line feed or
// to the peer's close, for at most kVodizLineMs of the process clock; the
// message is the first 1023 bytes of the line (the rest is read and
// dropped). A failed or timed-out read, or a line beyond kVodizReadMax
// bytes, yields no event and the connection is reset, not closed, so that
// its sender does not take it for taken. At most
// kVodizConnections are read at once, kVodizPerAddress of them from one
// address, and kVodizKnownRoom of them are kept for the hosts the console
// database knows. A connection that holds no line yet gives way to a
// newcomer beyond these (the silent one first, then the one that came
// first, among those counted against the same limit; a known host's
// newcomer also among the known ones), so that no one who holds connections
// open silences a sender on the same address; a newcomer for whom none gives
// way is reset at once.
//
// The lines read in one pass are kept in the journal of accepted events
// together, with one sync, by the same thread, and each connection is closed
// in order (the sender's acknowledgment) only once that sync is done; until
// then it is set to end with a reset, so that a service that dies first is
// never taken for one. Then the events go on the main queue. Lines the
// journal could not keep (a full disk, or a journal that could not be opened)
// are reset, so that their senders send them again. Connections that
// come during a sync wait in the system's queue and are read, and kept
// together, by the next pass. An unknown host's events that find no room in
// the queue wait with the listener (their connections are then left unread)
// and never take a known host's room.
//
// The listener ends on its stop event (or Stop) at once; a connection that
// holds a whole line then is taken (kept in the journal and closed) and the
// others are reset.
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class EventRecord;

namespace warden {

inline constexpr const char* kVodizService = "vodiz";
inline constexpr std::uint16_t kVodizPort = 4998;
inline constexpr std::size_t kVodizMessageMax = 1023;
// A line read past this many bytes without its end is refused (reset).
inline constexpr std::size_t kVodizReadMax = 64 * 1024;
inline constexpr std::uint64_t kVodizLineMs = 2000;
inline constexpr std::size_t kVodizConnections = 512;
inline constexpr std::size_t kVodizPerAddress = 32;
inline constexpr std::size_t kVodizKnownRoom = 128;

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

    // Opens the port ("vodiz" on every address), unless open already; false
    // (said on standard error with the port, and in the event log) when it
    // cannot.
    bool Bind();
    // Starts the listener thread on the open port (opened first when it is
    // not); it watches `stopEvent` (not owned) besides Stop. The thread's
    // handle (the caller closes it), or null when the port cannot be opened.
    HANDLE Start(HANDLE stopEvent);
    // Ends the listener at once: no wait for a pending accept or line.
    void Stop();
    // Moves the listener to another port (SIGHUP, when the services files
    // give "vodiz" a new one): the new port is bound first, and only once it
    // listens is the old one closed (connections waiting there for their
    // accept are reset, so their senders send again). 0 when it listens on
    // the new port, else the errno of why not (it listens on the old one
    // still).
    int Rebind(std::uint16_t port);
    // The port it listens on (0 when none).
    std::uint16_t Port() const;
    // Connections being read now.
    std::size_t ActiveReaders() const;

    // A line read whole, on its way to the journal and the queue.
    struct Taken {
        int socket;
        std::unique_ptr<EventRecord> event;
    };

private:
    static DWORD ThreadProc(LPVOID self);
    DWORD Run();
    bool Stopping() const;
    // Events kept in the journal whose host the console does not know and
    // that found no room in the queue yet.
    using Waiting = std::deque<std::unique_ptr<EventRecord>>;
    // Keeps what was read in the journal, closes the connections and queues
    // the events; then offers the waiting ones the room there is.
    void Keep(std::deque<Taken>& taken, Waiting& waiting);

    HANDLE m_stopEvent = nullptr;
    // A socket bound and listening (on `port`), or -1 with `error` and the
    // step that failed in `what`.
    static int OpenPort(std::uint16_t port, int& error, const char*& what);

    int m_listening = -1;
    std::uint16_t m_port = 0;
    // A new listening socket for the thread to take in place of its own
    // (-1: none), and the taking's notice.
    int m_moving = -1;
    std::condition_variable m_moved;
    bool m_running = false; // the thread runs its loop
    int m_wake = -1; // an eventfd that ends the listener's wait
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_reading{0};
    mutable std::mutex m_lock;
};

} // namespace warden

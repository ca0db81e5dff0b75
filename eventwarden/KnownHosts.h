#pragma once
// The hosts the console database knows, by address, as the intakes ask for
// them: a message from one of them has room of its own in the intakes and
// the main queue that messages from anyone else never take. The set is read
// again on a thread of its own once the database has changed (looked at once
// a second of the process clock at most, when asked), whoever wrote it and
// however (its write-ahead log included); the intakes never wait for the
// database: while it cannot be read, or is being read, the last good set
// stands.
#include "platform/dao/Dao.h"
#include "platform/win32/WinTypes.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace warden {

class KnownHosts {
public:
    static constexpr std::uint64_t kLookMs = 1000;
    // How long the service's start waits for the first reading (real ms).
    static constexpr int kFirstReadWaitMs = 2000;

    KnownHosts() = default;
    ~KnownHosts();
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;

    bool IsKnown(DWORD address);
    // Forgets the set: the next question has the database read again.
    void Reset();
    // Starts the reader (a question starts it too) and waits a little for
    // its first reading; Stop ends and joins it.
    void Start();
    void Stop();
    // Readings made so far (of the database, or of its absence).
    std::uint64_t Readings();

private:
    void StartLocked(); // under m_lock
    void Run();
    // The set as the database has it now; false when it cannot be read.
    bool Read(std::unordered_set<DWORD>& addresses, bool& found);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_read;
    std::thread m_thread;
    bool m_stop = false;
    bool m_due = false;
    bool m_forget = false;
    std::uint64_t m_readings = 0;
    std::unordered_set<DWORD> m_addresses;
    std::uint64_t m_lookedAt = 0;
    bool m_looked = false;
    hd::dao::ChangeWatch m_watch; // the reader's alone
};

// The service's set.
KnownHosts& WardenKnownHosts();

} // namespace warden

#pragma once
// The hosts the console database knows, by address, as the intakes ask for
// them: a message from one of them has room of its own in the intakes and
// the main queue that messages from anyone else never take. The set is read
// again once the database file has changed (looked at once a second of the
// process clock at most); while it cannot be read, the last set stands.
#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_set>

namespace warden {

class KnownHosts {
public:
    static constexpr std::uint64_t kLookMs = 1000;

    bool IsKnown(DWORD address);
    // Forgets the set: the next question reads the database again.
    void Reset();

private:
    void Refresh(); // under m_lock

    std::mutex m_lock;
    std::unordered_set<DWORD> m_addresses;
    std::uint64_t m_lookedAt = 0;
    bool m_looked = false;
    std::string m_path;
    std::timespec m_changed{};
    long long m_size = -1;
};

// The service's set.
KnownHosts& WardenKnownHosts();

} // namespace warden

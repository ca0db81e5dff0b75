#include "eventwarden/KnownHosts.h"

#include "eventwarden/EventWarden.h"
#include "platform/dao/Dao.h"
#include "platform/win32/Clock.h"
#include "qelm/db/ConsoleDb.h"

#include <sys/stat.h>

namespace warden {

bool KnownHosts::IsKnown(DWORD address)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const std::uint64_t now = hd::win32::ClockNow();
    if (!m_looked || now - m_lookedAt >= kLookMs) {
        m_looked = true;
        m_lookedAt = now;
        Refresh();
    }
    return m_addresses.count(address) != 0;
}

void KnownHosts::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_looked = false;
    m_path.clear();
    m_size = -1;
    m_addresses.clear();
}

void KnownHosts::Refresh()
{
    bool found = false;
    const std::string path = FindDatabasePath(&found);
    struct stat st {};
    if (!found || ::stat(path.c_str(), &st) != 0) {
        m_addresses.clear(); // no database: no host is known
        m_path.clear();
        return;
    }
    if (path == m_path && st.st_size == m_size && st.st_mtim.tv_sec == m_changed.tv_sec &&
        st.st_mtim.tv_nsec == m_changed.tv_nsec)
        return;
    try {
        CDaoDatabase database;
        database.Open(path, FALSE, TRUE);
        CDbHosts hosts(&database);
        hosts.Open(dbOpenSnapshot, "SELECT * FROM [Host]");
        std::unordered_set<DWORD> addresses;
        for (; !hosts.IsEOF(); hosts.MoveNext())
            addresses.insert(static_cast<DWORD>(hosts.m_IpAddress));
        hosts.Close();
        database.Close();
        m_addresses.swap(addresses);
        m_path = path;
        m_size = st.st_size;
        m_changed = st.st_mtim;
    } catch (const CDaoException&) {
        // Locked or not yet made: the set stands, and is read again later.
    }
}

KnownHosts& WardenKnownHosts()
{
    static KnownHosts hosts;
    return hosts;
}

} // namespace warden

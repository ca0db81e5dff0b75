/*
 * Answers whether an address is in the Host table from a set held in memory, which one reader
 * thread refreshes. A question at most raises m_due and wakes that thread, so its answer may come
 * from the set before the change. Run reads the database with m_lock released and takes the lock
 * again only to swap the result in.
 */
#include "eventwarden/KnownHosts.h"

#include "eventwarden/EventWarden.h"
#include "platform/win32/Clock.h"
#include "qelm/db/ConsoleDb.h"

#include <chrono>
#include <system_error>

namespace warden {

KnownHosts::~KnownHosts()
{
    Stop();
}

bool KnownHosts::IsKnown(DWORD address)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const std::uint64_t now = hd::win32::ClockNow();
    // With the last look at 5000, questions up to 5999 use the set as it is, and one at 6000 asks
    // for a reading.
    if (!m_looked || now - m_lookedAt >= kLookMs) {
        m_looked = true;
        m_lookedAt = now;
        m_due = true;
        StartLocked();
        m_wake.notify_all();
    }
    return m_addresses.count(address) != 0;
}

void KnownHosts::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_looked = false;
    // Tells Run to reset the watch, and to discard a reading already under way.
    m_forget = true;
    m_addresses.clear();
}

std::uint64_t KnownHosts::Readings()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_readings;
}

void KnownHosts::StartLocked()
{
    if (m_thread.joinable() || m_stop)
        return;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No reader now: the set stands, and the next question tries again.
    }
}

void KnownHosts::Start()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_stop = false;
    m_due = true;
    m_looked = true;
    m_lookedAt = hd::win32::ClockNow();
    // Compared with the counter rather than a flag; failed readings count too, so they also end
    // the wait.
    const std::uint64_t before = m_readings;
    StartLocked();
    m_wake.notify_all();
    m_read.wait_for(hold, std::chrono::milliseconds(kFirstReadWaitMs), [&] { return m_readings != before; });
}

void KnownHosts::Stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        // Moved out so that the join happens without m_lock, which Run needs in order to see
        // m_stop and return. Until the join is over, m_stop keeps StartLocked from making a second
        // reader.
        ending = std::move(m_thread);
    }
    m_wake.notify_all();
    if (ending.joinable())
        ending.join();
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = false; // a later question starts it again
}

void KnownHosts::Run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [&] { return m_stop || m_due; });
        if (m_stop)
            return;
        m_due = false;
        if (m_forget) {
            m_forget = false;
            m_watch.Reset();
        }
        hold.unlock();
        std::unordered_set<DWORD> addresses;
        bool found = false;
        const bool read = Read(addresses, found);
        hold.lock();
        // A Reset during the reading leaves m_forget set: these addresses are dropped, and the
        // next round starts with a fresh watch.
        if (read && !m_forget)
            m_addresses.swap(addresses);
        ++m_readings;
        m_read.notify_all();
    }
}

bool KnownHosts::Read(std::unordered_set<DWORD>& addresses, bool& found)
{
    const std::string path = FindDatabasePath(&found);
    if (!found) {
        m_watch.Reset();
        return true; // no database: no host is known
    }
    if (!m_watch.Changed(path))
        return false; // as it was: the set stands
    try {
        CDaoDatabase database;
        database.Open(path, FALSE, TRUE);
        CDbHosts hosts(&database);
        hosts.Open(dbOpenSnapshot, "SELECT * FROM [Host]");
        for (; !hosts.IsEOF(); hosts.MoveNext())
            addresses.insert(static_cast<DWORD>(hosts.m_IpAddress));
        hosts.Close();
        database.Close();
        return true;
    } catch (const CDaoException&) {
        // Locked or not yet made: the set stands, and is read again later.
        m_watch.Reset();
        return false;
    }
}

KnownHosts& WardenKnownHosts()
{
    static KnownHosts hosts;
    return hosts;
}

} // namespace warden

#include "eventwarden/EventProcedures.h"

#include "eventwarden/EventWarden.h"
#include "eventwarden/PagerService.h"
#include "eventwarden/TrapProfiles.h"
#include "eventwarden/WardenLookups.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"
#include "platform/service/Service.h"
#include "platform/win32/Clock.h"
#include "platform/win32/FormatMessage.h"
#include "platform/win32/LastError.h"
#include "qelm/StatusPipe.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/db/EventSettings.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <sys/stat.h>

namespace warden {

namespace {

struct DigitTexts {
    const char* normal;
    const char* failed;
};

// Digits 1 to 10 of the status string.
constexpr DigitTexts kDigitTexts[10] = {
    {" Physical Disk turned good.", " Physical Disk failed."},
    {" Power supply returned to normal.", " Power supply failed."},
    {" Fan status returned to normal.", " Fan failed."},
    {" Cache battery retured to normal.", " Cache battery either low or failed."},
    {" Temperature returned to normal.", " Temperature out of range."},
    {" This controller returned to normal.", " This controller failed."},
    {" Communication with the subsystem returned to normal.", " Communication with the  subsystem failed."},
    {" Other controler returned to normal.", " Other controller failed."},
    {" External input returned to normal.", " External input failed."},
    {" Virutal disk returned to normal.", " virtual disk failed."},
};

// An address as people write it: 127.0.0.1.
std::string DottedAddress(DWORD address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// What the event came as: an SNMP trap, or an agent's one-line message.
std::string TrapPrefix(const EventRecord& event)
{
    const char* came = dynamic_cast<const SnmpTrapEventRecord*>(&event) ? "Trap" : "Message";
    return std::string(came) + " received from (Host:" + event.m_HostName + ", Subsystem:" + event.m_SubsystemName +
           ") : ";
}

WORD EventType(DWORD id)
{
    if (id == kEventIdInformation)
        return EVENTLOG_INFORMATION_TYPE;
    if (id == kEventIdWarning)
        return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_ERROR_TYPE;
}

std::mutex g_logWrites;
bool g_logFailing = false;

// A failed write is told once per burst of failures: on standard error, on
// the run's terminal, and as the status text that the service manager shows.
void NoteEventLogWrite(bool written, DWORD error)
{
    std::string line;
    std::string status;
    {
        std::lock_guard<std::mutex> hold(g_logWrites);
        if (written == !g_logFailing)
            return;
        g_logFailing = !written;
        if (!written) {
            char text[256] = {};
            const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                           0, text, sizeof text, nullptr);
            std::string reason(text, n);
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
                reason.pop_back();
            if (reason.empty())
                reason = "error " + std::to_string(error);
            char code[16];
            std::snprintf(code, sizeof code, " (0x%x)", static_cast<unsigned>(error));
            line = std::string(kServiceName) + ": event log records cannot be written: " + reason + code;
            status = "Event log records cannot be written: " + reason;
        } else {
            line = std::string(kServiceName) + ": event log records are written again";
            status = "Running";
        }
    }
    TellOperator(line, status);
}

} // namespace

std::string LeadingStatusDigits(const std::string& status)
{
    std::size_t n = 0;
    while (n < status.size() && n < static_cast<std::size_t>(kMaxStatusEntries) &&
           std::isdigit(static_cast<unsigned char>(status[n])))
        ++n;
    return status.substr(0, n);
}

int FormatStatusTrapText(const EventRecord& event, DWORD ids[kMaxStatusEntries], std::string texts[kMaxStatusEntries])
{
    const std::string digits = LeadingStatusDigits(event.m_StatusString);
    int count = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char d = digits[i];
        if (i == 0) {
            if (d == '2') {
                ids[count] = kEventIdError;
                texts[count++] = "Communication loss with an agent on host:" + event.m_HostName;
            }
            continue;
        }
        if (d != '1' && d != '2')
            continue;
        ids[count] = d == '1' ? kEventIdInformation : kEventIdWarning;
        texts[count++] = TrapPrefix(event) + (d == '1' ? kDigitTexts[i - 1].normal : kDigitTexts[i - 1].failed);
    }
    return count;
}

bool WriteEventLogEntries(const EventRecord& event)
{
    DWORD ids[kMaxStatusEntries];
    std::string texts[kMaxStatusEntries];
    int count = 0;
    if (event.m_Kind == EventRecord::kStatusEvent) {
        count = FormatStatusTrapText(event, ids, texts);
    } else {
        ids[0] = event.GetEventLogId();
        texts[0] = TrapPrefix(event) + (event.m_TrapProfile ? event.m_TrapProfile->FormatMessage(event) : event.m_Message);
        count = 1;
    }
    HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
    if (!source)
        return false;
    bool written = true;
    DWORD error = 0;
    for (int i = 0; i < count; ++i) {
        LPCSTR strings[2] = {texts[i].c_str(), " "};
        if (!ReportEventA(source, EventType(ids[i]), 0, ids[i], nullptr, 2,
                          static_cast<DWORD>(event.m_StatusString.size()), strings,
                          const_cast<char*>(event.m_StatusString.data()))) {
            if (written)
                error = GetLastError();
            written = false;
        }
    }
    DeregisterEventSource(source);
    NoteEventLogWrite(written, error);
    return written;
}

bool FlushEventLogBatch()
{
    if (hd::eventlog::FlushBatch())
        return true;
    NoteEventLogWrite(false, GetLastError());
    return false;
}

bool EventLogFailing()
{
    std::lock_guard<std::mutex> hold(g_logWrites);
    return g_logFailing;
}

std::string ConsolePipeText(const std::string& subsystem, const std::string& status)
{
    // The console splits the text at its last blank and reads the status
    // from its digits: only the digits go, and a long name gives way so
    // that they arrive whole.
    const std::string digits = LeadingStatusDigits(status);
    const std::size_t room = qelm::kStatusPipeMaxText - 1 - digits.size();
    return subsystem.substr(0, room) + " " + digits;
}

namespace {

// When the database was last looked for or opened in vain (process clock ms):
// the next try comes a while later, not at every event of a flood.
std::uint64_t g_lastFailedOpen = 0;
std::string g_failedPath; // empty: no open failed

// The answers of the database's lookups for the events of a flood, which
// mostly ask the same: kept while the database and its write-ahead log stay
// as they were (the console writes through either), dropped at any change.
// A lookup that failed is not kept. The number of answers has a bound, since
// the names come from anyone who sends an event.
class LookupCache {
public:
    static constexpr std::size_t kMaxAnswers = 4096;

    // Drops every answer when the database changed since they were found.
    void Check(const std::string& path)
    {
        if (m_watch.Changed(path))
            Drop();
    }
    void Clear()
    {
        Drop();
        m_watch.Reset();
    }

    LONG Procedure(const EventRecord& event, CDaoDatabase* database)
    {
        std::string key = event.m_SubsystemName;
        key.push_back('\0');
        key += std::to_string(event.m_HostAddress);
        return Answer(m_procedures, key, [&] { return event.FindEventProcedure(database); });
    }
    DWORD AddressByName(const std::string& name, CDaoDatabase* database)
    {
        return Answer(m_addresses, name, [&] { return LookupHostAddressByName(database, name); });
    }
    std::string Alias(DWORD address, CDaoDatabase* database)
    {
        return Answer(m_aliases, address, [&] { return LookupHostAlias(database, address); });
    }
    // The profiles of a procedure, in the database's order; a query that
    // failed answers none and is not kept.
    const std::vector<LONG>& Profiles(LONG procedure, CDaoDatabase* database)
    {
        if (auto it = m_profiles.find(procedure); it != m_profiles.end())
            return it->second;
        std::vector<LONG> profiles;
        try {
            CDbProcedureProfile rows(database);
            rows.Open(dbOpenDynaset, "SELECT * FROM [ProcedureProfile] WHERE [EventProcedureId] = ?", 0, {procedure});
            for (; !rows.IsEOF(); rows.MoveNext())
                profiles.push_back(rows.m_ProfileId);
            rows.Close();
        } catch (const CDaoException& e) {
            PrintDatabaseFailure(e);
            m_failed.clear();
            return m_failed;
        }
        if (m_profiles.size() >= kMaxAnswers)
            m_profiles.clear();
        return m_profiles.emplace(procedure, std::move(profiles)).first->second;
    }

private:
    template <class Map, class Key, class Ask>
    typename Map::mapped_type Answer(Map& map, const Key& key, Ask ask)
    {
        if (auto it = map.find(key); it != map.end())
            return it->second;
        const unsigned long failures = LookupFailures();
        auto answer = ask();
        if (LookupFailures() == failures) {
            if (map.size() >= kMaxAnswers)
                map.clear();
            map.emplace(key, answer);
        }
        return answer;
    }

    void Drop()
    {
        m_procedures.clear();
        m_addresses.clear();
        m_aliases.clear();
        m_profiles.clear();
    }

    hd::dao::ChangeWatch m_watch;
    std::unordered_map<std::string, LONG> m_procedures;
    std::unordered_map<std::string, DWORD> m_addresses;
    std::unordered_map<DWORD, std::string> m_aliases;
    std::unordered_map<LONG, std::vector<LONG>> m_profiles;
    std::vector<LONG> m_failed; // empty
};

// The pager's port settings as the console wrote them in the registry, read
// again only when the registry changed (whoever wrote it, and however).
class PagerSettings {
public:
    void Get(std::string& port, DWORD& baud)
    {
        if (m_watch.Changed(hd::registry::DatabasePath()) || !m_read)
            m_read = Read();
        port = m_port;
        baud = m_baud;
    }

private:
    // False when the registry could not be read (it is read again next time).
    bool Read()
    {
        // A value the console has not written is at the default its dialog shows.
        m_port = qelm::evw::kDefaultPagerComPort;
        m_baud = qelm::evw::kDefaultPagerBaudRate;
        HKEY key = nullptr;
        const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, qelm::evw::kKey, 0, KEY_READ, &key);
        if (opened == ERROR_FILE_NOT_FOUND)
            return true;
        if (opened != ERROR_SUCCESS) {
            std::printf("Error accessing Navdesk registry information.\n");
            return false;
        }
        char name[65] = {};
        DWORD size = sizeof name - 1, type = 0;
        if (RegQueryValueExA(key, "PagerCOMPort", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && name[0])
            m_port.assign(name, strnlen(name, sizeof name));
        DWORD value = 0;
        size = sizeof value;
        if (RegQueryValueExA(key, "PagerBaudRate", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && value)
            m_baud = value;
        RegCloseKey(key);
        return true;
    }

    bool m_read = false;
    hd::dao::ChangeWatch m_watch;
    std::string m_port;
    DWORD m_baud = 0;
};

LookupCache g_lookups; // the main thread's alone
PagerSettings g_pagerSettings; // the main thread's alone

} // namespace

CDaoDatabase* EventDatabase(bool* locked)
{
    if (locked)
        *locked = false;
    CDaoDatabase& database = WardenApp().Database();
    if (TakeDatabaseRecheck()) {
        // SIGHUP: the path is looked for again; a database that moved is
        // opened where it is now.
        const std::string before = WardenApp().DatabasePath();
        SetFoundDatabasePath();
        if (WardenApp().DatabasePath() != before) {
            if (database.IsOpen())
                database.Close();
            g_failedPath.clear();
            std::printf("The database is %s from now on\n", WardenApp().DatabasePath().c_str());
        }
    }
    if (database.IsOpen())
        return &database;
    if (!g_failedPath.empty() && g_failedPath == WardenApp().DatabasePath() &&
        hd::win32::ClockNow() - g_lastFailedOpen < kDatabaseRetryMs)
        return nullptr;
    if (!DatabasePathFound())
        SetFoundDatabasePath();
    const std::string path = WardenApp().DatabasePath();
    if (path.empty())
        return nullptr;
    try {
        database.Open(path);
        qelm::db::AddLookupIndexes(database);
        g_failedPath.clear();
        g_lookups.Clear();
        return &database;
    } catch (const CDaoException& e) {
        std::printf("Unable to open the database %s - %s (%ld)\n", path.c_str(), e.GetDescription().c_str(),
                    e.GetErrorCode());
        if (locked && e.GetErrorCode() == DAO_LOCKED) {
            *locked = true; // the held event asks again after its own pause
            return nullptr;
        }
        g_failedPath = WardenApp().DatabasePath();
        g_lastFailedOpen = hd::win32::ClockNow();
        return nullptr;
    }
}

ProcedureResult RunEventProcedure(EventRecord* event, CPagerService* pager)
{
    bool locked = false;
    CDaoDatabase* database = EventDatabase(&locked);
    if (!database && locked)
        return ProcedureResult::Held; // a later open succeeds: nothing is done yet
    if (database)
        g_lookups.Check(WardenApp().DatabasePath());
    if (event->m_Flags & EventRecord::kLookupHost)
        event->m_HostName = database ? g_lookups.Alias(event->m_HostAddress, database)
                                     : LookupHostAlias(database, event->m_HostAddress);

    NoteFollowingTrap(*event);
    WriteEventLogEntries(*event);
    qelm::SendToConsolePipe(event->m_HostAddress, ConsolePipeText(event->m_SubsystemName, event->m_StatusString));

    LONG procedure = database ? g_lookups.Procedure(*event, database) : 0;
    std::printf("Looking up Procedure (%d)\n", static_cast<int>(procedure));
    if (procedure == 0) {
        std::printf("Procedure not found using trap IP Address %s\n", DottedAddress(event->m_HostAddress).c_str());
        std::printf("Attempting IP lookup by host name %s\n", event->m_HostName.c_str());
        const DWORD address = database ? g_lookups.AddressByName(event->m_HostName, database) : 0;
        if (address == 0) {
            std::printf("Host lookup attempt unsuccessful.\n");
            return ProcedureResult::Done;
        }
        std::printf("Host lookup successful, using IP Address %s for trap\n", DottedAddress(address).c_str());
        event->m_HostAddress = address;
        procedure = g_lookups.Procedure(*event, database);
        std::printf("Looking up Procedure (%d)\n", static_cast<int>(procedure));
        if (procedure == 0)
            return ProcedureResult::Done;
    }

    if (pager) {
        // The pager's port for its next open: 7 data bits, even parity, one stop bit.
        std::string port;
        DWORD baud = 0;
        g_pagerSettings.Get(port, baud);
        pager->ConfigurePort(port, baud);
    }

    const std::vector<LONG> profiles = g_lookups.Profiles(procedure, database);
    for (LONG profile : profiles) {
        std::printf("Running Procedure\n");
        NotifyProfile(profile, event, pager);
    }
    return ProcedureResult::Done;
}

void NotifyProfile(long profileId, EventRecord* event, CPagerService* pager)
{
    CDaoDatabase* database = EventDatabase();
    if (!database)
        return;
    try {
        CDbProfile profile(database);
        profile.Open(dbOpenDynaset, "SELECT * FROM [Profiles] WHERE [Id] = ?", 0, {static_cast<LONG>(profileId)});
        std::printf("Looking up Profile (%d)...\n", static_cast<int>(profileId));
        for (; !profile.IsEOF(); profile.MoveNext()) {
            std::printf("Profile: %s\n", profile.m_Name.c_str());
            RunProfileActions(profile, event, pager);
            std::fflush(nullptr);
        }
        profile.Close();
    } catch (const CDaoException& e) {
        PrintDatabaseFailure(e);
    }
}

} // namespace warden

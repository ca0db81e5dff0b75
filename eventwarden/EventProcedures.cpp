#include "eventwarden/EventProcedures.h"

#include "eventwarden/EventWarden.h"
#include "eventwarden/PagerService.h"
#include "eventwarden/TrapProfiles.h"
#include "eventwarden/WardenLookups.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/service/Service.h"
#include "platform/win32/FormatMessage.h"
#include "platform/win32/LastError.h"
#include "qelm/StatusPipe.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/db/EventSettings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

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

std::string TrapPrefix(const EventRecord& event)
{
    return "Trap received from (Host:" + event.m_HostName + ", Subsystem:" + event.m_SubsystemName + ") : ";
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

// A failed write is told once per burst of failures: on standard error, and
// as the status text that the service manager shows.
void NoteEventLogWrite(bool written, DWORD error)
{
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
            std::fprintf(stderr, "%s: event log records cannot be written: %s (0x%x)\n", kServiceName,
                         reason.c_str(), static_cast<unsigned>(error));
            std::fflush(stderr);
            status = "Event log records cannot be written: " + reason;
        } else {
            std::fprintf(stderr, "%s: event log records are written again\n", kServiceName);
            std::fflush(stderr);
            status = "Running";
        }
    }
    if (!DebugMode())
        hd::service::Notify("STATUS=" + status);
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

CDaoDatabase* EventDatabase(bool* locked)
{
    if (locked)
        *locked = false;
    CDaoDatabase& database = WardenApp().Database();
    if (database.IsOpen())
        return &database;
    if (!DatabasePathFound())
        SetFoundDatabasePath();
    const std::string path = WardenApp().DatabasePath();
    if (path.empty())
        return nullptr;
    try {
        database.Open(path);
        return &database;
    } catch (const CDaoException& e) {
        std::printf("Unable to open the database %s - %s (%ld)\n", path.c_str(), e.GetDescription().c_str(),
                    e.GetErrorCode());
        if (locked && e.GetErrorCode() == DAO_LOCKED)
            *locked = true;
        return nullptr;
    }
}

ProcedureResult RunEventProcedure(EventRecord* event, CPagerService* pager)
{
    bool locked = false;
    CDaoDatabase* database = EventDatabase(&locked);
    if (!database && locked)
        return ProcedureResult::Held; // a later open succeeds: nothing is done yet
    if (event->m_Flags & EventRecord::kLookupHost)
        event->m_HostName = LookupHostAlias(database, event->m_HostAddress);

    WriteEventLogEntries(*event);
    qelm::SendToConsolePipe(event->m_HostAddress, ConsolePipeText(event->m_SubsystemName, event->m_StatusString));

    LONG procedure = event->FindEventProcedure(database);
    std::printf("Looking up Procedure (%d)\n", static_cast<int>(procedure));
    if (procedure == 0) {
        std::printf("Procedure not found using trap IP Address %lx\n", static_cast<unsigned long>(event->m_HostAddress));
        std::printf("Attempting IP lookup by host name %s\n", event->m_HostName.c_str());
        const DWORD address = LookupHostAddressByName(database, event->m_HostName);
        if (address == 0) {
            std::printf("Host lookup attempt unsuccessful.\n");
            return ProcedureResult::Done;
        }
        std::printf("Host lookup successful, using IP Address %lx for trap\n", static_cast<unsigned long>(address));
        event->m_HostAddress = address;
        procedure = event->FindEventProcedure(database);
        std::printf("Looking up Procedure (%d)\n", static_cast<int>(procedure));
        if (procedure == 0)
            return ProcedureResult::Done;
    }

    if (pager) {
        // The pager's port for its next open: 7 data bits, even parity, one stop bit.
        // A value the console has not written is at the default its dialog shows.
        std::string port = qelm::evw::kDefaultPagerComPort;
        DWORD baud = qelm::evw::kDefaultPagerBaudRate;
        HKEY key = nullptr;
        const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, qelm::evw::kKey, 0, KEY_READ, &key);
        if (opened == ERROR_SUCCESS) {
            char name[65] = {};
            DWORD size = sizeof name - 1, type = 0;
            if (RegQueryValueExA(key, "PagerCOMPort", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ && name[0])
                port.assign(name, strnlen(name, sizeof name));
            DWORD value = 0;
            size = sizeof value;
            if (RegQueryValueExA(key, "PagerBaudRate", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                    ERROR_SUCCESS &&
                type == REG_DWORD && value)
                baud = value;
            RegCloseKey(key);
        } else if (opened != ERROR_FILE_NOT_FOUND) {
            std::printf("Error accessing Navdesk registry information.\n");
        }
        pager->ConfigurePort(port, baud);
    }

    std::vector<LONG> profiles;
    try {
        CDbProcedureProfile rows(database);
        rows.Open(dbOpenDynaset, "SELECT * FROM [ProcedureProfile] WHERE [EventProcedureId] = ?", 0, {procedure});
        for (; !rows.IsEOF(); rows.MoveNext())
            profiles.push_back(rows.m_ProfileId);
        rows.Close();
    } catch (const CDaoException& e) {
        PrintDatabaseFailure(e);
    }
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

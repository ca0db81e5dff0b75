// What a notification profile asks for: a page request for the pager, a mail
// through the messenger program, a script with the event in its environment.
#include "eventwarden/EventProcedures.h"
#include "eventwarden/EventJournal.h"
#include "eventwarden/PagerService.h"
#include "eventwarden/TrapProfiles.h"
#include "eventwarden/WardenLookups.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/win32/Clock.h"
#include "qelm/db/ConsoleDb.h"
#include "qelm/db/EventSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace warden {

namespace {

// The index is the position of the digit in the status string, so the order here must stay that of
// the digits: a '2' at position 3 gives "Fan failed." BuildPageText must not read entry 0, as a
// string cannot be made from null.
const char* const kFailedPageTexts[kMaxStatusEntries] = {
    nullptr, // digit 0 names the host
    "Physical Disk failed.",
    "Power supply failed.",
    "Fan failed.",
    "Cache battery low/failed.",
    "Temperature out of range.",
    "This controller failed.",
    "Subsystem communication failed.",
    "Other controller failed.",
    "External input failed.",
    "Virtual disk failed.",
};

// Shared by BuildPageText and the trap message in RunProfileActions, so that both begin alike.
// Host "srv1" with subsystem "array0" gives "QELM Trap from (srv1, array0) : ".
std::string PagePrefix(const EventRecord& event)
{
    return "QELM Trap from (" + event.m_HostName + ", " + event.m_SubsystemName + ") : ";
}

// Each start writes its note (the journal's mark of it) from the started
// process itself.
bool StartDetached(const std::string& application, std::string commandLine, std::string* environment,
                   hd::process::ChildNote& note)
{
    // The environment goes as a bare pointer without a length, so the block has to carry its own
    // closing NULs, as ScriptEnvironment makes it.
    PROCESS_INFORMATION info{};
    if (!hd::process::CreateProcessNoting(application.c_str(), commandLine.empty() ? nullptr : commandLine.data(),
                                          CREATE_NEW_CONSOLE, environment ? environment->data() : nullptr, nullptr,
                                          {}, note, &info))
        return false;
    // Nothing here waits for the program. Closing the handles does not end it, but keeping them
    // would leak two for each start.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

// The messenger gets the mail password on a pipe that becomes its descriptor
// 3 ("-p @3"), never on its command line, which every local user can read.
bool StartMessenger(const std::string& profileName, std::string commandLine, const std::string& password,
                    hd::process::ChildNote& note)
{
    int ends[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile. The
    // messenger gets its end through the descriptor list of the start below.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    // The pipe holds the password before the messenger runs. It is written
    // without waiting: one too long for the pipe would otherwise hold this
    // thread for good, as nothing reads the pipe yet.
    const std::string line = password + "\n";
    const int flags = ::fcntl(ends[1], F_GETFL);
    // O_NONBLOCK is added to the flags just read, because F_SETFL replaces them. A short write
    // counts as a failure like an error does, since the messenger would otherwise read a cut
    // password.
    const bool written = flags >= 0 && ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) == 0 &&
                         ::write(ends[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(ends[1]);
    if (!written)
        std::printf("The mail password of %s cannot be passed to the messenger: no mail is sent.\n",
                    profileName.c_str());
    PROCESS_INFORMATION info{};
    // A failed write skips the start, and the caller sees the same false as for a start that
    // failed. Our write end is closed by now, so the messenger meets the end of the pipe after the
    // one line instead of waiting for more.
    const bool started = written && hd::process::CreateProcessNoting(kMessengerProgram, commandLine.data(),
                                                                     CREATE_NEW_CONSOLE, nullptr, nullptr,
                                                                     {ends[0]}, note, &info);
    if (started) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    ::close(ends[0]);
    return started;
}

// The event's next program start, unless a run before had made it already.
void StartProgramOnce(EventRecord* event, const char* what, const EventJournal::ProgramStart& start)
{
    // The slot is counted even when the start is then skipped, so a rerun gives the same program
    // the same number as long as the order of the calls stays. From a count of 0, mail takes 1 and
    // script 2; if 1 is in m_StartedPrograms, the mail is skipped and the script still starts.
    const unsigned slot = ++event->m_ProgramStarts;
    if (event->m_StartedPrograms.count(slot)) {
        std::printf("The %s of %s %s %s was started before the service ended: it is not started again\n", what,
                    event->m_HostName.c_str(), event->m_SubsystemName.c_str(), event->m_StatusString.c_str());
        return;
    }
    WardenJournal().StartProgram(event->m_JournalId, slot, start);
}

// The result counts only when ok is true. A value of another type, or one longer than the four
// bytes of room, sets ok to false.
LONG ReadDword(HKEY key, const char* name, bool& ok)
{
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD;
    return static_cast<LONG>(value);
}

} // namespace

// Each '2' among the leading digits is a failed part and adds one text; other digits add nothing.
// With digits "202", host "srv1" and subsystem "array0" the page reads "QELM Trap from (srv1,
// array0) : (2) srv1 agent communication lost., Power supply failed."
std::string BuildPageText(const EventRecord& event)
{
    const std::string digits = LeadingStatusDigits(event.m_StatusString);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] != '2')
            continue;
        texts.push_back(i == 0 ? event.m_HostName + " agent communication lost." : kFailedPageTexts[i]);
    }
    // Without a failed digit the result is a single space, without the prefix, and not an empty
    // string.
    if (texts.empty())
        return " ";
    std::string text = PagePrefix(event);
    if (texts.size() > 1)
        text += "(" + std::to_string(texts.size()) + ") ";
    for (std::size_t i = 0; i < texts.size(); ++i)
        text += (i ? ", " : "") + texts[i];
    return text;
}

// Finds the page code stored for a digit position, 0 to 10. The subkeys are not named by position,
// so they are searched for the one whose "Position" matches. 0 means no code, which FindPageCode
// takes as a sign to try the next failed digit.
LONG LoadPagerCodes(int position)
{
    if (position < 0 || position > 10)
        return 0;
    HKEY codes = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, qelm::evw::kPageCodesKey, 0, KEY_READ, &codes);
    // Codes the console never wrote are the ones its Pager Codes dialog shows.
    if (opened == ERROR_FILE_NOT_FOUND)
        return static_cast<LONG>(qelm::evw::DefaultPageCodeAt(position));
    // Other failures, such as denied access, do not fall back to the defaults: the codes may have
    // been set and merely be out of reach.
    if (opened != ERROR_SUCCESS) {
        std::printf("Error accessing EVW registry information.\n");
        return 0;
    }
    DWORD count = 0;
    if (RegQueryInfoKeyA(codes, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        std::printf("Error on Enum of pager codes in registry.\n");
        RegCloseKey(codes);
        return 0;
    }
    LONG result = 0;
    for (DWORD index = 0; index < count; ++index) {
        char name[256];
        DWORD chars = sizeof name;
        HKEY entry = nullptr;
        // An entry that cannot be read ends the search with 0, and the entries after it are not
        // looked at. The handle is still null when the open fails, so there is nothing to close
        // here.
        if (RegEnumKeyExA(codes, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            RegOpenKeyExA(codes, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) {
            std::printf("Error accessing registry entry for pager code (%d).\n", static_cast<int>(index));
            break;
        }
        bool ok = false;
        const LONG where = ReadDword(entry, "Position", ok);
        if (!ok) {
            std::printf("Error accessing registry entry for pager code (%d).\n", static_cast<int>(index));
            RegCloseKey(entry);
            break;
        }
        // The first entry with the position decides, even when its code cannot be read; a second
        // one for the same position is not reached.
        if (where == position) {
            result = ReadDword(entry, "PageCode", ok);
            if (!ok) {
                std::printf("Error accessing registry entry for pager code index %d.\n", position);
                result = 0;
            }
            RegCloseKey(entry);
            break;
        }
        RegCloseKey(entry);
    }
    RegCloseKey(codes);
    return result;
}

// The lowest failed position that has a code wins. For "10200200000" position 2 is asked first,
// and position 5 only if 2 gives 0. Each question reads the registry afresh, so changed codes
// count from the next page on.
LONG FindPageCode(const EventRecord& event)
{
    const std::string digits = LeadingStatusDigits(event.m_StatusString);
    for (std::size_t i = 0; i < digits.size(); ++i)
        if (digits[i] == '2')
            if (const LONG code = LoadPagerCodes(static_cast<int>(i)))
                return code;
    return 0;
}

// The schedule is "start:end" in seconds of the local day, the end not included. "28800:61200" is
// on duty from 8:00 up to 17:00. Text that is no number reads as 0, so an empty schedule is on
// duty around the clock.
bool OnPagerDuty(const std::string& schedule, long secondsOfDay)
{
    const std::size_t colon = schedule.find(':');
    const long start = std::atol(schedule.substr(0, colon).c_str());
    // Without a colon the end is 0, so "28800" alone runs from 8:00 to midnight through the last
    // return below.
    const long end = colon == std::string::npos ? 0 : std::atol(schedule.substr(colon + 1).c_str());
    if (start == 0 && end == 0)
        return true;
    // An equal start and end other than 0 leaves no second on duty.
    if (end >= start)
        return secondsOfDay >= start && secondsOfDay < end;
    // The span runs over midnight: "79200:21600" covers 22:00 to 24:00 and 0:00 to 6:00, hence
    // "or" in place of "and".
    return secondsOfDay >= start || secondsOfDay < end;
}

// Taken from the broken-down local time, so it follows the clock on the wall also on days when
// daylight saving changes. 13:05:09 gives 46800 + 300 + 9 = 47109. localtime_r fills our own
// buffer, where localtime would share one between threads.
long LocalSecondsOfDay()
{
    const std::time_t now = hd::win32::ClockWallTime();
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
}

// The "@3" must agree with the descriptor StartMessenger passes on; change one only together with
// the other.
std::string MessengerCommandLine(const std::string& login, const std::string& recipient)
{
    return "-m Trap Str -n " + login + " -p @3 -s QELM Trap -t " + recipient;
}

std::string ScriptEnvironment(const EventRecord& event)
{
    std::string block;
    for (const std::string& variable :
         {"QELMEVHOSTNAME=" + event.m_HostName, std::string("QELMEVSEVERITY=Error"),
          std::string("QELMEVENTTYPE=Error Trap"), "QELMEVSOURCE=" + event.m_SubsystemName,
          "QELMEVDESCRIPTION=" + event.m_StatusString}) {
        block += variable;
        block += '\0';
    }
    // Each variable ends in a NUL, and one more NUL ends the block. Without it a reader would run
    // on past the last variable.
    block += '\0';
    return block;
}

// Marks a trap that closely follows another failure trap of the same agent and subsystem, so that
// RunProfileActions sends no second page for it. It has to run before the actions, which only read
// m_PageFolded.
void NoteFollowingTrap(EventRecord& event)
{
    // A second run for the same event would find the event's own stamp, a difference of 0, and
    // could fold its only page.
    if (event.m_FoldNoted)
        return;
    event.m_FoldNoted = true;
    const auto* trap = dynamic_cast<const SnmpTrapEventRecord*>(&event);
    if (!trap || trap->m_GenericTrap != SNMP_GENERICTRAP_ENTERSPECIFIC)
        return;
    AsnObjectIdentifier agent{};
    if (!SnmpMgrStrToOid(const_cast<char*>(qelm::evw::kAgentTrapEnterprise), &agent))
        return;
    const bool ours = SnmpUtilOidCmp(const_cast<AsnObjectIdentifier*>(&trap->m_Enterprise), &agent) == 0;
    SnmpUtilOidFree(&agent);
    if (!ours)
        return;
    // The warnings and errors of the agent's physical and virtual device traps.
    const auto specific = static_cast<std::uint32_t>(trap->m_SpecificTrap);
    // The table holds each warning directly before its error, so isOf(1) covers entries 1 and 2,
    // and isOf(4) covers 4 and 5. Reordering the table breaks this test.
    auto isOf = [specific](std::size_t warning) {
        return specific == qelm::evw::kAgentTrapProfiles[warning].specific ||
               specific == qelm::evw::kAgentTrapProfiles[warning + 1].specific;
    };
    if (!isOf(1) && !isOf(4))
        return;
    const bool diskWarning = specific == qelm::evw::kAgentTrapProfiles[1].specific;

    // The last failure trap that paged, of each agent address and subsystem.
    struct Paged {
        AsnTimeticks stamp;
        bool diskWarning;
    };
    // The map outlives the call and is shared by its callers, so the search and the update below
    // happen under one hold of the lock.
    static std::mutex lock;
    static std::map<std::pair<DWORD, std::string>, Paged> lastPaged;
    // Senders are counted by what they put in their traps: past this many
    // the memory starts anew (a fold missed, never a page).
    constexpr std::size_t kMostSenders = 4096;
    constexpr AsnTimeticks kSamePoll = 100; // hundredths of a second
    std::lock_guard<std::mutex> hold(lock);
    const auto key = std::make_pair(trap->m_HostAddress, trap->m_SubsystemName);
    const auto at = lastPaged.find(key);
    if (at != lastPaged.end()) {
        const AsnTimeticks a = at->second.stamp, b = trap->m_TimeStamp;
        // The stamps are unsigned, so the smaller is taken from the larger and the order of
        // arrival does not matter: 5000 and 5080 fold, 5000 and 5101 do not. Two disk warnings are
        // never folded into each other.
        if ((a > b ? a - b : b - a) <= kSamePoll && !(diskWarning && at->second.diskWarning)) {
            // The remembered stamp stays that of the trap that was not folded, so a row of close
            // traps cannot fold without end: after 5000, 5080 is folded, but 5150 is not.
            event.m_PageFolded = true;
            return;
        }
    }
    if (at == lastPaged.end() && lastPaged.size() >= kMostSenders)
        lastPaged.clear();
    lastPaged[key] = Paged{trap->m_TimeStamp, diskWarning};
}

// Page, mail and script are chosen by their own flags, and one does not depend on another's
// success: a pager off duty still leaves the mail and the script to run. The event must not be
// null. It is changed on the way, in its subsystem name and its count of program starts.
void RunProfileActions(CDbProfile& profile, EventRecord* event, CPagerService* pager)
{
    CDaoDatabase* database = EventDatabase();
    if (profile.m_Flags & kProfilePage) {
        auto request = std::make_unique<CPageRequest>();
        request->m_Alphanumeric = profile.m_PagerAlphanumeric != FALSE;
        request->m_DialString = profile.m_PagerDialString;
        request->m_PagerId = profile.m_PagerId;
        request->m_Schedule = profile.m_PagerSchedule;
        request->m_ProfileName = profile.m_Name;
        if (!OnPagerDuty(request->m_Schedule, LocalSecondsOfDay())) {
            std::printf("%s off pager duty\n", profile.m_Name.c_str());
        } else {
            // -1 means that no number was found; the request then keeps the number it was made
            // with.
            if (const LONG number = LookupHostNumber(database, event->m_HostAddress); number != -1)
                request->m_HostNumber = number;
            // Filled in before the number lookup and the message, which both use the name. The
            // change stays in the event, so the script's environment shows it too.
            if (event->m_SubsystemName.empty() && event->m_TrapProfile)
                event->m_SubsystemName = event->m_TrapProfile->m_DefaultSubsysName;
            if (const LONG number = LookupSubsystemNumber(database, event->m_HostAddress, event->m_SubsystemName);
                number != -1)
                request->m_SubsystemNumber = number;
            if (event->m_Kind == EventRecord::kProfileTrap && event->m_TrapProfile) {
                if (event->m_TrapProfile->ShouldPage(*event) && !event->m_PageFolded) {
                    request->m_PageCode = event->m_TrapProfile->GetNumericCode();
                    if (request->m_Alphanumeric)
                        request->m_Message = PagePrefix(*event) + event->m_TrapProfile->FormatMessage(*event);
                }
            } else if (event->m_Kind == EventRecord::kStatusEvent) {
                if (request->m_Alphanumeric)
                    request->m_Message = BuildPageText(*event);
                request->m_PageCode = FindPageCode(*event);
            }
            // Code 0 means that there is nothing to page. The pager takes over a queued request
            // through release(); otherwise the unique_ptr deletes it here.
            if (request->m_PageCode != 0 && pager)
                pager->QueuePage(request.release());
        }
    }
    // A program once started cannot be taken back: after a crash the event
    // runs again without the programs it had started.
    if (profile.m_Flags & kProfileMail) {
        StartProgramOnce(event, "mail", [&](hd::process::ChildNote& note) {
            return StartMessenger(profile.m_Name,
                                  MessengerCommandLine(profile.m_EmailLoginName, profile.m_EmailRecepient),
                                  profile.m_EmailPassword, note);
        });
    }
    if ((profile.m_Flags & kProfileScript) && !profile.m_ScriptFilename.empty()) {
        StartProgramOnce(event, "script", [&](hd::process::ChildNote& note) {
            // Built inside the callback, so the block lives as long as the start that reads it.
            std::string environment = ScriptEnvironment(*event);
            return StartDetached(profile.m_ScriptFilename, std::string(), &environment, note);
        });
    }
    std::fflush(nullptr);
}

} // namespace warden

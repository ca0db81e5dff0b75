/*
 * Writes the agent's log texts to the Windows event log and, for sense reports, to a file for each
 * controller. The public functions choose the record's type and id and build its text, and Report
 * writes it if the kLogToEventLog switch is on. LogSenseEvent also appends to the controller's
 * file while the marker file exists, whatever the switches say. One mutex guards both the event
 * log handle and the files.
 */
#include "zqlink/controller/AgentLog.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/eventlog/EventLog.h"
#include "platform/net/Winsock.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::atomic<std::uint32_t> g_switches{0};

std::mutex& WriteLock()
{
    // Created on first use, so logging also works while other static objects are still being set
    // up.
    static std::mutex lock;
    return lock;
}

// Registered once per process; a failed registration is tried again next time.
HANDLE EventSource()
{
    // The caller must hold WriteLock, because the handle is tested and set here without a guard of
    // its own.
    static HANDLE source = nullptr;
    if (!source)
        source = RegisterEventSourceA(nullptr, kAgentEventSource);
    return source;
}

void Report(WORD type, std::uint32_t id, const FNCString& text)
{
    const std::uint32_t switches = g_switches.load();
    if (!(switches & kLogToEventLog))
        return;
    std::lock_guard<std::mutex> guard(WriteLock());
    HANDLE source = EventSource();
    if (!source)
        return;
    // ReportEventA takes strings that end in a NUL, so the text is copied into one that surely
    // does. Text after an embedded NUL is not logged.
    const std::string copy(text.Data(), text.Length());
    LPCSTR strings[] = {copy.c_str()};
    ReportEventA(source, type, 0, id, nullptr, 1, 0, strings, nullptr);
}

// The port number of "\\.\scsiN:"; -1 for anything else.
int PortNumber(const FNCString& name)
{
    int port = -1;
    char end = 0;
    if (std::sscanf(name.Data(), "\\\\.\\scsi%d%c", &port, &end) != 2 || end != ':' || port < 0 || port > 255)
        return -1;
    // sscanf is too lenient: it takes "\\.\scsi01:" as port 1 and ignores text after the colon.
    // Building the name again from the number and comparing the two turns both away.
    return std::string(name.Data(), name.Length()) == "\\\\.\\scsi" + std::to_string(port) + ":" ? port : -1;
}

// The host's name as a file name part: characters that a path would take apart
// become '_'.
std::string HostPart()
{
    char host[256] = {};
    // One byte less than the buffer is offered, so the last byte stays zero even if a long name
    // comes back without its end.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "localhost";
    std::string name = host;
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    if (name == "." || name == "..")
        name = "localhost";
    return name;
}

} // namespace

void SetLogOptions(std::uint32_t switches) { g_switches = switches; }

std::uint32_t GetLogOptions() { return g_switches.load(); }

void LogMessage(const FNCString& text) { Report(EVENTLOG_INFORMATION_TYPE, kLogMessageEventId, text); }

void LogControllerEvent(const FNCString& text, int severity)
{
    // Values above 2 count as errors, and negative ones as information.
    const WORD type = severity >= 2 ? EVENTLOG_ERROR_TYPE : severity == 1 ? EVENTLOG_WARNING_TYPE
                                                                           : EVENTLOG_INFORMATION_TYPE;
    Report(type, kControllerEventId, text);
}

void LogControllerNotAnswering(const FNCString& controllerName, const FNCString& reason)
{
    FNCString text("Controller ");
    text.Append(controllerName);
    text.Append(" is not answering its status poll");
    if (reason.Length() > 0) {
        text.Append(": ");
        text.Append(reason);
    } else {
        text.Append(".");
    }
    Report(EVENTLOG_ERROR_TYPE, kControllerAnswerEventId, text);
}

void LogControllerAnswersAgain(const FNCString& controllerName)
{
    FNCString text("Controller ");
    text.Append(controllerName);
    text.Append(" answers its status poll again.");
    Report(EVENTLOG_INFORMATION_TYPE, kControllerAnswerEventId, text);
}

std::filesystem::path SenseEventLogFolder() { return hd::WindowsDirectory() / "SYSTEM32" / "QELMSupLogs"; }

std::filesystem::path SenseEventLogMarker() { return SenseEventLogFolder() / "ZQ410EventLogEnable"; }

std::filesystem::path SenseEventLogFile(const FNCString& controllerName)
{
    const int port = PortNumber(controllerName);
    if (port < 0)
        return {};
    return SenseEventLogFolder() / ("ZQ410Events_" + HostPart() + "_scsi" + std::to_string(port) + ".log");
}

void LogSenseEvent(const FNCString& controllerName, const FNCString& report)
{
    Report(EVENTLOG_INFORMATION_TYPE, kSenseReportEventId, report);
    // With an error code the test does not throw; a folder that cannot be read counts as having no
    // marker.
    std::error_code error;
    if (!std::filesystem::exists(SenseEventLogMarker(), error))
        return;
    const std::filesystem::path file = SenseEventLogFile(controllerName);
    if (file.empty())
        return;
    // Report above has already released this lock. It is not recursive, so calling Report while
    // holding it would block for good.
    std::lock_guard<std::mutex> guard(WriteLock());
    // Binary mode keeps the line ends of the report as they are, and nothing is added between
    // reports.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(report.Data(), static_cast<std::streamsize>(report.Length()));
}

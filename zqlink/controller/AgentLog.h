#pragma once
// The agent side's logs. Everything goes through the NT event log under the
// source "HMZQ", and only while log switch bit 0 is on (bit 1 feeds a sink
// that keeps nothing); the switches are off until SetLogOptions turns them on,
// so a process that never sets them logs nothing. Event ids:
//   1  a line of the library (LogMessage)
//   2  a sense report of a controller (LogSenseEvent)
//   3  a controller event with its text (LogControllerEvent), typed by severity
//   4  a controller that stops answering its status poll, or answers again
//
// Sense reports are also appended to the controller's own event log file,
// <Windows>\SYSTEM32\QELMSupLogs\ZQ410Events_<host>_scsi<N>.log, for as long as
// the marker file "ZQ410EventLogEnable" exists in that folder: an administrator
// turns the file on and off by creating and deleting the marker.
#include "foundation/FNCString.h"

#include <cstdint>
#include <filesystem>

inline constexpr const char* kAgentEventSource = "HMZQ";
inline constexpr std::uint32_t kLogMessageEventId = 1;
inline constexpr std::uint32_t kSenseReportEventId = 2;
inline constexpr std::uint32_t kControllerEventId = 3;
inline constexpr std::uint32_t kControllerAnswerEventId = 4;

// Log switches.
inline constexpr std::uint32_t kLogToEventLog = 0x1;
inline constexpr std::uint32_t kLogToNothing = 0x2;

void SetLogOptions(std::uint32_t switches);
std::uint32_t GetLogOptions();

// One line of the library, as an information record.
void LogMessage(const FNCString& text);
// The sense report of one controller event-log entry; `controllerName` is the
// controller's port name ("\\.\scsi0:").
void LogSenseEvent(const FNCString& controllerName, const FNCString& report);
// A controller event's text; severity 0 information, 1 warning, 2 error.
void LogControllerEvent(const FNCString& text, int severity);
// The status poll of a controller (its port name, "\\.\scsi0:") has
// stopped getting answers (an error record with the reason), or gets them
// again (an information record).
void LogControllerNotAnswering(const FNCString& controllerName, const FNCString& reason);
void LogControllerAnswersAgain(const FNCString& controllerName);

// The folder of the event log files and its enable marker.
std::filesystem::path SenseEventLogFolder();
std::filesystem::path SenseEventLogMarker();
// The event log file of a controller; empty when the name is not a port name.
std::filesystem::path SenseEventLogFile(const FNCString& controllerName);

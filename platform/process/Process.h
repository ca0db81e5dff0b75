#pragma once
// Starting programs: CreateProcess over posix_spawn, never through a shell.
//
// The command line is split by the Windows rules (CommandLineToArgv and the C
// runtime): blanks and tabs separate words, "..." groups them, 2n backslashes
// before a quote give n backslashes and a grouping quote, 2n+1 give n and a
// literal quote, "" inside quotes is a literal quote; the first word (the program)
// takes no backslash rules. The child's argv is exactly these words. Without an
// application name the first word names the program; with one, that names it and
// the command line is still the whole argv, as on Windows (a null or empty command
// line gives argv = { application name }).
//
// Finding the program: a name with a "/" is taken as it stands (relative to the
// caller's current directory); a bare name is looked for in the calling program's
// own directory, the current directory and then PATH. A name ending in ".exe"
// that is not found also tries the name without it ("HelmMsnger.exe" runs
// "HelmMsnger"). A file that the system cannot execute directly (a script without
// "#!") runs under /bin/sh.
//
// The environment block is "NAME=value\0...\0\0"; the child gets exactly those
// variables (null: a copy of the caller's). No descriptor beyond standard input,
// output and error passes to the child, whatever bInheritHandles says. A child
// started with CREATE_NEW_CONSOLE, DETACHED_PROCESS or CREATE_NEW_PROCESS_GROUP gets
// a process group of its own, so the terminal's Ctrl-C is not sent to it.
//
// Every child is reaped as soon as it ends, whether or not its handles are still
// open: none is left a zombie. The process handle (and the thread handle, an
// object of its own) is signalled when the child has ended: WaitForSingleObject
// and WaitForMultipleObjects work on them like on any kernel object.
#include "platform/win32/Sync.h"
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;
using STARTUPINFO = STARTUPINFOA;
using LPSTARTUPINFO = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The start-up information is accepted and not used (the child shares the
// caller's standard input, output and error). CREATE_SUSPENDED is not supported
// (ERROR_NOT_SUPPORTED), nor is a wide environment (ERROR_INVALID_PARAMETER).
// Failures: ERROR_FILE_NOT_FOUND (no such program), ERROR_ACCESS_DENIED (not
// executable), ERROR_DIRECTORY (no such current directory), ERROR_INVALID_PARAMETER.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
void GetStartupInfoA(LPSTARTUPINFOA startupInfo);
// STILL_ACTIVE while the child runs; then its exit status (128 + the signal for a
// child killed by a signal, the given code after TerminateProcess).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Kills the child (SIGKILL); its exit code becomes the given one.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);

#define CreateProcess CreateProcessA
#define GetStartupInfo GetStartupInfoA

namespace hd::process {

// The process object behind a process handle: an event that is set when the child ends.
class ProcessObject : public hd::win32::EventObject {
public:
    explicit ProcessObject(int pid);
    int Pid() const { return pid_; }
    DWORD ExitCode() const;
    // Called once by the reaper.
    void Ended(DWORD exitCode);
    void OverrideExitCode(DWORD exitCode);
    // The object of the child's thread handle: set together with the process.
    const std::shared_ptr<hd::win32::EventObject>& MainThread() const { return thread_; }

private:
    const int pid_;
    const std::shared_ptr<hd::win32::EventObject> thread_;
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
    std::atomic<bool> overridden_{false};
};

// The words of a command line by the Windows rules above.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// One word quoted so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(std::string_view word);
// The variables of an environment block; false when it holds more than 1 MiB
// without its closing empty string.
bool ParseEnvironmentBlock(const char* block, std::vector<std::string>& out);
// An environment block of the given "NAME=value" entries.
std::string MakeEnvironmentBlock(const std::vector<std::string>& entries);
// Where a program name leads (rules above); empty with the error code when nowhere.
std::string FindProgram(const std::string& name, DWORD& error);

// CreateProcessA, and the given descriptors of this process pass to the child
// as its descriptors 3, 4, ... in that order (nothing else passes). An invalid
// descriptor gives ERROR_INVALID_HANDLE.
BOOL CreateProcessPassing(LPCSTR applicationName, LPSTR commandLine, DWORD creationFlags, LPVOID environment,
                          LPCSTR currentDirectory, const std::vector<int>& descriptors,
                          LPPROCESS_INFORMATION processInformation);

// A line that the started child writes itself, with one write(2) to a
// descriptor of this process (an O_APPEND file), once it exists and just
// before it runs the program. It is there if and only if the child came to
// be: a caller that dies at any moment of the start never leaves the line
// without the child, nor the child without the line. The call returns once
// the child has run the program or failed to; `written` tells whether the
// line went out whole. The descriptor itself does not pass to the program.
struct ChildNote {
    int fd = -1;
    std::string_view text;
    bool written = false;
    // Written after `text` when the program could not be run (a failed
    // exec); `undone` tells whether it went out whole.
    std::string_view undo = {};
    bool undone = false;
};

// CreateProcessPassing, with the note written by the child (no note when its
// descriptor is -1).
BOOL CreateProcessNoting(LPCSTR applicationName, LPSTR commandLine, DWORD creationFlags, LPVOID environment,
                         LPCSTR currentDirectory, const std::vector<int>& descriptors, ChildNote& note,
                         LPPROCESS_INFORMATION processInformation);

} // namespace hd::process

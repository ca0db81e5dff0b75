#include "platform/process/Process.h"

#include "platform/win32/LastError.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

const std::string kProbe = PROBE_PROGRAM;

Words Lines(const fs::path& file)
{
    std::ifstream in(file);
    Words out;
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Starts a command line; answers the process information (handles null on failure).
PROCESS_INFORMATION Start(const std::string& commandLine, const char* application = nullptr,
                          const std::string* environment = nullptr, const char* directory = nullptr,
                          DWORD flags = 0)
{
    STARTUPINFOA si;
    GetStartupInfoA(&si);
    PROCESS_INFORMATION pi{};
    std::string line = commandLine; // CreateProcess takes a writable command line
    if (!CreateProcessA(application, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, flags,
                        environment ? const_cast<char*>(environment->data()) : nullptr, directory, &si, &pi))
        return PROCESS_INFORMATION{};
    return pi;
}

DWORD Finish(PROCESS_INFORMATION& pi)
{
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

// True once the process is gone from the process table (reaped, not a zombie).
bool GoneWithin(pid_t pid, int milliseconds)
{
    for (int i = 0; i < milliseconds / 5; ++i) {
        if (!fs::exists("/proc/" + std::to_string(pid)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

TEST(Processes, TheEnvironmentIsExactlyTheBlock)
{
    const fs::path out = hdtest::TestHome() / "env.txt";
    // As the event service starts a notification script.
    const Words vars = {"QELMEVHOSTNAME=alpha", "QELMEVSEVERITY=Error", "QELMEVENTTYPE=Error Trap",
                        "QELMEVSOURCE=zq0", "QELMEVDESCRIPTION=20000000000"};
    const std::string block = hd::process::MakeEnvironmentBlock(vars);
    PROCESS_INFORMATION pi = Start("probe env " + out.string(), kProbe.c_str(), &block);
    ASSERT_NE(pi.hProcess, nullptr) << GetLastError();
    EXPECT_EQ(Finish(pi), 0u);
    EXPECT_EQ(Lines(out), vars);

    // An empty block: no variables at all. No block: the caller's own.
    const std::string none = hd::process::MakeEnvironmentBlock({});
    pi = Start("probe env " + out.string(), kProbe.c_str(), &none);
    ASSERT_NE(pi.hProcess, nullptr);
    Finish(pi);
    EXPECT_TRUE(Lines(out).empty());
    setenv("HD_PROCESS_TEST_MARK", "inherited", 1);
    pi = Start("probe env " + out.string(), kProbe.c_str());
    ASSERT_NE(pi.hProcess, nullptr);
    Finish(pi);
    const Words inherited = Lines(out);
    EXPECT_NE(std::find(inherited.begin(), inherited.end(), "HD_PROCESS_TEST_MARK=inherited"), inherited.end());
}

TEST(Processes, TheCommandLineIsTheWholeArgv)
{
    const fs::path out = hdtest::TestHome() / "args with blank.txt";
    const std::string quotedOut = hd::process::QuoteArgument(out.string());
    // Without an application name the first word is the program.
    PROCESS_INFORMATION pi =
        Start(hd::process::QuoteArgument(kProbe) + " args " + quotedOut + " \"a b\" c\\\"d \"\" e\\\\");
    ASSERT_NE(pi.hProcess, nullptr) << GetLastError();
    EXPECT_EQ(Finish(pi), 0u);
    EXPECT_EQ(Lines(out), (Words{kProbe, "args", out.string(), "a b", "c\"d", "", "e\\\\"}));

    // With one, the command line still is the argv, first word included.
    pi = Start("messenger args " + quotedOut + " -m Trap", kProbe.c_str());
    ASSERT_NE(pi.hProcess, nullptr);
    Finish(pi);
    EXPECT_EQ(Lines(out), (Words{"messenger", "args", out.string(), "-m", "Trap"}));
}

TEST(Processes, ChildrenAreReapedAndReportTheirEnd)
{
    PROCESS_INFORMATION pi = Start("probe exit 7", kProbe.c_str());
    ASSERT_NE(pi.hProcess, nullptr);
    const pid_t pid = static_cast<pid_t>(pi.dwProcessId);
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    EXPECT_EQ(Finish(pi), 7u);
    EXPECT_TRUE(GoneWithin(pid, 5000));

    // Handles closed at once, as the Tools menu and the event service do: still reaped.
    pi = Start("probe exit 3", kProbe.c_str());
    ASSERT_NE(pi.hProcess, nullptr);
    const pid_t second = static_cast<pid_t>(pi.dwProcessId);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_TRUE(GoneWithin(second, 5000));
    // It is not ours to wait for any more: nobody else may reap it twice.
    EXPECT_EQ(waitpid(second, nullptr, WNOHANG), -1);
}

TEST(Processes, RunningTerminatedAndWaitedFor)
{
    PROCESS_INFORMATION pi = Start("probe sleep 30000", kProbe.c_str());
    ASSERT_NE(pi.hProcess, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    // The thread handle follows the process.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 42));
    HANDLE both[] = {pi.hProcess, pi.hThread};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1)); // already ended
    EXPECT_EQ(Finish(pi), 42u);
}

TEST(Processes, FindsProgramsAsWindowsNamesThem)
{
    // "probe.exe" on the search path runs "probe".
    const fs::path dir = hdtest::TestHome() / "bin";
    fs::create_directories(dir);
    fs::copy_file(kProbe, dir / "HelmProbe");
    setenv("PATH", (dir.string() + ":" + std::getenv("PATH")).c_str(), 1);
    PROCESS_INFORMATION pi = Start("HelmProbe.exe exit 5");
    ASSERT_NE(pi.hProcess, nullptr) << GetLastError();
    EXPECT_EQ(Finish(pi), 5u);
    pi = Start("-m Trap", "HelmProbe.exe"); // the messenger's shape: argv[1] is no mode
    ASSERT_NE(pi.hProcess, nullptr);
    EXPECT_EQ(Finish(pi), 100u);

    // A script without "#!" runs under the shell; with no command line argv is its name.
    const fs::path script = dir / "notify.sh";
    const fs::path marker = hdtest::TestHome() / "marker";
    std::ofstream(script) << "echo \"$QELMEVSOURCE\" > '" << marker.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const std::string block = hd::process::MakeEnvironmentBlock({"QELMEVSOURCE=zq1"});
    pi = Start("", script.c_str(), &block, nullptr, CREATE_NEW_CONSOLE);
    ASSERT_NE(pi.hProcess, nullptr) << GetLastError();
    EXPECT_EQ(Finish(pi), 0u);
    EXPECT_EQ(Lines(marker), Words{"zq1"});
}

TEST(Processes, RefusalsSayWhy)
{
    const fs::path notExecutable = hdtest::TestHome() / "plain.txt";
    std::ofstream(notExecutable) << "text\n";
    struct Case {
        std::string line;
        const char* application;
        const char* directory;
        DWORD flags;
        DWORD error;
    };
    const Case cases[] = {
        {"no-such-program-anywhere x", nullptr, nullptr, 0, ERROR_FILE_NOT_FOUND},
        {"x", "/no/such/program", nullptr, 0, ERROR_FILE_NOT_FOUND},
        {"", nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"x", notExecutable.c_str(), nullptr, 0, ERROR_ACCESS_DENIED},
        {"probe exit 0", kProbe.c_str(), "/no/such/directory", 0, ERROR_DIRECTORY},
        {"probe exit 0", kProbe.c_str(), nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
        {"probe exit 0", kProbe.c_str(), nullptr, CREATE_UNICODE_ENVIRONMENT, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        PROCESS_INFORMATION pi = Start(c.line, c.application, nullptr, c.directory, c.flags);
        EXPECT_EQ(pi.hProcess, nullptr) << c.line;
        EXPECT_EQ(GetLastError(), c.error) << c.line;
    }
    DWORD code;
    EXPECT_FALSE(GetExitCodeProcess(reinterpret_cast<HANDLE>(0x7777), &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Processes, DirectoryAndDescriptors)
{
    const fs::path out = hdtest::TestHome() / "cwd.txt";
    const fs::path dir = hdtest::TestHome() / "work dir";
    fs::create_directories(dir);
    PROCESS_INFORMATION pi = Start("probe cwd " + hd::process::QuoteArgument(out.string()), kProbe.c_str(),
                                   nullptr, dir.c_str());
    ASSERT_NE(pi.hProcess, nullptr);
    Finish(pi);
    EXPECT_EQ(Lines(out), Words{dir.string()});

    // A descriptor of ours without close-on-exec stays ours.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    pi = Start("probe fd " + std::to_string(fd) + " " + out.string(), kProbe.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(pi.hProcess, nullptr);
    Finish(pi);
    EXPECT_EQ(Lines(out), Words{"closed"});
    pi = Start("probe fd 1 " + out.string(), kProbe.c_str());
    Finish(pi);
    EXPECT_EQ(Lines(out), Words{"open"});
    ::close(fd);
}

TEST(Processes, PassedDescriptorsArriveInOrderFromThree)
{
    // One descriptor already at 4 goes to 3 and one at 3 goes to 4: neither is
    // lost to the other on the way.
    const fs::path out = hdtest::TestHome() / "fd.txt";
    int pair[2];
    ASSERT_EQ(::pipe2(pair, O_CLOEXEC), 0);
    const int extra = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(extra, 3);
    for (int probeFd : {3, 4}) {
        std::string line = "probe fd " + std::to_string(probeFd) + " " + out.string();
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(hd::process::CreateProcessPassing(kProbe.c_str(), line.data(), 0, nullptr, nullptr,
                                                      {pair[1], pair[0]}, &pi));
        Finish(pi);
        EXPECT_EQ(Lines(out), Words{"open"}) << probeFd;
    }
    // The child wrote nothing to the pipe and holds no end of it any more.
    ::close(pair[1]);
    char c;
    EXPECT_EQ(::read(pair[0], &c, 1), 0);

    std::string line = "probe exit 0";
    PROCESS_INFORMATION pi{};
    EXPECT_FALSE(hd::process::CreateProcessPassing(kProbe.c_str(), line.data(), 0, nullptr, nullptr, {-1}, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ::close(pair[0]);
    ::close(extra);
}

TEST(Processes, WorksInAForkedChild)
{
    // The parent's reaper runs; the child starts (and reaps) its own.
    PROCESS_INFORMATION pi = Start("probe exit 1", kProbe.c_str());
    ASSERT_NE(pi.hProcess, nullptr);
    Finish(pi);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PROCESS_INFORMATION inner = Start("probe exit 9", kProbe.c_str());
        if (!inner.hProcess)
            _exit(1);
        if (WaitForSingleObject(inner.hProcess, 10000) != WAIT_OBJECT_0)
            _exit(2);
        DWORD code = 0;
        GetExitCodeProcess(inner.hProcess, &code);
        _exit(code == 9 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Processes, AStartedChildWritesItsNoteBeforeTheProgramRuns)
{
    const fs::path notes = hdtest::TestHome() / "notes.txt";
    const fs::path out = hdtest::TestHome() / "noted.txt";
    const fs::path dir = hdtest::TestHome() / "noted dir";
    fs::create_directories(dir);
    // The note's descriptor sits at 3, where the passed one is to go: both
    // arrive, and only the passed one reaches the program (which opens its
    // output at 4).
    const int file = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    int pair[2];
    ASSERT_EQ(::pipe2(pair, O_CLOEXEC), 0);
    const int noteFd = file != 3 && ::fcntl(3, F_GETFD) < 0 ? ::dup3(file, 3, O_CLOEXEC) : file;
    ASSERT_GE(noteFd, 3);
    struct Case {
        std::string line;
        const char* directory;
        DWORD flags;
        std::string expected;
    };
    const Case cases[] = {
        {"probe fd 3 " + out.string(), nullptr, 0, "open"},
        {"probe fd " + std::to_string(std::max(5, file)) + " " + out.string(), nullptr, CREATE_NEW_CONSOLE,
         "closed"},
        {"probe cwd " + hd::process::QuoteArgument(out.string()), dir.c_str(), 0, dir.string()},
    };
    int started = 0;
    for (const Case& c : cases) {
        const std::string text = "note " + std::to_string(++started) + "\n";
        hd::process::ChildNote note{noteFd, text};
        std::string line = c.line;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(hd::process::CreateProcessNoting(kProbe.c_str(), line.data(), c.flags, nullptr, c.directory,
                                                     {pair[0]}, note, &pi))
            << c.line;
        EXPECT_TRUE(note.written) << c.line;
        // The note is in the file when the call returns, the program's result later.
        EXPECT_EQ(Lines(notes).size(), static_cast<std::size_t>(started)) << c.line;
        EXPECT_EQ(Finish(pi), 0u) << c.line;
        EXPECT_EQ(Lines(out), Words{c.expected}) << c.line;
    }
    EXPECT_EQ(Lines(notes), (Words{"note 1", "note 2", "note 3"}));

    // A script without "#!" runs under the shell after its note.
    const fs::path script = hdtest::TestHome() / "noted.sh";
    std::ofstream(script) << "echo ran > '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    hd::process::ChildNote note{noteFd, "note 4\n"};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(hd::process::CreateProcessNoting(script.c_str(), nullptr, 0, nullptr, nullptr, {}, note, &pi));
    EXPECT_EQ(Finish(pi), 0u);
    EXPECT_EQ(Lines(out), Words{"ran"});

    // No program, no child: no note.
    note = hd::process::ChildNote{noteFd, "never\n"};
    std::string line = "no-such-program-here";
    EXPECT_FALSE(hd::process::CreateProcessNoting(nullptr, line.data(), 0, nullptr, nullptr, {}, note, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(note.written);
    EXPECT_EQ(Lines(notes), (Words{"note 1", "note 2", "note 3", "note 4"}));
    if (noteFd != file)
        ::close(noteFd);
    ::close(file);
    ::close(pair[0]);
    ::close(pair[1]);
}

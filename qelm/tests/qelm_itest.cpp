// The qelm program itself: one console per desktop, and its status pipe.
#include "qelm/AppletTypes.h"
#include "qelm/MainFrame.h"
#include "qelm/StatusPipe.h"
#include "qelm/ToolsMenu.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Afx.h"

#include "EventPeers.h"
#include "TestHome.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <functional>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

using namespace std::chrono_literals;

extern char** environ;

namespace {

// The process groups of the programs a test started.
std::vector<pid_t>& Spawned()
{
    static std::vector<pid_t> groups;
    return groups;
}

// Kills whatever the test started that still runs when it ends (a test that
// failed halfway leaves no console or daemon behind).
struct KillLeftovers {
    ~KillLeftovers()
    {
        for (pid_t group : Spawned())
            kill(-group, SIGKILL);
        for (pid_t group : Spawned())
            waitpid(group, nullptr, 0);
        Spawned().clear();
    }
};

// Starts a program in a process group of its own; with output set, its
// standard output and error go to that file.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output = {})
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    Spawned().push_back(pid);
    return pid;
}

using hdtest::ReadFile;

// The console's published window class ("" when none, "(no key)" without the key).
std::string PublishedWindowClass()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (qelm::ProductKey() + "\\Navdesk").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return "(no key)";
    char buffer[256] = {};
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    RegQueryValueExA(key, "WindowClass", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return buffer;
}

bool WaitUntil(const std::function<bool()>& condition, int ms)
{
    return hdtest::WaitFor(condition, std::chrono::milliseconds(ms));
}

// The programs started here are checked for leaks when they end, as the
// tests are; leaks inside the system libraries they load are not theirs.
void IgnoreSystemLibraryLeaksOfPrograms()
{
    const auto path = hd::DataPath("lsan.supp");
    std::ofstream(path) << "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
    setenv("LSAN_OPTIONS", ("suppressions=" + path.string()).c_str(), 1);
}

// A data root as a new installation leaves it: the Navdesk key, no console database.
void FreshDataRoot()
{
    IgnoreSystemLibraryLeaksOfPrograms();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (qelm::ProductKey() + "\\Navdesk").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "WindowClass", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    RegCloseKey(key);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, qelm::ProductKey().c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "Database");
        RegCloseKey(key);
    }
    std::error_code ec;
    std::filesystem::remove(hd::DataPath("qelm2.mdb"), ec);
    std::filesystem::remove(hd::DataPath("zqclient.ini"), ec); // a test's before, made with its own mode
}

// True when nothing holds the emulated controller daemon's lock of this data root.
bool ControllerDaemonGone()
{
    const int fd = ::open(hd::DataPath("run/zqsim.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void PrepareDatabase()
{
    const auto db = hd::DataPath("qelm2.mdb");
    std::error_code ec;
    std::filesystem::remove(db, ec);
    qelm::db::CreateConsoleDatabase(db.string());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, qelm::ProductKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Database", 0, REG_SZ, reinterpret_cast<const BYTE*>(db.c_str()),
                   static_cast<DWORD>(db.string().size() + 1));
    RegCloseKey(key);
}

TEST(QelmProgram, SecondStartActivatesTheFirstAndExits)
{
    KillLeftovers leftovers;
    hd::ui::EnsureApplication();
    PrepareDatabase();
    const std::string program = (hdtest::BuildDir() / "qelm" / "qelm").string();
    const pid_t first = Spawn({program, "-nologo"});
    ASSERT_GT(first, 0);
    HWND console = nullptr;
    for (int i = 0; i < 400 && !console; ++i) {
        console = FindWindowA(qelm::kMainWindowClass, nullptr);
        if (!console)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(console, nullptr) << "the console did not show its window";

    // It listens on the status pipe.
    DWORD written = 0;
    for (int i = 0; i < 100 && !written; ++i) {
        written = qelm::SendToConsolePipe(0x7F000001, "Array 00000000000");
        if (!written)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(written, 22u);

    ShowWindow(console, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(console));
    const pid_t second = Spawn({program});
    ASSERT_GT(second, 0);
    EXPECT_EQ(hdtest::WaitExit(second, 20000ms), 0); // FALSE from start-up: the second console ends at once
    EXPECT_FALSE(IsIconic(console));         // and the first is restored
    EXPECT_EQ(hdtest::WaitExit(first, 100ms), -1);     // which keeps running

    kill(first, SIGTERM);
    hdtest::WaitExit(first, 10000ms);
}

TEST(QelmProgram, StartsWithoutAScreenOnAFreshDataRootAndEndsOnSigterm)
{
    KillLeftovers leftovers;
    FreshDataRoot();
    const std::string program = (hdtest::BuildDir() / "qelm" / "qelm").string();
    const auto output = hd::DataPath("qelm.out");
    const pid_t first = Spawn({program, "-nologo"}, output.string());
    ASSERT_GT(first, 0);
    // The first start makes the database in the data root: nothing is missing, nothing waits.
    EXPECT_TRUE(WaitUntil([] { return PublishedWindowClass() == qelm::kMainWindowClass; }, 20000))
        << ReadFile(output);
    EXPECT_TRUE(std::filesystem::is_regular_file(hd::DataPath("qelm2.mdb")));
    EXPECT_EQ(ReadFile(output).find("Couldn't find database file"), std::string::npos) << ReadFile(output);

    // A second start hands over to the first and ends by itself.
    const pid_t second = Spawn({program}, hd::DataPath("qelm2.out").string());
    ASSERT_GT(second, 0);
    EXPECT_EQ(hdtest::WaitExit(second, 60000ms), 0);
    EXPECT_EQ(hdtest::WaitExit(first, 100ms), -1);

    kill(first, SIGTERM);
    EXPECT_EQ(hdtest::WaitExit(first, 10000ms), 0); // ended as if its window was closed
    EXPECT_EQ(PublishedWindowClass(), "");
}

// A SIGTERM that comes while the console is still starting (its window made
// and its class published, the rest of its start still running) ends it as
// one that comes later does: what it published is withdrawn, and the next
// start is a first start, not a hand-over to a console that is gone.
TEST(QelmProgram, ASigtermWhileItStartsWithdrawsWhatTheStartPublished)
{
    KillLeftovers leftovers;
    FreshDataRoot();
    const std::string program = (hdtest::BuildDir() / "qelm" / "qelm").string();
    const auto output = hd::DataPath("qelm.out");
    // The host to add has no agent: the start goes on for a while after the window is made.
    const pid_t first = Spawn({program, "-nologo", "-d", "127.0.0.1"}, output.string());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitUntil([] { return PublishedWindowClass() == qelm::kMainWindowClass; }, 20000))
        << ReadFile(output);
    kill(first, SIGTERM);
    EXPECT_EQ(hdtest::WaitExit(first, 30000ms), 0) << ReadFile(output);
    EXPECT_EQ(PublishedWindowClass(), "");

    const pid_t next = Spawn({program, "-nologo"}, output.string());
    ASSERT_GT(next, 0);
    EXPECT_TRUE(WaitUntil([] { return PublishedWindowClass() == qelm::kMainWindowClass; }, 20000))
        << ReadFile(output);
    EXPECT_EQ(hdtest::WaitExit(next, 100ms), -1) << "the next start took itself for a second one";
    kill(next, SIGTERM);
    EXPECT_EQ(hdtest::WaitExit(next, 10000ms), 0);
    EXPECT_EQ(PublishedWindowClass(), "");
}

// Takes the screen settings away while it lives, as `env -u DISPLAY -u
// QT_QPA_PLATFORM make run` does.
class NoScreenSettings {
public:
    NoScreenSettings()
    {
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) {
            if (const char* value = std::getenv(name))
                kept_.emplace_back(name, value);
            unsetenv(name);
        }
    }
    ~NoScreenSettings()
    {
        for (const auto& [name, value] : kept_)
            setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> kept_;
};

// One variable of a process's environment ("" when it has none).
std::string EnvironmentOf(pid_t pid, const std::string& variable)
{
    const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    const std::string mark = variable + "=";
    for (std::size_t at = 0, end = environment.find('\0'); end != std::string::npos;
         at = end + 1, end = environment.find('\0', at))
        if (environment.compare(at, mark.size(), mark) == 0)
            return environment.substr(at + mark.size(), end - at - mark.size());
    return {};
}

// The processes, other than this one, whose environment names this test's
// data root (the programs a run started and left), each with its command
// line as the kernel keeps it (the words ended by NULs).
std::vector<std::pair<pid_t, std::string>> ProcessesOnThisDataRoot()
{
    const std::string root = hd::HelmdeckHome().string();
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid())
            continue;
        const pid_t pid = static_cast<pid_t>(std::stoi(name));
        if (EnvironmentOf(pid, "HELMDECK_HOME") != root)
            continue;
        found.emplace_back(pid, ReadFile(entry.path() / "cmdline"));
    }
    return found;
}

// The command lines of the programs a run started and left on this data root.
std::vector<std::string> ProgramsOnThisDataRoot()
{
    std::vector<std::string> commands;
    for (auto [pid, command] : ProcessesOnThisDataRoot()) {
        std::replace(command.begin(), command.end(), '\0', ' ');
        commands.push_back(command);
    }
    return commands;
}

// The agents and the event service serve on free ports of their own, so a
// run never meets another program on the default ones.
void ServeOnPortsOfTheirOwn()
{
    std::map<std::string, std::uint16_t> ports;
    for (const char* name : {"roruzav2", "helmagent", "spagent", "vodiz"})
        ports[name] = hdtest::FreeLoopbackPort(SOCK_STREAM);
    hdtest::SetServices(ports);
}

// The process of this data root whose program (its command line's first
// word) ends in `program`, or 0.
pid_t ProcessOnThisDataRoot(const std::string& program)
{
    for (const auto& [pid, command] : ProcessesOnThisDataRoot()) {
        const std::string first = command.substr(0, command.find('\0'));
        if (first.size() >= program.size() && first.compare(first.size() - program.size(), program.size(), program) == 0)
            return pid;
    }
    return 0;
}

// The number of times `text` occurs in `in`.
std::size_t Count(const std::string& in, const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1))
        ++n;
    return n;
}

TEST(QelmProgram, RunScriptStartsTheSystemWithoutAScreenAndSigtermEndsIt)
{
    KillLeftovers leftovers;
    FreshDataRoot();
    setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(hdtest::FreeLoopbackPort(SOCK_DGRAM)).c_str(), 1);
    ServeOnPortsOfTheirOwn();
    const auto output = hd::DataPath("run-system.out");
    const std::string runSystem = (hdtest::SourceDir() / "scripts" / "run-system").string();
    pid_t script = -1;
    {
        NoScreenSettings noScreen; // the script picks the offscreen platform before any program needs one
        script = Spawn({"/bin/bash", runSystem, hdtest::BuildDir().string()}, output.string());
    }
    ASSERT_GT(script, 0);
    EXPECT_TRUE(WaitUntil([] { return PublishedWindowClass() == qelm::kMainWindowClass; }, 30000))
        << ReadFile(output);
    EXPECT_FALSE(ControllerDaemonGone());
    EXPECT_TRUE(std::filesystem::is_regular_file(hd::DataPath("qelm2.mdb")));
    const qelm::AppletTypeList types; // the default applet type was imported
    ASSERT_TRUE(types.FindAppletType("ZQ410"));
    EXPECT_EQ(types.FindAppletType("ZQ410")->treeName, "ZQ410 Storage");
    EXPECT_EQ(ReadFile(output).find("Couldn't find database file"), std::string::npos) << ReadFile(output);
    {
        // A full disk is told on the run's own standard error (here its
        // output file), whatever the service's output goes to.
        // (No ASSERT here: a failure must still reach the run's stop below.)
        const pid_t warden = ProcessOnThisDataRoot("/EventWarden");
        EXPECT_GT(warden, 0);
        EXPECT_EQ(EnvironmentOf(warden, "HELMDECK_ALERT_PATH"), "/proc/self/fd/8");
        std::error_code ec;
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(warden) + "/fd/8", ec),
                  std::filesystem::canonical(output));
        EXPECT_NE(std::filesystem::read_symlink("/proc/" + std::to_string(warden) + "/fd/2", ec),
                  std::filesystem::canonical(output));
    }
    const pid_t second = Spawn({(hdtest::BuildDir() / "qelm" / "qelm").string()}, hd::DataPath("qelm2.out").string());
    ASSERT_GT(second, 0);
    EXPECT_EQ(hdtest::WaitExit(second, 20000ms), 0);

    kill(script, SIGTERM);
    EXPECT_NE(hdtest::WaitExit(script, 15000ms), -1) << ReadFile(output);
    EXPECT_EQ(PublishedWindowClass(), "");                 // the console ended
    EXPECT_TRUE(WaitUntil(ControllerDaemonGone, 10000)) << ReadFile(output); // and so did the emulated controller
    // The terminal has what was said for a person; each program's output is in its own file.
    const std::string said = ReadFile(output);
    EXPECT_NE(said.find("No display: the console runs offscreen"), std::string::npos) << said;
    EXPECT_EQ(said.find("Receiving "), std::string::npos) << said;
    EXPECT_EQ(Count(said, "Stopped the programs of this run."), 1u) << said;
    for (const char* name : {"zqsim", "zqagent", "spagent", "pagersim", "EventWarden", "qelm"})
        EXPECT_EQ(Count(ReadFile(hd::DataPath(std::string(name) + ".out")), std::string(name) + " started by run-system"),
                  1u)
            << name;
    EXPECT_NE(ReadFile(hd::DataPath("zqagent.out")).find("zqagent: stopped"), std::string::npos);

    // Started again in the background by a shell without job control (its
    // background commands ignore SIGINT), SIGINT to the run's group ends it all.
    {
        NoScreenSettings noScreen;
        script = Spawn({"/bin/bash", "-c", "\"$0\" \"$1\" & wait", runSystem, hdtest::BuildDir().string()},
                       hd::DataPath("run-system2.out").string());
    }
    ASSERT_GT(script, 0);
    EXPECT_TRUE(WaitUntil([] { return PublishedWindowClass() == qelm::kMainWindowClass; }, 30000))
        << ReadFile(hd::DataPath("run-system2.out"));
    kill(-script, SIGINT);
    EXPECT_NE(hdtest::WaitExit(script, 15000ms), -1) << ReadFile(hd::DataPath("run-system2.out"));
    EXPECT_TRUE(WaitUntil([] { return ProgramsOnThisDataRoot().empty(); }, 20000))
        << ::testing::PrintToString(ProgramsOnThisDataRoot()) << "\n" << ReadFile(hd::DataPath("run-system2.out"));
    EXPECT_TRUE(WaitUntil(ControllerDaemonGone, 10000)) << ReadFile(hd::DataPath("run-system2.out"));
    // A second start appends to each program's file.
    EXPECT_EQ(Count(ReadFile(hd::DataPath("EventWarden.out")), "EventWarden started by run-system"), 2u);
    EXPECT_EQ(Count(ReadFile(hd::DataPath("EventWarden.out")), "Stopping EventWardenSvc."), 2u)
        << ReadFile(hd::DataPath("EventWarden.out"));
    unsetenv("HELMDECK_SNMP_TRAP_PORT");
}

} // namespace

namespace {

// Every folder and file under the data root that others may read, write or
// enter (links aside: their target counts).
std::vector<std::string> OpenToOthers()
{
    std::vector<std::string> open;
    std::error_code ec;
    const auto root = hd::HelmdeckHomePath();
    auto check = [&](const std::filesystem::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            open.push_back(path.string() + " " + mode);
        }
    };
    check(root);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        check(it->path());
    return open;
}

std::string Listed(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& p : paths)
        text += p + "\n";
    return text;
}

} // namespace

TEST(QelmProgram, EveryFileAndFolderAFreshRunLeavesIsItsOwnersAlone)
{
    KillLeftovers leftovers;
    FreshDataRoot();
    std::filesystem::permissions(hd::DataPath("lsan.supp"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ServeOnPortsOfTheirOwn();
    // The usual umask, which leaves what is made readable by all: the programs
    // must not rely on a stricter one.
    const mode_t before = ::umask(022);
    const auto output = hd::DataPath("run-system.out");
    const pid_t script =
        Spawn({"/bin/bash", (hdtest::SourceDir() / "scripts" / "run-system").string(), hdtest::BuildDir().string()},
              output.string());
    ::umask(before);
    ASSERT_GT(script, 0);
    ASSERT_TRUE(WaitUntil([] { return PublishedWindowClass() == qelm::kMainWindowClass; }, 90000))
        << ReadFile(output);
    // Everything has started: the agents' and the service's outputs are there.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(output).find("Event service") != std::string::npos; }, 60000));
    EXPECT_TRUE(std::filesystem::is_regular_file(hd::DataPath("qelm2.mdb")));
    EXPECT_TRUE(std::filesystem::is_regular_file(hd::DataPath("zq410.cfg")));
    EXPECT_EQ(Listed(OpenToOthers()), "") << "while the system runs";

    kill(script, SIGTERM);
    EXPECT_NE(hdtest::WaitExit(script, 15000ms), -1) << ReadFile(output);
    EXPECT_TRUE(WaitUntil(ControllerDaemonGone, 10000));
    EXPECT_EQ(Listed(OpenToOthers()), "") << "after the system ended";
}

namespace {

// A run started as `make run` starts it (the build already made), on this
// test's data root, its programs on ports of their own; its output in `output`.
pid_t StartMakeRun(const std::string& output)
{
    NoScreenSettings noScreen;
    // A make whose signals are at their defaults, as one started at a terminal.
    return Spawn({"/usr/bin/env", "--default-signal=HUP,INT,TERM", "make", "-s", "-C", hdtest::SourceDir().string(),
                  "-o", "all", "run", "RUN_BUILD=" + hdtest::BuildDir().string()},
                 output);
}

bool ConsoleUp() { return PublishedWindowClass() == qelm::kMainWindowClass; }

// The programs on this data root but the run's passing pauses, in order.
std::vector<std::string> LastingPrograms()
{
    std::vector<std::string> programs = ProgramsOnThisDataRoot();
    programs.erase(std::remove_if(programs.begin(), programs.end(),
                                  [](const std::string& p) { return p.rfind("sleep ", 0) == 0; }),
                   programs.end());
    std::sort(programs.begin(), programs.end());
    return programs;
}

} // namespace

// `make run` twice on one data root: the second run says which run holds the
// data root and ends (1) without touching the first one's programs or files.
TEST(QelmProgram, ASecondRunOnOneDataRootSaysWhoHoldsItAndLeavesItAlone)
{
    KillLeftovers leftovers;
    FreshDataRoot();
    setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(hdtest::FreeLoopbackPort(SOCK_DGRAM)).c_str(), 1);
    ServeOnPortsOfTheirOwn();
    const auto first = hd::DataPath("run-first.out");
    const pid_t run = StartMakeRun(first.string());
    ASSERT_GT(run, 0);
    ASSERT_TRUE(WaitUntil(ConsoleUp, 60000)) << ReadFile(first);
    const auto programs = LastingPrograms();

    const auto second = hd::DataPath("run-second.out");
    const pid_t again = StartMakeRun(second.string());
    ASSERT_GT(again, 0);
    EXPECT_EQ(hdtest::WaitExit(again, 60000ms), 2) << ReadFile(second); // make's status for a failed recipe
    const std::string said = ReadFile(second);
    EXPECT_NE(said.find("run-system: the data root " + hd::HelmdeckHome().string() + " is in use by the run of process "),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Starting"), std::string::npos) << said;
    // The first run's programs, the controller's socket and the modem's line are all still there.
    EXPECT_FALSE(ControllerDaemonGone());
    EXPECT_TRUE(ConsoleUp());
    // Compared once what the refused run started itself has ended (its own
    // script may outlive its make a moment).
    EXPECT_TRUE(WaitUntil([&] { return LastingPrograms() == programs; }, 60000))
        << ::testing::PrintToString(LastingPrograms()) << " in place of " << ::testing::PrintToString(programs);
    EXPECT_TRUE(std::filesystem::exists(hd::DataPath("dev/scsi0")));
    EXPECT_TRUE(std::filesystem::exists(hd::DataPath("dev/COM2")));

    kill(run, SIGTERM);
    EXPECT_NE(hdtest::WaitExit(run, 30000ms), -1) << ReadFile(first);
    EXPECT_TRUE(WaitUntil([] { return ProgramsOnThisDataRoot().empty(); }, 30000))
        << ::testing::PrintToString(ProgramsOnThisDataRoot());
    unsetenv("HELMDECK_SNMP_TRAP_PORT");
}

// SIGHUP, SIGINT or SIGTERM to the make of `make run` ends every program the
// run started, once, and then make.
TEST(QelmProgram, ASignalToTheMakeOfARunEndsTheRun)
{
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        KillLeftovers leftovers;
        FreshDataRoot();
        setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(hdtest::FreeLoopbackPort(SOCK_DGRAM)).c_str(), 1);
        ServeOnPortsOfTheirOwn();
        const auto output = hd::DataPath("run-make.out");
        const pid_t make = StartMakeRun(output.string());
        ASSERT_GT(make, 0);
        ASSERT_TRUE(WaitUntil(ConsoleUp, 60000)) << ReadFile(output);
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(output).find("Starting the navigation console") !=
                                           std::string::npos; },
                              60000))
            << ReadFile(output);
        kill(make, signal);
        EXPECT_NE(hdtest::WaitExit(make, 60000ms), -1) << "make still waits for its run: " << ReadFile(output);
        EXPECT_TRUE(WaitUntil([] { return ProgramsOnThisDataRoot().empty(); }, 30000))
            << ::testing::PrintToString(ProgramsOnThisDataRoot()) << "\n" << ReadFile(output);
        EXPECT_EQ(Count(ReadFile(output), "Stopped the programs of this run."), 1u) << ReadFile(output);
        EXPECT_TRUE(ControllerDaemonGone());
        unsetenv("HELMDECK_SNMP_TRAP_PORT");
    }
}

// What the run's programs start in turn (the console's storage windows, and
// the window one of them opens for another system) ends with the run, and
// with it the last writer of the console's output file: here the console of
// the run starts a program of its own before it begins, as it starts a
// storage window.
TEST(QelmProgram, WhatTheRunsProgramsStartedEndsWithTheRun)
{
    KillLeftovers leftovers;
    FreshDataRoot();
    setenv("HELMDECK_SNMP_TRAP_PORT", std::to_string(hdtest::FreeLoopbackPort(SOCK_DGRAM)).c_str(), 1);
    ServeOnPortsOfTheirOwn();
    // A build of the run's programs whose console starts a child first.
    const std::filesystem::path build = hdtest::TestHome() / "build-with-child";
    const std::filesystem::path real = hdtest::BuildDir();
    for (const char* program : {"sim/zq410/zqsim", "sim/agent/zqagent", "sim/spagent/spagent",
                                "eventwarden/EventWarden", "sim/pager/pagersim", "platform/registry/hdreg/hdreg",
                                "platform/process/hdoutlog/hdoutlog", "zqview/zqview"}) {
        std::filesystem::create_directories((build / program).parent_path());
        std::filesystem::create_symlink(real / program, build / program);
    }
    std::filesystem::create_directories(build / "qelm");
    {
        std::ofstream console(build / "qelm" / "qelm");
        console << "#!/bin/sh\nsleep 600 &\nexec '" << (real / "qelm" / "qelm").string() << "' \"$@\"\n";
    }
    std::filesystem::permissions(build / "qelm" / "qelm", std::filesystem::perms::owner_all);
    const auto output = hd::DataPath("run-system.out");
    pid_t script = -1;
    {
        NoScreenSettings noScreen;
        script = Spawn({"/bin/bash", (hdtest::SourceDir() / "scripts" / "run-system").string(), build.string()},
                       output.string());
    }
    ASSERT_GT(script, 0);
    EXPECT_TRUE(WaitUntil([] { return PublishedWindowClass() == qelm::kMainWindowClass; }, 30000))
        << ReadFile(output);
    EXPECT_GT(ProcessOnThisDataRoot("sleep"), 0) << ::testing::PrintToString(ProgramsOnThisDataRoot());
    kill(script, SIGINT);
    EXPECT_NE(hdtest::WaitExit(script, 30000ms), -1) << ReadFile(output);
    EXPECT_TRUE(WaitUntil([] { return ProgramsOnThisDataRoot().empty(); }, 20000))
        << ::testing::PrintToString(ProgramsOnThisDataRoot()) << "\n" << ReadFile(output);
    EXPECT_EQ(Count(ReadFile(output), "Stopped the programs of this run."), 1u) << ReadFile(output);
    unsetenv("HELMDECK_SNMP_TRAP_PORT");
}

// A data root on a read-only file system (a read-only bind mount in a mount
// namespace of the test's own): one line that names the data root and what
// it needs, no shell errors, and a failed run.
TEST(QelmProgram, ARunOnAReadOnlyDataRootSaysWhatItNeedsInOneLine)
{
    const std::filesystem::path root = hdtest::TestHome() / "read-only-root";
    std::filesystem::create_directories(root);
    const std::string runSystem = (hdtest::SourceDir() / "scripts" / "run-system").string();
    const std::string quoted = hdtest::ShellQuote(root.string());
    std::string out;
    const int status = hdtest::RunCommand(
        "unshare --user --map-root-user --mount /bin/sh -c " +
            hdtest::ShellQuote("mount --bind " + quoted + " " + quoted + " && mount -o remount,bind,ro " + quoted +
                               " || exit 77; HELMDECK_HOME=" + quoted + " exec /bin/bash " +
                               hdtest::ShellQuote(runSystem) + " " + hdtest::ShellQuote(hdtest::BuildDir().string())) +
            " 2>&1",
        &out);
    if (status == 77 || out.rfind("unshare:", 0) == 0)
        GTEST_SKIP() << "this machine gives a test no mount namespace: " << out;
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "run-system: the data root " + root.string() +
                       " cannot be written; it needs a folder its owner can write (it keeps the registry, the "
                       "database, logs and sockets there), or HELMDECK_HOME naming another.\n");
}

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
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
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

TEST(QelmProgram, RunScriptStartsTheSystemWithoutAScreenAndSigtermEndsIt)
{
    KillLeftovers leftovers;
    FreshDataRoot();
    // The agents serve on ports of their own, so the run never meets another
    // program on the default ones.
    {
        const char* names[] = {"roruzav2", "helmagent", "spagent", "vodiz"};
        std::string kept;
        std::ifstream in(hd::ServicesFile());
        for (std::string line; std::getline(in, line);)
            if (std::none_of(std::begin(names), std::end(names),
                             [&](const char* name) { return line.rfind(name, 0) == 0; }))
                kept += line + "\n";
        in.close();
        std::ofstream services(hd::ServicesFile(), std::ios::trunc);
        services << kept;
        for (const char* name : names)
            services << name << '\t' << hdtest::FreeLoopbackPort(SOCK_STREAM) << "/tcp\n";
    }
    const auto output = hd::DataPath("run-system.out");
    const pid_t script =
        Spawn({"/bin/bash", (hdtest::SourceDir() / "scripts" / "run-system").string(), hdtest::BuildDir().string()},
              output.string());
    ASSERT_GT(script, 0);
    EXPECT_TRUE(WaitUntil([] { return PublishedWindowClass() == qelm::kMainWindowClass; }, 30000))
        << ReadFile(output);
    EXPECT_FALSE(ControllerDaemonGone());
    EXPECT_TRUE(std::filesystem::is_regular_file(hd::DataPath("qelm2.mdb")));
    const qelm::AppletTypeList types; // the default applet type was imported
    ASSERT_TRUE(types.FindAppletType("ZQ410"));
    EXPECT_EQ(types.FindAppletType("ZQ410")->treeName, "ZQ410 Storage");
    EXPECT_EQ(ReadFile(output).find("Couldn't find database file"), std::string::npos) << ReadFile(output);
    const pid_t second = Spawn({(hdtest::BuildDir() / "qelm" / "qelm").string()}, hd::DataPath("qelm2.out").string());
    ASSERT_GT(second, 0);
    EXPECT_EQ(hdtest::WaitExit(second, 20000ms), 0);

    kill(script, SIGTERM);
    EXPECT_NE(hdtest::WaitExit(script, 15000ms), -1) << ReadFile(output);
    EXPECT_EQ(PublishedWindowClass(), "");                 // the console ended
    EXPECT_TRUE(WaitUntil(ControllerDaemonGone, 10000)) << ReadFile(output); // and so did the emulated controller
}

} // namespace

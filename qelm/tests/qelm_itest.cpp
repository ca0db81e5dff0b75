// The qelm program itself: one console per desktop, and its status pipe.
#include "qelm/MainFrame.h"
#include "qelm/StatusPipe.h"
#include "qelm/ToolsMenu.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Afx.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// The exit status, or -1 when the process is still running after ms.
int WaitExit(pid_t pid, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void PrepareDatabase()
{
    const auto db = hd::DataPath("qelm2.mdb");
    std::ofstream(db.string()).put('\0');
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
    hd::ui::EnsureApplication();
    PrepareDatabase();
    const std::string program = (hdtest::BuildDir() / "qelm" / "qelm").string();
    const pid_t first = Spawn({program, "-nologo"});
    ASSERT_GT(first, 0);
    HWND console = nullptr;
    for (int i = 0; i < 400 && !console; ++i) {
        console = FindWindowA(qelm::kMainWindowClass, nullptr);
        if (!console)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(console, nullptr) << "the console did not show its window";

    // It listens on the status pipe.
    DWORD written = 0;
    for (int i = 0; i < 100 && !written; ++i) {
        written = qelm::SendToConsolePipe(0x7F000001, "Array 00000000000");
        if (!written)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(written, 22u);

    ShowWindow(console, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(console));
    const pid_t second = Spawn({program});
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(second, 20000), 0); // FALSE from start-up: the second console ends at once
    EXPECT_FALSE(IsIconic(console));         // and the first is restored
    EXPECT_EQ(WaitExit(first, 100), -1);     // which keeps running

    kill(first, SIGTERM);
    WaitExit(first, 10000);
}

} // namespace

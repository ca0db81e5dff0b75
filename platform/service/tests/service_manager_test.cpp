// The service manager's records: units and registry entries made and removed,
// the status of services that do not run, and the sd_notify datagrams.
#include "platform/service/Service.h"

#include "platform/registry/Registry.h"
#include "platform/win32/LastError.h"
#include "testsupport/TestHome.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using hdtest::ReadFile;

// Drives the service control manager through its Win32-style calls and checks what they leave
// behind: unit files, registry values, reported states and error codes. The fixture gives a test
// its own unit folder through HELMDECK_UNIT_DIR and one open manager; tests install through Create
// and read the unit back as text. Environment variables are shared by the whole process, so a test
// that changes HELMDECK_HOME does so only around the install and then puts it back. The
// notification test needs no manager, so it stands outside the fixture and plays systemd with a
// datagram socket of its own.
class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A units folder of the test's own: what one test installs is never
        // in the next one's folder when the program runs whole.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        units_ = hdtest::TestHome() / ("units-" + test);
        // The folder is removed and not made again here, so the manager and the install have to
        // cope with a unit folder that does not exist yet.
        fs::remove_all(units_);
        // Set before the manager is opened, so that no call on manager_ works on the machine's
        // real unit folder.
        setenv("HELMDECK_UNIT_DIR", units_.c_str(), 1);
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override
    {
        CloseServiceHandle(manager_);
        unsetenv("HELMDECK_UNIT_DIR");
    }
    // The default path holds a space so that the quoting of ExecStart= is exercised. No account is
    // passed, which leaves User= to follow the owner of the data root. The caller closes the
    // returned handle.
    SC_HANDLE Create(const char* name, const char* path = "/opt/helm deck/bin/Svc")
    {
        return CreateServiceA(manager_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path, nullptr, nullptr, "", nullptr,
                              nullptr);
    }

    fs::path units_;
    SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceManagerTest, InstallWritesTheUnitAndTheRecord)
{
    SC_HANDLE service = Create("DemoSvc");
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);

    const std::string unit = ReadFile(units_ / "DemoSvc.service");
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"/opt/helm deck/bin/Svc\"\n"), std::string::npos) << unit;
    // The value is expected without quotes, so this holds only while the path of the test home has
    // no character that needs them.
    EXPECT_NE(unit.find("Environment=HELMDECK_HOME=" + hdtest::TestHome().string() + "\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos) << unit;

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\DemoSvc", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // RegQueryValueExA takes the buffer size in bytes and writes back the size used; the zeroed
    // buffer keeps the text terminated for the comparison.
    char path[256] = {};
    DWORD size = sizeof path;
    EXPECT_EQ(RegQueryValueExA(key, "ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(path, "/opt/helm deck/bin/Svc");
    RegCloseKey(key);

    // A second install is refused, the first stays.
    SetLastError(0);
    EXPECT_EQ(Create("DemoSvc"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_TRUE(fs::exists(units_ / "DemoSvc.service"));
}

// The data root goes into Environment= as systemd reads that setting back:
// a dollar sign as it stands (no variables are expanded there), a percent
// sign doubled (specifiers are), quotes and backslashes escaped in quotes.
TEST_F(ServiceManagerTest, TheDataRootIsQuotedAsEnvironmentReadsIt)
{
    struct Case {
        const char* folder;
        const char* quoted; // the value as the unit holds it, after "HELMDECK_HOME="
    };
    // "plain" marks a value that stays unquoted. In the other rows the quotes enclose the whole
    // assignment, name included, and @ stands for the base folder: "50%" expects
    // "HELMDECK_HOME=<base>/50%%" in quotes.
    const Case cases[] = {
        {"plain", "plain"},
        {"a$b", "\"HELMDECK_HOME=@/a$b\""},
        {"$$x", "\"HELMDECK_HOME=@/$$x\""},
        {"50%", "\"HELMDECK_HOME=@/50%%\""},
        {"two words", "\"HELMDECK_HOME=@/two words\""},
        {"q\"b\\s", "\"HELMDECK_HOME=@/q\\\"b\\\\s\""},
    };
    const std::string base = (hdtest::TestHome() / "roots").string();
    for (const Case& c : cases) {
        const std::string root = base + "/" + c.folder;
        fs::create_directories(root);
        setenv("HELMDECK_HOME", root.c_str(), 1);
        SC_HANDLE service = Create("RootSvc");
        // Put back before the assertion, because a failing ASSERT leaves the test at once and
        // would leave the changed root to the tests that follow.
        setenv("HELMDECK_HOME", hdtest::TestHome().c_str(), 1);
        ASSERT_NE(service, nullptr) << c.folder;
        CloseServiceHandle(service);
        std::string expected = std::string(c.quoted) == "plain" ? "HELMDECK_HOME=" + root : c.quoted;
        // Only the first @ is replaced, which is enough as no folder name in the table contains
        // one.
        if (const auto at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, base);
        const std::string unit = ReadFile(units_ / "RootSvc.service");
        EXPECT_NE(unit.find("\nEnvironment=" + expected + "\n"), std::string::npos) << c.folder << "\n" << unit;
        // All cases install the same name into the same folder, and CreateServiceA refuses a name
        // whose unit exists, so the unit has to go before the next round.
        fs::remove(units_ / "RootSvc.service");
    }
}

// The data root is private to its owner, so the service runs as that owner
// (root's own runs as root), writes that data root and nothing else of the
// system, and carries the lines its program adds.
TEST_F(ServiceManagerTest, TheServiceRunsAsItsDataRootsOwnerAndWritesOnlyThere)
{
    const fs::path root = hdtest::TestHome() / "owned";
    fs::create_directories(root);
    std::string owner;
    // A data root owned by root gets no User= line, so a run as root hands the folder to uid 65534
    // first. Where that uid has no account name, the number itself is expected. Otherwise the
    // folder just made belongs to the user running the test.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        owner = getpwuid(65534) ? getpwuid(65534)->pw_name : "65534";
    } else {
        owner = getpwuid(::getuid())->pw_name;
    }
    setenv("HELMDECK_HOME", root.c_str(), 1);
    // One setting ends in a newline and the other does not; the check below wants both as complete
    // lines of the unit.
    hd::service::SetUnitSettings("Documentation=man:demo(8)", "DeviceAllow=char-ttyS rw\n");
    SC_HANDLE service = Create("OwnedSvc");
    // The extra lines are process-wide, so they are cleared before anything can fail and end the
    // test.
    hd::service::SetUnitSettings("", "");
    setenv("HELMDECK_HOME", hdtest::TestHome().c_str(), 1);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    const std::string unit = ReadFile(units_ / "OwnedSvc.service");
    // The newline on both sides makes each entry match a whole line, not a part of a longer one.
    for (const std::string& line :
         {"User=" + owner, "ReadWritePaths=" + root.string(), std::string("ProtectSystem=strict"),
          std::string("Restart=on-failure"), std::string("After=network-online.target"),
          std::string("Documentation=man:demo(8)"), std::string("DeviceAllow=char-ttyS rw")})
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
    // The position decides the section: the first setting has to land before the [Service]
    // heading, the second after it.
    EXPECT_LT(unit.find("Documentation="), unit.find("[Service]")) << unit;
    EXPECT_GT(unit.find("DeviceAllow="), unit.find("[Service]")) << unit;
}

TEST_F(ServiceManagerTest, RemoveDeletesBothAndOpenThenFails)
{
    SC_HANDLE created = Create("GoneSvc");
    ASSERT_NE(created, nullptr);
    CloseServiceHandle(created);
    // Opened anew by name, so the handle comes from the recorded service and not from the call
    // that created it.
    SC_HANDLE service = OpenServiceA(manager_, "GoneSvc", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);

    // Not running: it is stopped, and a stop control is refused.
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    // Deleting does not replace closing: the handle is still closed afterwards, and only then is
    // the name looked up again.
    EXPECT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    EXPECT_FALSE(fs::exists(units_ / "GoneSvc.service"));
    EXPECT_EQ(OpenServiceA(manager_, "GoneSvc", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, NamesThatCannotBeUnitsAreRefused)
{
    // An empty name, a path that climbs out of the unit folder, a space and a slash. The last
    // error is cleared each time so that the code of the previous round cannot satisfy the check.
    for (const char* name : {"", "../etc/passwd", "a b", "x/y"}) {
        SetLastError(0);
        EXPECT_EQ(Create(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
    }
    // A refusal must come before anything is written; the folder may be absent or empty.
    EXPECT_TRUE(!fs::exists(units_) || fs::is_empty(units_));
}

TEST_F(ServiceManagerTest, AStalePidFileIsNoRunningService)
{
    SC_HANDLE service = Create("StaleSvc");
    ASSERT_NE(service, nullptr);
    fs::create_directories(hd::service::StateDirectory());
    // This process's pid with a start time that is not its own.
    std::ofstream(hd::service::StateDirectory() / "StaleSvc.pid") << getpid() << " 1\n";
    // The state file claims a running service, so the SERVICE_STOPPED expected below can only come
    // from rejecting the pid file.
    std::ofstream(hd::service::StateDirectory() / "StaleSvc.state") << SERVICE_RUNNING << " 1 0 0 0\n";
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // The pid in the file is this test's own. Were the record believed, the stop control would
    // send SIGTERM to the test program.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    DeleteService(service);
    CloseServiceHandle(service);
}

TEST(ServiceNotify, DatagramsReachTheSocketAndNoSocketIs1063)
{
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(hd::service::Notify("READY=1"));
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

    // The null entry ends the table. The empty ServiceMain is never reached, as the dispatcher
    // fails without NOTIFY_SOCKET.
    const SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>("NoSvc"), [](DWORD, LPSTR*) {}}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

    const fs::path path = hdtest::TestHome() / "notify.sock";
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Bound before Notify runs, since a datagram needs an existing receiver at that path.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(hd::service::Notify("EXTEND_TIMEOUT_USEC=3000000"));
    char buffer[128] = {};
    // The datagram waits in the socket's queue once sent, so one thread can send and then receive.
    // The text asks for 3000000 microseconds, that is 3 seconds.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    // A failed receive returns -1, which is turned into an empty string here instead of a huge
    // length.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "EXTEND_TIMEOUT_USEC=3000000");
    unsetenv("NOTIFY_SOCKET");
    ::close(fd);
}

} // namespace

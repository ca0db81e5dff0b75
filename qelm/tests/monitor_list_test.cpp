/*
 * Tests the text that the monitor list writer makes from a console database and a set of applet
 * types. The fixture builds a new database for each test, the tests add hosts and subsystems
 * through record sets, and the writer is then given the database's path. What counts is the bytes
 * of the list, the older copy kept beside it, the messages on stderr and the state of the mutex
 * afterwards.
 */
#include "qelm/MonitorList.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Sync.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace qelm;

namespace {

std::unique_ptr<AppletTool> Tool(DWORD flags, const std::string& port, const std::string& dll)
{
    auto tool = std::make_unique<AppletTool>();
    tool->flags = flags;
    tool->portName = port;
    tool->discoveryDll = dll;
    return tool;
}

// ZQ410: an agent-protocol type; LIB: a library type whose first tool only
// configures; BOTH: a library tool before an agent tool; NONE: no access.
std::unique_ptr<AppletTypeList> SampleTypes()
{
    // The types are owned by pointer, so the references that add returns stay valid when the
    // vector grows; lib is still used after its own push, and both likewise.
    std::vector<std::unique_ptr<AppletType>> types;
    auto add = [&](const char* name) -> AppletType& {
        types.push_back(std::make_unique<AppletType>());
        types.back()->name = name;
        return *types.back();
    };
    add("ZQ410").tools.push_back(Tool(kToolAgentPort | kToolMonitorTask, "spagent", ""));
    AppletType& lib = add("LIB");
    lib.tools.push_back(Tool(kToolConfigureTask, "", ""));
    lib.tools.push_back(Tool(kToolDiscoveryLibrary | kToolMonitorTask, "", "ZQ410Disc.dll"));
    AppletType& both = add("BOTH");
    both.tools.push_back(Tool(kToolDiscoveryLibrary, "", "Both.dll"));
    both.tools.push_back(Tool(kToolAgentPort, "bothport", ""));
    add("NONE").tools.push_back(Tool(kToolMonitorTask, "", ""));
    return std::make_unique<AppletTypeList>(std::move(types));
}

std::string Read(const char* name)
{
    // Binary mode keeps line ends as they are in the file. A file that cannot be opened reads as
    // an empty string.
    std::ifstream in(hd::DataPath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class MonitorListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh database, and no list of a test before.
        path = hd::DataPath("qelm2.mdb").string();
        // The leftovers go before the database is created, and the error code overload makes a
        // file that is not there no failure.
        for (const char* name : {"qelm2.mdb", "monitor.lis", "monitor.old", "monitor.lis.new"}) {
            std::error_code ec;
            std::filesystem::remove(hd::DataPath(name), ec);
        }
        qelm::db::CreateConsoleDatabase(path);
        db.Open(path);
        types = SampleTypes();
    }

    void AddHost(LONG address, const std::string& alias)
    {
        CDbHosts rs(&db);
        // The query only opens the set for adding; the host need not exist, and the new row is
        // written by Update, not by the assignments.
        rs.Open(dbOpenDynaset, "SELECT * FROM [Host] WHERE [IpAddress] = ?", 0, {address});
        rs.AddNew();
        rs.m_IpAddress = address;
        rs.m_Alias = alias;
        rs.m_FolderId = 1;
        rs.Update();
    }

    void AddSubsystem(LONG host, const std::string& name, const std::string& type)
    {
        CDbSubsystems rs(&db);
        rs.Open(dbOpenDynaset, "SELECT * FROM [Subsystem] WHERE [HostIpAddress] = ?", 0, {host});
        rs.AddNew();
        rs.m_HostIpAddress = host;
        rs.m_Name = name;
        rs.m_Type = type;
        rs.Update();
    }

    std::string path;
    CDaoDatabase db;
    std::unique_ptr<AppletTypeList> types;
};

constexpr LONG k10_1_2_3 = 0x0A010203;
constexpr LONG k192_168_1_10 = -1062731510;

} // namespace

TEST_F(MonitorListTest, EmptyDatabaseGivesTheVersionLineOnly)
{
    ASSERT_TRUE(WriteMonitorList(path, *types));
    EXPECT_EQ(Read("monitor.lis"), "V2.2\n");
    EXPECT_FALSE(std::filesystem::exists(hd::DataPath("monitor.old")));
}

// Five subsystems give three lines: NONE has no access and UNKNOWN is not in the type list. LIB
// takes its library from the second tool, and BOTH is written as PORT although its library tool
// comes first. The host with the negative key is still expected last.
TEST_F(MonitorListTest, EachSubsystemWithAnAccessGetsOneLine)
{
    AddHost(k10_1_2_3, "alpha");
    AddHost(k192_168_1_10, "beta");
    AddSubsystem(k10_1_2_3, "Sub A", "ZQ410");
    AddSubsystem(k10_1_2_3, "Sub N", "NONE");
    AddSubsystem(k10_1_2_3, "Sub U", "UNKNOWN");
    AddSubsystem(k10_1_2_3, "Sub L", "LIB");
    AddSubsystem(k192_168_1_10, "Sub B", "BOTH");
    ASSERT_TRUE(WriteMonitorList(path, *types));
    EXPECT_EQ(Read("monitor.lis"), "V2.2\n"
                                   "10.1.2.3, Sub A, alpha, PORT, spagent\n"
                                   "10.1.2.3, Sub L, alpha, DLL, ZQ410Disc.dll\n"
                                   "192.168.1.10, Sub B, beta, PORT, bothport\n");
}

// Written as it stands, Sub C would add a line of its own naming rogue.dll. Sub E has a good name
// but is dropped for its host's alias, and Sub F shows that the writer carries on after the ones
// left out.
TEST_F(MonitorListTest, NamesThatWouldBreakALineAreLeftOut)
{
    AddHost(k10_1_2_3, "alpha");
    AddHost(0x0A010204, "evil\nDLL, other.dll");
    AddSubsystem(k10_1_2_3, "Sub A", "ZQ410");
    AddSubsystem(k10_1_2_3, "Sub, B", "ZQ410");
    AddSubsystem(k10_1_2_3, "Sub C\r\n10.9.9.9, X, y, DLL, rogue.dll", "ZQ410");
    AddSubsystem(k10_1_2_3, std::string("Sub\tD"), "ZQ410");
    AddSubsystem(0x0A010204, "Sub E", "ZQ410");
    AddSubsystem(k10_1_2_3, "Sub F", "ZQ410");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(WriteMonitorList(path, *types));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Read("monitor.lis"), "V2.2\n"
                                   "10.1.2.3, Sub A, alpha, PORT, spagent\n"
                                   "10.1.2.3, Sub F, alpha, PORT, spagent\n");
    std::istringstream lines(err);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        ++count;
        EXPECT_NE(line.find("is left out"), std::string::npos) << line;
        EXPECT_EQ(line.find("rogue"), std::string::npos) << "names are not echoed";
    }
    // One message for each subsystem dropped: the comma, the line break, the tab and the bad
    // alias.
    EXPECT_EQ(count, 4);
}

TEST_F(MonitorListTest, RewritingKeepsTheOlderListAndAFailureKeepsBoth)
{
    AddHost(k10_1_2_3, "alpha");
    AddSubsystem(k10_1_2_3, "Sub A", "ZQ410");
    ASSERT_TRUE(WriteMonitorList(path, *types));
    const std::string first = Read("monitor.lis");
    AddSubsystem(k10_1_2_3, "Sub B", "ZQ410");
    ASSERT_TRUE(WriteMonitorList(path, *types));
    const std::string second = Read("monitor.lis");
    EXPECT_NE(first, second);
    // The second write moved the first list's text to monitor.old, byte for byte.
    EXPECT_EQ(Read("monitor.old"), first);

    // A database that cannot be read changes neither file and frees the mutex.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteMonitorList((hdtest::TestHome() / "missing.mdb").string(), *types));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error reading the database for monitor.lis"),
              std::string::npos);
    EXPECT_EQ(Read("monitor.lis"), second);
    EXPECT_EQ(Read("monitor.old"), first);

    DWORD taken = WAIT_FAILED;
    // The mutex is tried from another thread because a thread that already owns a Win32 mutex can
    // take it again; a try on this thread would succeed even if the writer had kept it. The zero
    // timeout makes the try report at once instead of hanging.
    std::thread other([&] {
        HANDLE m = CreateMutexA(nullptr, FALSE, kMonitorListMutex);
        taken = WaitForSingleObject(m, 0);
        if (taken == WAIT_OBJECT_0)
            ReleaseMutex(m);
        CloseHandle(m);
    });
    other.join();
    EXPECT_EQ(taken, WAIT_OBJECT_0);
    EXPECT_FALSE(std::filesystem::exists(hd::DataPath("monitor.lis.new")));
}

// The console against real peers: the emulated controller (zqsim) behind the
// text agent (spagent), the console program itself, its automation through
// oleinvoke, and its ending with a poll worker stuck on a silent agent.
#include "support/Console.h"

#include "qelm/AppletTypes.h"
#include "qelm/HostSystem.h"
#include "qelm/MainFrame.h"
#include "qelm/NavdeskDoc.h"
#include "platform/ole/Ole.h"
#include "qelm/ToolsMenu.h"
#include "qelm/comm/AgentConnection.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "platform/win32/Clock.h"
#include "qelm/comm/TcpSocket.h"

#include "Programs.h"
#include "TestHome.h"
#include "support/RunningProgram.h"
#include "support/DefaultAppletType.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

using namespace qelm;
using spagenttest::RunningProgram;

namespace {

using hdtest::ReadFile;
using qelmtest::ImportDefaultAppletType;

HTREEITEM Child(CNavTree* tree, HTREEITEM parent, const std::string& label)
{
    for (HTREEITEM c = tree->GetChildItem(parent); c; c = tree->GetNextSiblingItem(c))
        if (tree->GetItemText(c).str() == label)
            return c;
    return nullptr;
}

class ConsoleWithAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        qelmtest::App();
        // A controller of this test's own, not one a test before failed a disk of.
        std::error_code ec;
        std::filesystem::remove_all(hd::DataPath("zqsim"), ec);
        port = spagenttest::FreePort();
        std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << port << "/tcp\n";
        std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|0|2\n127.0.0.1|0|2\n";
        // The agent's 30 s receive stays two real seconds.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(qelm::comm::CTcpSocket::kReceiveTimeoutMs));
        ImportDefaultAppletType();
        ASSERT_TRUE(zqsim.Start(ZQSIM_PROGRAM, {"serve"}, "zqsim.out") && zqsim.WaitForOutput("zqsim: ready"))
            << zqsim.Output();
        ASSERT_TRUE(spagent.Start(SPAGENT_PROGRAM, {"--bind", "127.0.0.1"}, "spagent.out") &&
                    spagent.WaitForOutput("spagent: ready on port " + std::to_string(port) + "\n"))
            << spagent.Output();
    }
    void TearDown() override
    {
        hd::win32::SetTimeScale(1);
        spagent.Signal(SIGTERM);
        spagent.Wait(std::chrono::seconds(10));
        zqsim.Signal(SIGTERM);
        zqsim.Wait(std::chrono::seconds(10));
    }

    std::uint16_t port = 0;
    RunningProgram zqsim;
    RunningProgram spagent;
};

TEST_F(ConsoleWithAgent, AConnectedHostShowsItsControllerGoodAndRefreshSeesAFailure)
{
    qelmtest::Console c;
    c.tree->OnConnectRequest("127.0.0.1", "");
    ASSERT_TRUE(c.HostsAnswered());
    HTREEITEM root = c.tree->GetRootItem();
    HTREEITEM host = c.tree->FindNavItem(TVI_ROOT, kNavHost, 0x7F000001);
    ASSERT_NE(host, nullptr) << "discovery found nothing";
    EXPECT_EQ(c.tree->GetParentItem(host), root);
    HTREEITEM sub = Child(c.tree, host, "\\\\.\\scsi0");
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(Child(c.tree, sub, "ZQ410 Storage"), nullptr);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return c.tree->Record(sub)->status == kStatusGood; }, 30000))
        << c.tree->Record(sub)->status;
    EXPECT_EQ(c.frame->Counter(1), 1); // one good host
    const std::string list = ReadFile(hd::DataPath("monitor.lis"));
    EXPECT_EQ(list.rfind("V2.2\n", 0), 0u) << list;
    EXPECT_NE(list.find(", \\\\.\\scsi0, 127.0.0.1, PORT, spagent\n"), std::string::npos) << list;

    // A failed disk: Refresh System asks the agent again.
    ASSERT_EQ(spagenttest::Run(std::string(ZQSIM_PROGRAM) + " fail 0 0"), 0); // a member disk of the array
    comm::CAgentConnection agent(comm::AgentTransport::Tcp);
    const std::string now = agent.RequestSubsystemStatus("127.0.0.1", "\\\\.\\scsi0", "spagent");
    ASSERT_FALSE(now.empty());
    EXPECT_NE(now[0], '0') << now;
    // The host is found again by its address, whatever the user renamed it to.
    c.tree->OnEndLabelEdit(host, "the array host");
    c.tree->SelectItem(host);
    c.tree->ConnectSystem();
    ASSERT_TRUE(c.HostsAnswered());
    EXPECT_TRUE(c.Ui().Boxes().empty()) << c.Ui().Boxes().front().text;
    EXPECT_EQ(c.tree->Record(sub)->status, StatusFromText(now, kFailDigitAgent)) << now;
    EXPECT_NE(c.tree->Record(sub)->status, kStatusGood);

    EXPECT_EQ(c.tree->GetItemText(host).str(), "the array host");

    // With the agent gone the launch tells so.
    spagent.Signal(SIGTERM);
    ASSERT_EQ(spagent.Wait(), 0);
    c.Ui().Clear();
    c.tree->LaunchApplet(Child(c.tree, sub, "ZQ410 Storage"));
    ASSERT_TRUE(c.HostsAnswered()); // the launch goes on once the agent has answered
    ASSERT_EQ(c.Ui().Boxes().size(), 1u);
    EXPECT_EQ(c.Ui().Boxes()[0].text, "No agent running on specified host. ");
    EXPECT_EQ(c.Ui().Boxes()[0].caption, "Launching Applet");
}

// ------------------------------------------------------------ the program

std::vector<pid_t>& Spawned()
{
    static std::vector<pid_t> pids;
    return pids;
}

struct KillLeftovers {
    ~KillLeftovers()
    {
        for (pid_t pid : Spawned())
            kill(pid, SIGKILL);
        for (pid_t pid : Spawned())
            waitpid(pid, nullptr, 0);
        Spawned().clear();
    }
};

pid_t SpawnConsole(const std::vector<std::string>& args, const std::string& output)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(fd);
    Spawned().push_back(pid);
    return pid;
}

bool WaitUntil(const std::function<bool()>& condition, int ms)
{
    return hdtest::WaitFor(condition, std::chrono::milliseconds(ms));
}

// Runs the console program with a recording of its boxes; leaks of system libraries are not its own.
void PrepareProgramEnvironment()
{
    const auto supp = hd::DataPath("lsan.supp");
    std::ofstream(supp) << "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
    setenv("LSAN_OPTIONS", ("suppressions=" + supp.string()).c_str(), 1);
    setenv("HELMDECK_UI_RECORD", hd::DataPath("ui.rec").c_str(), 1);
    qelmtest::SetMachineText(ProductKey() + "\\Navdesk", "WindowClass", "");
    const auto db = hd::DataPath("qelm2.mdb");
    std::error_code ec;
    std::filesystem::remove(db, ec);
    db::CreateConsoleDatabase(db.string());
    qelmtest::SetMachineText(ProductKey(), "Database", db.string());
}

long Count(const std::string& table, const std::string& where = std::string())
{
    CDaoDatabase db;
    db.Open(hd::DataPath("qelm2.mdb").string());
    const std::string sql = "SELECT * FROM [" + table + "]" + (where.empty() ? "" : " WHERE " + where);
    if (table == "Host") {
        CDbHosts rs(&db);
        rs.Open(dbOpenDynaset, sql.c_str());
        return rs.GetRecordCount();
    }
    CDbSubsystems rs(&db);
    rs.Open(dbOpenDynaset, sql.c_str());
    return rs.GetRecordCount();
}

// Adds host 127.0.0.1 "local" to the root folder of the console's database,
// with subsystems `names` of `type` on it (in one transaction).
void AddLocalSubsystems(const std::vector<std::string>& names, const std::string& type)
{
    CDaoDatabase db;
    db.Open(hd::DataPath("qelm2.mdb").string());
    CDbHosts hosts(&db);
    hosts.Open(dbOpenDynaset, "SELECT * FROM [Host]");
    hosts.AddNew();
    hosts.m_IpAddress = 0x7F000001;
    hosts.m_Alias = "local";
    hosts.m_FolderId = 1;
    hosts.Update();
    db.Execute("BEGIN");
    CDbSubsystems subsystems(&db);
    subsystems.Open(dbOpenDynaset, "SELECT * FROM [Subsystem]");
    for (const std::string& name : names) {
        subsystems.AddNew();
        subsystems.m_HostIpAddress = 0x7F000001;
        subsystems.m_Name = name;
        subsystems.m_Type = type;
        subsystems.Update();
    }
    db.Execute("COMMIT");
}

TEST_F(ConsoleWithAgent, TheProgramAddsTheHostOfItsCommandLineOnceAndServesItsAutomation)
{
    KillLeftovers leftovers;
    PrepareProgramEnvironment();
    const std::string program = (hdtest::BuildDir() / "qelm" / "qelm").string();
    for (int start = 0; start < 2; ++start) {
        const std::string output = hd::DataPath("qelm" + std::to_string(start) + ".out").string();
        const pid_t console = SpawnConsole({program, "-d", "127.0.0.1"}, output);
        ASSERT_TRUE(WaitUntil([] { return Count("Subsystem") == 1; }, 30000)) << ReadFile(output);
        EXPECT_TRUE(WaitUntil([] { return ReadFile(hd::DataPath("monitor.lis")).find("PORT, spagent") !=
                                          std::string::npos; },
                              10000));
        if (start == 1) {
            // Outside programs reach the console by its ProgId.
            std::string out;
            auto invoke = [&](const std::string& args) {
                return hdtest::RunCommand(std::string(OLEINVOKE_PROGRAM) + " QELM.MGR.1 " + args, &out);
            };
            ASSERT_TRUE(WaitUntil([&] { return invoke("1 127.0.0.1 '\\\\.\\scsi0' 20000002000") == 0; }, 20000))
                << out;
            EXPECT_EQ(invoke("3 127.0.0.1 '\\\\.\\scsi0' i:5"), 0) << out;
            EXPECT_EQ(Count("Subsystem", "[Flags] = 5"), 1);
            EXPECT_EQ(invoke("3 1.2.3.999 '\\\\.\\scsi0' i:7"), 0) << out;
            EXPECT_EQ(invoke("3 r:127.0.0.1 r:scsi9 i:7"), 0) << out; // texts by reference; no such subsystem
            EXPECT_EQ(Count("Subsystem", "[Flags] = 7"), 0);
        }
        kill(console, SIGTERM);
        EXPECT_EQ(hdtest::WaitExit(console, 15000ms), 0) << ReadFile(output);
    }
    EXPECT_EQ(Count("Host"), 1);
    EXPECT_EQ(Count("Subsystem"), 1);

    // A client that creates the console's class gets a hidden console serving it.
    IDispatch* hidden = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_NavdeskDoc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&hidden)),
              S_OK);
    VARIANT args[3];
    args[2] = hd::com::VariantBstr("127.0.0.1");
    args[1] = hd::com::VariantBstr("\\\\.\\scsi0");
    args[0] = hd::com::VariantI4(9);
    DISPPARAMS params{args, nullptr, 3, 0};
    EXPECT_EQ(hidden->Invoke(kDispSetFlags, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(hidden->Invoke(7, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    for (VARIANT& v : args)
        VariantClear(&v);
    hidden->Release();
    const std::string list = ReadFile(hd::DataPath("monitor.lis"));
    EXPECT_EQ(list.rfind("V2.2\n", 0), 0u);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
}

TEST(ConsoleProgram, AFailedAutomationCallIsItsCallersErrorAndTheConsoleGoesOn)
{
    KillLeftovers leftovers;
    PrepareProgramEnvironment();
    const std::string database = hd::DataPath("qelm2.mdb").string();
    AddLocalSubsystems({"Array"}, "Unlisted"); // no applet type: nobody is asked for its status
    // The console's clock runs fast, so its 15 s wait for a locked database is short.
    setenv("HELMDECK_TIME_SCALE", "50", 1);
    const std::string output = hd::DataPath("qelm.out").string();
    const pid_t console = SpawnConsole({(hdtest::BuildDir() / "qelm" / "qelm").string()}, output);
    unsetenv("HELMDECK_TIME_SCALE");
    std::string out;
    auto invoke = [&](const std::string& args) {
        return hdtest::RunCommand(std::string(OLEINVOKE_PROGRAM) + " QELM.MGR.1 " + args, &out);
    };
    ASSERT_TRUE(WaitUntil([&] { return invoke("1 127.0.0.1 Array 00000000000") == 0; }, 20000))
        << out << ReadFile(output);

    // A view text longer than its column: the database's refusal is the call's answer.
    EXPECT_EQ(invoke("2 127.0.0.1 Array " + std::string(300, 'v')), 1);
    EXPECT_NE(out.find("0x80020009: The field is too small"), std::string::npos) << out;
    EXPECT_EQ(invoke("2 127.0.0.1 Array front"), 0) << out;
    EXPECT_EQ(Count("Subsystem", "[View] = 'front'"), 1);

    // Flags as a text convert to the declared long; a text that is no number does not.
    EXPECT_EQ(invoke("3 127.0.0.1 Array 5"), 0) << out;
    EXPECT_EQ(Count("Subsystem", "[Flags] = 5"), 1);
    EXPECT_EQ(invoke("3 127.0.0.1 Array five"), 1);
    EXPECT_NE(out.find("0x80020005"), std::string::npos) << out;

    // Another program holds the database's write lock past the busy time-out.
    {
        CDaoDatabase holder;
        holder.Open(database);
        holder.Execute("BEGIN IMMEDIATE");
        EXPECT_EQ(invoke("3 127.0.0.1 Array i:6"), 1);
        EXPECT_NE(out.find("0x80020009: "), std::string::npos) << out;
        holder.Execute("ROLLBACK");
    }
    EXPECT_EQ(invoke("3 127.0.0.1 Array i:7"), 0) << out;
    EXPECT_EQ(Count("Subsystem", "[Flags] = 7"), 1);

    EXPECT_EQ(kill(console, 0), 0) << "the console ended: " << ReadFile(output);
    kill(console, SIGTERM);
    EXPECT_EQ(hdtest::WaitExit(console, 15000ms), 0) << ReadFile(output);
}

TEST(ConsoleProgram, EndsQuicklyWithThousandsOfRequestsBehindASilentAgent)
{
    KillLeftovers leftovers;
    PrepareProgramEnvironment();
    ImportDefaultAppletType();
    // An agent that accepts connections and never says a word.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n);
    ::listen(silent, 16);
    std::ofstream(hd::ServicesFile(), std::ios::trunc) << "spagent\t" << ntohs(a.sin_port) << "/tcp\n";
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i)
        names.push_back("S" + std::to_string(i));
    AddLocalSubsystems(names, "ZQ410");
    const std::string output = hd::DataPath("qelm.out").string();
    const pid_t console = SpawnConsole({(hdtest::BuildDir() / "qelm" / "qelm").string(), "-nologo"}, output);
    // Loaded: the monitor list names the subsystems, and the worker is in its
    // first exchange: its request has come to the agent, which never answers.
    ASSERT_TRUE(WaitUntil([] { return ReadFile(hd::DataPath("monitor.lis")).find("S1999,") != std::string::npos; },
                          60000))
        << ReadFile(output);
    int exchange = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            pollfd p{exchange < 0 ? silent : exchange, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1)
                return false;
            if (exchange >= 0)
                return true;
            exchange = ::accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
            return false;
        },
        60000))
        << ReadFile(output);
    // It ends by itself, with status 0: the exchanges queued behind the
    // silent agent (each of them a receive time-out) are dropped, not waited
    // out, so it ends long before the hang detector's limit.
    kill(console, SIGTERM);
    EXPECT_EQ(hdtest::WaitExit(console, 120000ms), 0) << ReadFile(output);
    ::close(exchange);
    ::close(silent);
}

} // namespace

// Discovery of a host's subsystems over agents on loopback ports that answer
// from a script, and over the test discovery library.
#include "qelm/HostSystem.h"

#include "support/ScriptedAgent.h"

#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"
#include "qelm/comm/TcpSocket.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qelm;
using qelmtest::ScriptedAgent;

namespace {

// Checks what a CHostSystem finds out about a host, using scripted agents on loopback ports and a
// test discovery library. Tool and Types build the list of applet types, the Services method of
// the fixture maps their service names to the agents' ports, and the constructor of CHostSystem
// then carries out the whole discovery. Agents, services and types therefore have to be ready
// before the host is constructed. The tests read the outcome from its public fields: state, error
// text, server information and entries.
std::unique_ptr<AppletTool> Tool(DWORD flags, const std::string& port, const std::string& dll = std::string())
{
    auto tool = std::make_unique<AppletTool>();
    tool->flags = flags | kToolMonitorTask;
    tool->portName = port;
    tool->discoveryDll = dll;
    return tool;
}

// Describes a type with a single tool. `port` is a service name to be looked up in the services
// file, not a number; `dll` is filled only for tools that use a discovery library.
struct TypeSpec {
    std::string name;
    DWORD flags;
    std::string port;
    std::string dll;
};

// Keeps the order of the specs. The tests depend on it, since it decides the order of the entries
// and which agent's server information comes last.
std::unique_ptr<AppletTypeList> Types(const std::vector<TypeSpec>& specs)
{
    std::vector<std::unique_ptr<AppletType>> types;
    for (const TypeSpec& s : specs) {
        types.push_back(std::make_unique<AppletType>());
        types.back()->name = s.name;
        types.back()->tools.push_back(Tool(s.flags, s.port, s.dll));
    }
    return std::make_unique<AppletTypeList>(std::move(types));
}

// A good agent's script.
void Healthy(ScriptedAgent& agent, const std::string& entries)
{
    // The requests are 100 for the agent's version, 101 for the server information and 102 for the
    // subsystems. The extra blanks in the 101 reply are deliberate: the host has to report "alpha
    // Linux 6.1".
    agent.SetReply("100||", "Helmdeck Text Agent, Version 2.2");
    agent.SetReply("101||", "  alpha   Linux  6.1 ");
    agent.SetReply("102||", entries);
}

class HostSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::HelmdeckHome();
        // The protocol's pauses are short; its 30 s receive stays two real seconds.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(qelm::comm::CTcpSocket::kReceiveTimeoutMs));
        // A fixed table makes the tests independent of the machine's name service. Names left out
        // of it, such as "bad host" and "nosuch", are the ones that cannot be resolved.
        auto table = std::make_shared<hd::net::TableResolver>();
        table->AddHost("localhost", "127.0.0.1");
        table->AddHost("good", "127.0.0.1");
        table->AddHost("stuck", "127.0.0.1");
        hd::net::SetResolver(table);
    }
    void TearDown() override
    {
        // The time scale and the resolver are set outside the fixture and would otherwise stay in
        // force for the tests that follow.
        hd::win32::SetTimeScale(1);
        hd::net::SetResolver(nullptr);
    }
    // Names services in the data root's services file.
    void Services(const std::vector<std::pair<std::string, int>>& services)
    {
        // Opening without append empties the file, so each call replaces the earlier services. The
        // stream closes on return, which puts the lines on disk before a host reads them.
        std::ofstream out(hd::ServicesFile());
        for (const auto& [name, port] : services)
            out << name << "\t" << port << "/tcp\n";
    }
    hd::ui::ScopedRecordingUi ui;
};

} // namespace

// Two types are given but one line is expected: the discovery stops at the first type once the
// host is invalid, without trying the library and without connecting to the agent.
TEST_F(HostSystemTest, AnUnknownHostEndsTheDiscoveryWithOneLine)
{
    ScriptedAgent agent;
    Services({{"zqa", agent.Port()}});
    auto types = Types({{"ZQ410", kToolAgentPort, "zqa", ""}, {"LIB", kToolDiscoveryLibrary, "", "discprobe.dll"}});
    CHostSystem host("bad host", *types);
    EXPECT_EQ(host.m_state, kDiscoveryInvalidHost);
    EXPECT_EQ(host.m_errorText, "<ZQ410> Invalid Host\r\n");
    EXPECT_EQ(host.m_count, 0);
    EXPECT_EQ(agent.Connections(), 0);
}

TEST_F(HostSystemTest, AgentsReportTheirSubsystems)
{
    ScriptedAgent agent;
    // The number in front is the count of subsystems, and each one has five fields separated by
    // commas. A name may contain a blank, as "Array A" does, so blanks alone do not separate the
    // entries. Array9 comes with all its other fields empty.
    Healthy(agent, "2 Array A,ZQ410,Dorvane,2.50,3 Array9,,,, ");
    ScriptedAgent old;
    // A version reply of this kind is not taken over as it stands; the entry is expected to carry
    // the "Version 1.1 or earlier" text instead.
    old.SetReply("100||", "WARN: old agent");
    old.SetReply("101||", "beta");
    old.SetReply("102||", "1 Disk B,OTHER,Prod,1.0,1 ");
    // Two services on one port are asked once.
    Services({{"zqa", agent.Port()}, {"zqsame", agent.Port()}, {"zqold", old.Port()}});
    // "unlisted" is missing from the services file. Its type is passed over without an error line,
    // which is why the text stays "No Errors Found".
    auto types = Types({{"ZQ410", kToolAgentPort, "zqa", ""},
                        {"SAME", kToolAgentPort, "zqsame", ""},
                        {"NOSERVICE", kToolAgentPort, "unlisted", ""},
                        {"OTHER", kToolAgentPort, "zqold", ""}});
    CHostSystem host("localhost", *types);
    EXPECT_EQ(agent.Connections(), 1);
    EXPECT_EQ(old.Connections(), 1);
    EXPECT_EQ(host.m_state, kDiscoveryFound);
    EXPECT_EQ(host.m_errorText, "No Errors Found");
    EXPECT_EQ(host.m_serverInfo, "beta") << "the last agent's";
    EXPECT_EQ(host.m_dotted, "127.0.0.1");
    EXPECT_EQ(host.m_address, 0x7F000001u);
    EXPECT_EQ(host.m_hostName, "localhost");
    // Two entries from the first agent and one from the old one. The agent shared by ZQ410 and
    // SAME counts once; asking it twice would give 5.
    ASSERT_EQ(host.m_count, 3);
    ASSERT_EQ(host.m_entries.size(), 3u);
    const CSubsystemEntry& a = *host.m_entries[0];
    EXPECT_EQ(a.name, "Array A");
    EXPECT_EQ(a.type, "ZQ410");
    EXPECT_EQ(a.thirdField, "Dorvane");
    EXPECT_EQ(a.fourthField, "2.50");
    EXPECT_EQ(a.agentVersion, "Helmdeck Text Agent, Version 2.2");
    EXPECT_EQ(host.m_entries[1]->name, "Array9");
    // The agent sent an empty type for Array9, and this is the type filled in for it.
    EXPECT_EQ(host.m_entries[1]->type, "Orlan50");
    EXPECT_EQ(host.m_entries[2]->agentVersion, "KELDA Agent, Version 1.1 or earlier");

    // Joins one entry with the data of its host, so a single object holds both the subsystem's
    // fields and the host's address and name.
    const CSubsystemInfo info(host, a);
    EXPECT_EQ(info.subsystemName, "Array A");
    EXPECT_EQ(info.thirdField, "Dorvane");
    EXPECT_EQ(info.kind, 2);
    EXPECT_EQ(info.hostAddress, 0x7F000001u);
    EXPECT_EQ(info.hostText, "localhost");
    EXPECT_TRUE(ui->Boxes().empty());
}

TEST_F(HostSystemTest, ARefusedLoginIsToldAndTheOthersSubsystemsKept)
{
    ScriptedAgent refusing;
    refusing.SetLoginReply("Login failed");
    ScriptedAgent agent;
    Healthy(agent, "1 Array A,ZQ410,Dorvane,2.50,3 ");
    Services({{"zqno", refusing.Port()}, {"zqa", agent.Port()}});
    // The refusing agent comes first, so the test also shows that a refused login does not stop
    // the types after it. The state tells of both results, the error line only of the refusal.
    auto types = Types({{"NO", kToolAgentPort, "zqno", ""}, {"ZQ410", kToolAgentPort, "zqa", ""}});
    CHostSystem host("localhost", *types);
    EXPECT_EQ(host.m_state, kDiscoveryFoundLoginRefused);
    EXPECT_EQ(host.m_errorText, "<NO> Access Denied\r\n");
    EXPECT_EQ(host.m_count, 1);
    EXPECT_EQ(host.m_serverInfo, "alpha Linux 6.1");
}

// Both cases end without entries and with the same error text; only the state tells a host where
// no agent answers from one whose agent reports zero subsystems.
TEST_F(HostSystemTest, StatesWhenNothingIsFound)
{
    struct Case {
        const char* what;
        bool listening;
        const char* names;
        int state;
        const char* errorText;
    } cases[] = {
        {"no agent answers", false, "", kDiscoveryNoAnswer, "No Errors Found"},
        {"an agent without subsystems", true, "0 ", kDiscoveryNothingFound, "No Errors Found"},
    };
    for (const Case& c : cases) {
        int port = 1;
        // Declared outside the branch so that the agent goes on listening until the host has been
        // constructed.
        std::unique_ptr<ScriptedAgent> agent;
        if (c.listening) {
            agent = std::make_unique<ScriptedAgent>();
            Healthy(*agent, c.names);
            port = agent->Port();
        } else {
            // The agent ends with this block and its port closes with it, which leaves a port
            // number that was valid a moment ago but refuses connections.
            ScriptedAgent gone; // a port that nothing listens on any more
            port = gone.Port();
        }
        Services({{"zqa", port}});
        auto types = Types({{"ZQ410", kToolAgentPort, "zqa", ""}});
        CHostSystem host("localhost", *types);
        EXPECT_EQ(host.m_state, c.state) << c.what;
        EXPECT_EQ(host.m_errorText, c.errorText) << c.what;
        EXPECT_EQ(host.m_count, 0) << c.what;
        EXPECT_TRUE(host.m_entries.empty()) << c.what;
    }
}

TEST_F(HostSystemTest, AFailedNamesRequestIsShownAtOnceAndKeptAsALine)
{
    ScriptedAgent agent;
    // The empty replies to 100 and 101 cause the first two error lines and the server information
    // "Not Available", and the discovery still goes on to the names.
    agent.SetReply("100||", "");
    agent.SetReply("101||", "");
    // The reply announces two subsystems but breaks off inside the first, so the receive fails and
    // not even the partial entry is kept.
    agent.SetReply("102||", "2 Array A,ZQ4", true);
    Services({{"zqa", agent.Port()}});
    auto types = Types({{"ZQ410", kToolAgentPort, "zqa", ""}});
    CHostSystem host("localhost", *types);
    EXPECT_EQ(host.m_state, kDiscoveryNothingFound);
    EXPECT_EQ(host.m_serverInfo, "Not Available");
    const std::string failure = "Subsystem Names Request Error: [Socket receive error]";
    // The text is compared character for character, including the spelling and the last line's
    // single "\n" where the others end in "\r\n".
    EXPECT_EQ(host.m_errorText, "<ZQ410> Server info not avalible : \r\n"
                                "<ZQ410> Agent Info Not Avalible\r\n"
                                "<ZQ410> " + failure + "\n");
    const auto boxes = ui->Boxes();
    // Only the failed names request opens a box; the two missing replies are told in the error
    // text alone.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "An Error Occurred");
    EXPECT_EQ(boxes[0].text, failure);
}

TEST_F(HostSystemTest, DiscoveryLibrariesReportTheSubsystemsOfTheirType)
{
    auto types = Types({{"ZQ410", kToolDiscoveryLibrary, "", "discprobe.dll"}});
    CHostSystem host("good", *types);
    EXPECT_EQ(host.m_state, kDiscoveryFound);
    EXPECT_EQ(host.m_errorText, "No Errors Found");
    EXPECT_EQ(host.m_serverInfo, "alpha Linux 6.1");
    EXPECT_EQ(host.m_dotted, "127.0.0.1");
    ASSERT_EQ(host.m_count, 1) << "the OTHER subsystem is not of this type";
    EXPECT_EQ(host.m_entries[0]->name, "Array A");
    EXPECT_EQ(host.m_entries[0]->thirdField, "Dorvane");
    // For a subsystem found by a library this field holds a device path, here \\.\scsi0, where the
    // scripted agents send a text such as 2.50.
    EXPECT_EQ(host.m_entries[0]->fourthField, "\\\\.\\scsi0");
    EXPECT_EQ(host.m_entries[0]->agentVersion, "Probe 1.0");

    // A failure that does not end the list is told once and ends it.
    CHostSystem stuck("stuck", *types);
    EXPECT_EQ(stuck.m_state, kDiscoveryNothingFound);
    EXPECT_EQ(stuck.m_errorText, "<ZQ410> Get Subsystem Information Failed : Stuck\r\n ");

    CHostSystem unknown("bad host", *types);
    // The line reads the same as for an agent, but the state differs: with only a library type an
    // unknown host ends as kDiscoveryNoAnswer, not as kDiscoveryInvalidHost.
    EXPECT_EQ(unknown.m_state, kDiscoveryNoAnswer);
    EXPECT_EQ(unknown.m_errorText, "<ZQ410> Invalid Host\r\n");
}

TEST(HostAddress, DottedTextNeedsFourPartsOf0To255)
{
    struct Case {
        const char* text;
        bool valid;
        std::uint32_t address;
    } cases[] = {
        {"192.168.1.10", true, 0xC0A8010A}, {"0.0.0.0", true, 0}, {"255.255.255.255", true, 0xFFFFFFFF},
        {"1.2.3", false, 0},                {"1.2.3.4.5", false, 0}, {"1.2.3.256", false, 0},
        {"1..3.4", false, 0},               {"a.b.c.d", false, 0},  {"", false, 0},
        {"1.2.3.4 ", false, 0},             {"999999999999.1.1.1", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t a = 0x12345678;
        EXPECT_EQ(ParseDottedAddress(c.text, a), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(a, c.address) << c.text;
        }
    }
    EXPECT_EQ(NormaliseBlanks("  alpha   Linux  6.1 "), "alpha Linux 6.1");
    EXPECT_EQ(NormaliseBlanks(""), "");
}

TEST_F(HostSystemTest, ResolvingKeepsADottedAddressWithoutAName)
{
    // Without types the constructor has nothing to ask and leaves kDiscoveryNoAnswer, even for
    // names that cannot be resolved. The look-up is then tested on its own through ResolveHost.
    const AppletTypeList none(std::vector<std::unique_ptr<AppletType>>{});
    struct Case {
        const char* text;
        int result;
        const char* name;
        const char* dotted;
    } cases[] = {
        {"192.0.2.7", 1, "192.0.2.7", "192.0.2.7"}, // no reverse entry
        {"127.0.0.1", 1, "localhost", "127.0.0.1"},
        {"good", 1, "good", "127.0.0.1"},
        {"nosuch", 0, "", ""},
        {"1.2.3.256", 0, "", ""},
    };
    for (const Case& c : cases) {
        CHostSystem host(c.text, none);
        EXPECT_EQ(host.m_state, kDiscoveryNoAnswer) << c.text;
        EXPECT_EQ(host.ResolveHost(), c.result) << c.text;
        EXPECT_EQ(host.m_hostName, c.name) << c.text;
        EXPECT_EQ(host.m_dotted, c.dotted) << c.text;
    }
}

TEST_F(HostSystemTest, MoreThan128SubsystemsAreAllKept)
{
    ScriptedAgent agent;
    // The announced count has to match the number of entries the loop appends.
    std::string names = "300 ";
    for (int i = 0; i < 300; ++i)
        names += "Array" + std::to_string(i) + ",ZQ410,Dorvane,2.50,3 ";
    Healthy(agent, names);
    Services({{"zqa", agent.Port()}});
    auto types = Types({{"ZQ410", kToolAgentPort, "zqa", ""}});
    CHostSystem host("localhost", *types);
    EXPECT_EQ(host.m_state, kDiscoveryFound);
    ASSERT_EQ(host.m_count, 300);
    // The last name shows that the entries beyond 128 hold their own data and were not merely
    // counted.
    EXPECT_EQ(host.m_entries.back()->name, "Array299");
}

// libZQ410Disc.so as the console loads it, asking zqsim's controller through
// spagent over loopback.
#include "qelm/DiscoveryLibrary.h"

#include "platform/com/Library.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/net/Resolver.h"
#include "platform/win32/Clock.h"

#include "Programs.h"
#include "support/SpAgentPrograms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <signal.h>

using namespace qelm::discovery;

namespace {

// Binds the library at run time, as a console would, so the tests go through its exported names
// and not through linked symbols. The helpers turn each call into one string, result code first,
// so that a single EXPECT_EQ checks code, index and text together.
struct Library {
    Library()
    {
        // GetProcAddress gives null for a name the library lacks. Nothing is checked here:
        // Complete() tells, and the fixture asserts it before a test calls through a pointer.
        module = LoadLibraryA(DISCOVERY_LIBRARY);
        status = reinterpret_cast<GetSubsystemStatusProc>(GetProcAddress(module, kGetSubsystemStatusName));
        version = reinterpret_cast<GetAgentVersionProc>(GetProcAddress(module, kGetAgentVersionName));
        info = reinterpret_cast<GetServerInfoProc>(GetProcAddress(module, kGetServerInfoName));
        subsystems = reinterpret_cast<GetSubsystemsProc>(GetProcAddress(module, kGetSubsystemsName));
        error = reinterpret_cast<GetLstErrorProc>(GetProcAddress(module, kGetLstErrorName));
        free = reinterpret_cast<FreeBSTRProc>(GetProcAddress(module, kFreeBSTRName));
    }
    bool Complete() const { return status && version && info && subsystems && error && free; }

    // Takes a returned string: its text, freed by the library.
    std::string Take(BSTR s) const
    {
        std::string text = hd::com::Utf8FromBstr(s);
        // `free` is the member loaded above, not the C function: a string the library made goes
        // back through its own FreeBSTR.
        if (s)
            free(s);
        return text;
    }
    std::string LastError(std::uint32_t* code = nullptr) const
    {
        // The code and text belong to the calling thread and stay until its next library call that
        // sets them, so this must run on the thread that made the failed call, before another one.
        BSTR text = nullptr;
        const std::uint32_t c = error(&text);
        if (code)
            *code = c;
        return Take(text);
    }
    // A call on one host with one text answer: "<result>|<text>", the text
    // being the library's error text on failure.
    template <class F>
    std::string Ask(F call, const std::string& host) const
    {
        BSTR h = hd::com::BstrFromUtf8(host);
        BSTR out = nullptr;
        const std::uint32_t rc = call(h, &out);
        SysFreeString(h);
        const std::string text = Take(out);
        // Freeing the answer first does no harm to the error, since FreeBSTR leaves the thread's
        // code and text alone.
        return std::to_string(rc) + "|" + (rc ? LastError() : text);
    }
    std::string Status(const std::string& host, const std::string& subsystem) const
    {
        BSTR h = hd::com::BstrFromUtf8(host), s = hd::com::BstrFromUtf8(subsystem);
        BSTR out = nullptr;
        const std::uint32_t rc = status(h, s, &out);
        SysFreeString(h);
        SysFreeString(s);
        const std::string text = Take(out);
        return std::to_string(rc) + "|" + (rc ? LastError() : text);
    }
    // Entry `index`: "<result>|<index after>|product|field|type|name".
    std::string Subsystem(const std::string& host, std::int32_t index) const
    {
        BSTR h = hd::com::BstrFromUtf8(host);
        BSTR out[4] = {};
        // `index` is this function's own copy. The library writes -1 into it past the last entry,
        // and that changed value is what the result shows.
        const std::uint32_t rc = subsystems(&index, h, &out[0], &out[1], &out[2], &out[3]);
        SysFreeString(h);
        std::string text = std::to_string(rc) + "|" + std::to_string(index);
        // On failure the four strings stay null and add only their bars, as in "18|-1||||".
        for (BSTR s : out)
            text += "|" + Take(s);
        return text;
    }

    HMODULE module;
    GetSubsystemStatusProc status;
    GetAgentVersionProc version;
    GetServerInfoProc info;
    GetSubsystemsProc subsystems;
    GetLstErrorProc error;
    FreeBSTRProc free;
};

// Gives each test a data root, a free agent port, a fast clock and a closed name table. The agent
// and controller programs are not started here: a test that needs them calls peers.Start(port).
class ZQ410Disc : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::HelmdeckHome();
        port = spagenttest::UseFreeSpagentPort();
        // One line for each spelling of this host that the tests ask for.
        std::ofstream(hd::DataPath("zqclient.ini")) << "localhost|0|2\n127.0.0.1|0|2\n";
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000)); // 30 s receives and logins: two real seconds
        // Names resolve from a table only: nothing goes beyond this host.
        auto table = std::make_shared<hd::net::TableResolver>();
        table->AddHost("localhost", "127.0.0.1");
        hd::net::SetResolver(table);
        ASSERT_TRUE(lib.Complete());
    }
    void TearDown() override
    {
        // The clock scale and the resolver are set outside the fixture, so they are put back for
        // whatever runs next in this process.
        hd::win32::SetTimeScale(1);
        hd::net::SetResolver(nullptr);
        peers.Stop();
    }

    Library lib;
    std::uint16_t port = 0;
    spagenttest::SpAgentPeers peers;
    // Short names for programs that `peers` owns. `peers` must stay declared above them, because
    // members are initialised in order of declaration.
    hdtest::DataRootProgram& zqsim = peers.zqsim;
    hdtest::DataRootProgram& spagent = peers.spagent;
};

} // namespace

TEST(ZQ410DiscExports, OnlyTheSixEntryPoints)
{
    std::string out;
    ASSERT_EQ(hdtest::RunCommand("nm -D --defined-only " + hdtest::ShellQuote(DISCOVERY_LIBRARY), &out), 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // nm ends each line with the symbol's name, so the text after the last blank is the name,
        // whatever the address column holds.
        const auto blank = line.rfind(' ');
        if (line.find(" T ") != std::string::npos || line.find(" D ") != std::string::npos ||
            line.find(" B ") != std::string::npos || line.find(" W ") != std::string::npos)
            names.insert(line.substr(blank + 1));
    }
    // The whole set is compared, so an extra export fails the test just as a lost one does.
    EXPECT_EQ(names, (std::set<std::string>{"FreeBSTR", "GetAgentVersion", "GetLstError", "GetServerInfo",
                                            "GetSubsystemStatus", "GetSubsystems"}));
}

TEST_F(ZQ410Disc, AnswersForTheHostsAgentUntilItGoes)
{
    ASSERT_TRUE(peers.Start(port)) << zqsim.Output() << spagent.Output();
    EXPECT_EQ(lib.Ask(lib.version, "localhost"), "0|Helmdeck Text Agent, Version 2.2");
    const std::string info = lib.Ask(lib.info, "127.0.0.1");
    EXPECT_EQ(info.substr(0, 2), "0|");
    EXPECT_GT(info.size(), 2u);
    // The agent's entry runs name, type, product, field. The library hands it out as product,
    // field, type, name, and drops the channel count that follows.
    EXPECT_EQ(lib.Subsystem("localhost", 0), "0|0|Dorvane|2.50|ZQ410|\\\\.\\scsi0");
    // Answered from the list kept by the call for index 0: it has one entry, so index 1 is past
    // its end.
    EXPECT_EQ(lib.Subsystem("localhost", 1), "18|-1||||");
    EXPECT_EQ(lib.Status("localhost", "\\\\.\\scsi0"), "0|00000000000");

    spagent.Signal(SIGTERM);
    // Waiting for the exit makes sure that the port is closed before the next calls expect no
    // agent.
    ASSERT_EQ(spagent.Wait(), 0);
    // A status without an agent is still a success: the library puts its fixed status in place of
    // the empty reply.
    EXPECT_EQ(lib.Status("localhost", "\\\\.\\scsi0"), "0|10000002000");
    std::uint32_t code = 0;
    EXPECT_EQ(lib.Ask(lib.info, "localhost"), "10061|No agent answers on localhost");
    // Index 0 drops the kept list and connects again, so the entry fetched earlier cannot hide
    // that the agent is gone. The index stays 0, because only the end of the list sets it to -1.
    EXPECT_EQ(lib.Subsystem("localhost", 0).substr(0, 8), "10061|0|");
    lib.LastError(&code);
    EXPECT_EQ(code, 10061u);
}

TEST_F(ZQ410Disc, AnUnknownHostIsNotFound)
{
    EXPECT_EQ(lib.Ask(lib.info, "bad host"), "404|Host bad host not found");
    EXPECT_EQ(lib.Ask(lib.version, "no-such-host.invalid"), "404|Host no-such-host.invalid not found");
    EXPECT_EQ(lib.Status("bad host", "x"), "404|Host bad host not found");
    // 300 is over 255, so this is not taken as a dotted address. It is looked up as a name, which
    // the table does not have.
    EXPECT_EQ(lib.Status("300.1.2.3", "x"), "404|Host 300.1.2.3 not found");
    EXPECT_EQ(lib.Subsystem("bad host", 0).substr(0, 6), "404|0|");
    // An empty host is refused before a connection is tried. The two blanks in the text enclose
    // the empty name.
    EXPECT_EQ(lib.Ask(lib.info, ""), "404|Host  not found");
}

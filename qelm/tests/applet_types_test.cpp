/*
 * Checks how applet types are read from the registry and how their tools reach discovery
 * libraries. The registry tests write tool keys first, then build an AppletTypeList over them and
 * compare flags, names and lookups. The library tests skip the registry: they build an AppletTool
 * in memory, call through it, and read counters kept inside the probe library to see whether
 * strings were freed. The registry fixture clears one shared key around each test, so these tests
 * must not run at the same time against the same registry.
 */
#include "qelm/AppletTypes.h"
#include "qelm/DefaultRegistration.h"
#include "qelm/ToolsMenu.h"

#include "platform/com/Library.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

using namespace qelm;

namespace {

using Values = std::vector<std::pair<const char*, std::string>>;

// Writes a tool key "<product>\Navdesk\<type>\Tools\<tool>" with the values.
void SetTool(const std::string& type, const std::string& tool, const Values& values)
{
    const std::string path = ProductKey() + "\\Navdesk\\" + type + "\\Tools\\" + tool;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The stored size counts the terminating zero: a text of 63 characters takes 64 bytes, one of
    // 64 characters takes 65.
    for (const auto& [name, text] : values)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

constexpr DWORD kAccess = kToolAgentPort | kToolDiscoveryLibrary;
constexpr DWORD kTasks = kToolMonitorTask | kToolConfigureTask;

// Reads a counter through the library's own export, loading the library if need be. The answer is
// -1 when there is no such export, so a missing counter can't pass for a count of zero.
int ProbeCount(AppletTool& tool, int which)
{
    using Count = int (*)(int);
    auto count = reinterpret_cast<Count>(GetProcAddress(tool.LoadDiscoveryDll(), "ProbeCount"));
    return count ? count(which) : -1;
}

// These go to the library as plain numbers, kStatusCalls as 0 up to kFreed as 7, so their order
// must agree with the library's numbering.
enum { kStatusCalls, kVersionCalls, kInfoCalls, kSubsystemsCalls, kErrorCalls, kFreeCalls, kMade, kFreed };

// Fills in a tool by hand, with both tasks and the library flag. Nothing is loaded here, so even a
// name that doesn't exist gives a tool.
std::unique_ptr<AppletTool> LibraryTool(const std::string& library)
{
    auto tool = std::make_unique<AppletTool>();
    tool->flags = kToolDiscoveryLibrary | kTasks;
    tool->discoveryDll = library;
    return tool;
}

// Each test starts without applet types in the registry and leaves none.
class AppletTypes : public ::testing::Test {
protected:
    void SetUp() override { RemoveTypes(); }
    void TearDown() override { RemoveTypes(); }
    // Takes the whole Navdesk key, not just the types a test made. The result is ignored because
    // the key may well be absent.
    static void RemoveTypes() { hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, ProductKey() + "\\Navdesk"); }
};

} // namespace

TEST_F(AppletTypes, ToolsTakeTheirFlagsFromTheirValues)
{
    const std::string long63(63, 'n');
    // With no values at all, a type's single tool falls back to the port "spagent" and gets both
    // tasks.
    SetTool("Plain", "Only", {});
    // Has both a port and a library, to show which one decides the flags; the upper-case task
    // shows that its case doesn't matter.
    SetTool("Mixed", "Both", {{"PortName", "spagent"}, {"DiscoveryDll", "ZQ410Disc.dll"}, {"Task", "MONITOR"}});
    // The Default value is empty on purpose: its presence sets the flag, not its text.
    SetTool("Mixed", "Config", {{"Task", "configure"}, {"Default", ""}, {"TreeName", "Configure"}});
    // The two names straddle the length limit by one character, and the unknown task must leave
    // both task bits clear.
    SetTool("Mixed", "Names", {{"TreeName", long63}, {"ProgId", long63 + "x"}, {"Task", "other"}});
    SetTool("Lone", "Setup", {{"Task", "configure"}, {"PortName", "zqport"}});

    AppletTypeList types;
    ASSERT_EQ(types.Types().size(), 3u);

    const AppletType* plain = types.FindType("Plain");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->tools.size(), 1u);
    EXPECT_EQ(plain->tools[0]->flags, kToolAgentPort | kTasks);
    EXPECT_EQ(plain->tools[0]->portName, "spagent");

    const AppletType* mixed = types.FindType("Mixed");
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->tools.size(), 3u);
    struct Expect {
        const char* what;
        DWORD flags;
        std::string treeName;
        std::string progId;
    } expected[] = {
        {"library wins over the port", kToolDiscoveryLibrary | kToolMonitorTask, "", ""},
        {"configure, default, agent protocol", kToolConfigureTask | kToolDefault | kToolAgentPort, "Configure", ""},
        // A 64-byte value does not fit the buffer and is not read; 63 characters do.
        {"names, no known task", kToolAgentPort, long63, ""},
    };
    // Rows match tools by position: Both, Config, Names. That is the order of creation and of the
    // alphabet alike, so the test doesn't tell which of the two the table follows.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mixed->tools[i]->flags, expected[i].flags) << expected[i].what;
        EXPECT_EQ(mixed->tools[i]->treeName, expected[i].treeName) << expected[i].what;
        EXPECT_EQ(mixed->tools[i]->progId, expected[i].progId) << expected[i].what;
    }
    EXPECT_EQ(mixed->tools[0]->discoveryDll, "ZQ410Disc.dll");
    // Config carries the default flag, yet the lookup answers Both, which comes first and is the
    // one tool here with the monitor task.
    EXPECT_EQ(types.FindAppletType("Mixed"), mixed->tools[0].get());
    EXPECT_EQ(types.GetService("Mixed"), "spagent");

    // A lone configure tool gains the monitor task.
    const AppletType* lone = types.FindType("Lone");
    ASSERT_TRUE(lone);
    EXPECT_EQ(types.FindAppletType("Lone"), lone->tools[0].get());
    EXPECT_EQ(types.FindTypeByPort("zqport"), lone);
    EXPECT_EQ(types.FindTypeByPort("none"), nullptr);
    EXPECT_EQ(types.FindType("lone"), nullptr) << "type names compare exactly";
    EXPECT_EQ(types.GetService("Unknown"), "");
    EXPECT_EQ(types.FindAppletType("Unknown"), nullptr);
}

TEST_F(AppletTypes, PruningRemovesToolsSharingABitWithTheMask)
{
    SetTool("A", "1", {{"Task", "monitor"}});
    SetTool("A", "2", {{"Task", "configure"}});
    // Shares just the configure bit with the mask used below; one common bit is enough for
    // removal, whatever else is set.
    SetTool("A", "3", {{"Task", "configure"}, {"DiscoveryDll", "x.dll"}});
    SetTool("B", "1", {{"Task", "configure"}});
    AppletTypeList types;
    // A's two configure tools, and B's lone tool, which has both tasks.
    EXPECT_EQ(types.RemoveTools(kToolConfigureTask), 3);
    ASSERT_EQ(types.FindType("A")->tools.size(), 1u);
    EXPECT_EQ(types.FindType("A")->tools[0]->flags, kToolAgentPort | kToolMonitorTask);
    // The type outlives its last tool, so callers must expect a type with an empty tool list; its
    // service is then an empty text.
    EXPECT_TRUE(types.FindType("B")->tools.empty());
    EXPECT_EQ(types.GetService("B"), "");
    // The library tool, A's third, already went with the configure mask, so nothing is left to
    // match.
    EXPECT_EQ(types.RemoveTools(kToolDiscoveryLibrary), 0);
}

TEST_F(AppletTypes, NoNavdeskKeyGivesAnEmptyTableAndTheToolsMenuIsNoType)
{
    {
        AppletTypeList none;
        EXPECT_TRUE(none.Types().empty());
    }
    SetTool("AuxTools", "1", {{"PortName", "x"}});
    HKEY aux = nullptr;
    // Registry key names ignore case, so this adds a subkey "0" to the AuxTools key made above.
    // Neither the spelling nor the extra subkey may turn it into a type.
    const std::string auxPath = ProductKey() + "\\Navdesk\\auxtools\\0";
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, auxPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &aux, nullptr);
    RegCloseKey(aux);
    AppletTypeList types;
    EXPECT_TRUE(types.Types().empty());
}

TEST(DiscoveryLibrary, CallsConvertTheirStringsAndFreeEveryOneWithTheLibrary)
{
    auto tool = LibraryTool("discprobe.dll");
    ASSERT_TRUE(tool->LoadDiscoveryDll());
    EXPECT_EQ(tool->LoadDiscoveryDll(), tool->LoadDiscoveryDll());

    // The fallback "none" tells a missing answer from a text. The blanks are part of the answer
    // and must come back untrimmed.
    EXPECT_EQ(tool->CallGetServerInfo("good").value_or("none"), "  alpha   Linux  6.1 ");
    EXPECT_EQ(tool->CallGetAgentVersion("good").value_or("none"), "Probe 1.0");
    EXPECT_EQ(tool->CallGetSubsystemStatus("good", "Array A").value_or("none"), "00000000000");

    // The index goes in and comes back: 0 asks for the first subsystem, while 2 finds none and
    // returns as -1.
    std::int32_t index = 0;
    std::string productId, field, type;
    EXPECT_EQ(tool->CallGetSubsystems(&index, "good", productId, field, type).value_or("none"), "Array A");
    EXPECT_EQ(productId, "Dorvane");
    EXPECT_EQ(field, "\\\\.\\scsi0");
    EXPECT_EQ(type, "ZQ410");
    index = 2;
    EXPECT_FALSE(tool->CallGetSubsystems(&index, "good", productId, field, type));
    EXPECT_EQ(index, -1);

    EXPECT_FALSE(tool->CallGetServerInfo("bad host"));
    std::string error;
    // A failed call just gives no value; the code and text of the error are fetched by this
    // separate call.
    EXPECT_EQ(tool->GetLastErrorText(error), 404u);
    EXPECT_EQ(error, "Host bad host not found");

    // An empty host asks nothing.
    const int before = ProbeCount(*tool, kSubsystemsCalls);
    // Set back from -1, so that the empty host is the sole reason for getting no answer.
    index = 0;
    EXPECT_FALSE(tool->CallGetSubsystems(&index, "", productId, field, type));
    EXPECT_EQ(ProbeCount(*tool, kSubsystemsCalls), before);

    // Without this check the next one would also pass at 0 and 0, proving nothing about freeing.
    EXPECT_GT(ProbeCount(*tool, kMade), 0);
    EXPECT_EQ(ProbeCount(*tool, kFreed), ProbeCount(*tool, kMade));
}

TEST(DiscoveryLibrary, ALibraryWithoutFreeBstrWorksAndItsStringsAreLeft)
{
    auto tool = LibraryTool("discnofree.dll");
    EXPECT_EQ(tool->CallGetServerInfo("good").value_or("none"), "  alpha   Linux  6.1 ");
    EXPECT_EQ(tool->CallGetSubsystemStatus("good", "x").value_or("none"), "10000002000");
    EXPECT_EQ(ProbeCount(*tool, kFreed), 0);
    // One string for each of the two calls above. The exact count holds because no other test here
    // uses this library.
    EXPECT_EQ(ProbeCount(*tool, kMade), 2);
}

TEST(DiscoveryLibrary, NoLibraryAnswersNothing)
{
    auto missing = LibraryTool("nosuchlib.dll");
    EXPECT_EQ(missing->LoadDiscoveryDll(), nullptr);
    EXPECT_FALSE(missing->CallGetServerInfo("good"));
    // Preset so the test can see that the text is left untouched when there is no library to ask;
    // the code is then 0.
    std::string error = "kept";
    EXPECT_EQ(missing->GetLastErrorText(error), 0u);
    EXPECT_EQ(error, "kept");

    // A tool without the library flag never loads one.
    auto port = LibraryTool("discprobe.dll");
    // The library name stays set, so it is the flag that decides whether to load.
    port->flags = kToolAgentPort;
    EXPECT_EQ(port->LoadDiscoveryDll(), nullptr);
    EXPECT_FALSE(port->CallGetAgentVersion("good"));
}

TEST(DiscoveryLibrary, ThreadsRacingForTheFirstCallShareOneLoad)
{
    auto tool = LibraryTool("discprobe.dll");
    std::vector<std::thread> threads;
    // Sized before the threads start: each one writes its own element, so no lock is needed and
    // nothing moves. The index is captured by value because the loop goes on changing it.
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = tool->CallGetServerInfo("good").value_or("none"); });
    for (auto& t : threads)
        t.join();
    for (const std::string& a : answers)
        EXPECT_EQ(a, "  alpha   Linux  6.1 ");
    const HMODULE first = tool->LoadDiscoveryDll();
    // Comes after the joins, so no call is still running in the library.
    tool->Unload();
    EXPECT_NE(tool->LoadDiscoveryDll(), nullptr) << "a library unloaded loads again";
    EXPECT_EQ(tool->LoadDiscoveryDll(), first) << "the same library, never unmapped";
}

// A console on a registry without the type ZQ410 registers the default one
// (the text of DefaultAppletType.reg), once; a type ZQ410 of the
// administrator's own stays as it is.
TEST_F(AppletTypes, TheConsoleRegistersTheDefaultTypeOnceAndLeavesAnOwnTypeAlone)
{
    const std::vector<std::string> told = RegisterDefaults();
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.front().find("registered the default applet type ZQ410"), std::string::npos) << told.front();
    AppletTypeList types;
    const AppletTool* tool = types.FindAppletType("ZQ410");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->treeName, "ZQ410 Storage");
    EXPECT_EQ(tool->progId, "Zq410.Document");
    EXPECT_EQ(tool->portName, "spagent");
    EXPECT_TRUE(tool->flags & kToolDefault);
    // The second run may report other things, but no line may mention an applet type again.
    for (const std::string& line : RegisterDefaults())
        EXPECT_EQ(line.find("applet type"), std::string::npos) << line;

    // Clears the default type first; otherwise "Mine" would merely join the tools already
    // registered under ZQ410.
    RemoveTypes();
    SetTool("ZQ410", "Mine", {{"TreeName", "My ZQ410 tool"}, {"PortName", "spagent"}});
    RegisterDefaults();
    AppletTypeList mine;
    ASSERT_NE(mine.FindAppletType("ZQ410"), nullptr);
    EXPECT_EQ(mine.FindAppletType("ZQ410")->treeName, "My ZQ410 tool");
}

// The applet host as a program: its registry entries and its refusal to run alone.
#include "platform/ole/tests/support/CloseSink.h"
#include "platform/win32/Clock.h"
#include "zqview/MainFrame.h"
#include "zqview/ZqviewIds.h"

#include "support/ZqviewPeers.h"

#include "platform/ole/DispatchDriver.h"
#include "platform/ole/Ole.h"
#include "platform/process/Process.h"
#include "platform/registry/RegistryTools.h"
#include "platform/ui/AfxApp.h"
#include "platform/win32/Sync.h"

#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::string kZqview = ZQVIEW_PROGRAM;

TEST(ZqviewProgram, RegserverWritesTheDocumentClassAndUnregserverRemovesIt)
{
    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(kZqview) + " -Regserver"), 0);
    const std::string clsid = StringFromGUID(CLSID_ZqviewDocument);
    EXPECT_EQ(hd::registry::ReadString(HKEY_CLASSES_ROOT, "Zq410.Document\\CLSID", ""), clsid);
    EXPECT_EQ(hd::registry::ReadString(HKEY_CLASSES_ROOT, "Zq410.Document", ""), "Zq410 Document");
    const auto server = hd::registry::ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\LocalServer32", "");
    ASSERT_TRUE(server);
    EXPECT_NE(server->find("zqview"), std::string::npos);
    CLSID found;
    ASSERT_EQ(CLSIDFromProgID("Zq410.Document", &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, CLSID_ZqviewDocument));

    ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(kZqview) + " /Unregserver"), 0);
    EXPECT_EQ(CLSIDFromProgID("Zq410.Document", &found), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(hd::registry::ReadString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\LocalServer32", ""));
}

TEST(ZqviewProgram, AloneItRefusesInOneStopBox)
{
    // The program's boxes are appended to the record: a file of this test's own.
    const auto record = hdtest::TestHome() / "zqview-alone.ui";
    std::filesystem::remove(record);
    const int status =
        hdtest::RunCommand("HELMDECK_UI_RECORD=" + hdtest::ShellQuote(record.string()) + " " + hdtest::ShellQuote(kZqview));
    EXPECT_NE(status, 0);
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "box\t16\tzqview\tApplet Standalone operation unsupported. Please use the Navdesk to "
                          "launch the ZQ410 applet.\t1\n");
}

TEST(ZqviewProgram, NamedAHostThatDoesNotResolveItSaysSoAndEnds)
{
    const auto record = hdtest::TestHome() / "zqview-unresolved.ui";
    std::filesystem::remove(record);
    // A name too long for any name server is refused without asking one.
    const std::string name(300, 'q');
    const int status = hdtest::RunCommand("HELMDECK_UI_RECORD=" + hdtest::ShellQuote(record.string()) + " " +
                                          hdtest::ShellQuote(kZqview) + " " + name);
    EXPECT_NE(status, 0);
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("box\t48\tzqview\tUnable to connect, call to gethostbyname failed: ", 0), 0u)
        << text.str();
}

using Sink = oleprobe::CloseSink;

DWORD Ended(HANDLE process)
{
    EXPECT_TRUE(hd::ui::WaitFor([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, 30000));
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

// A client of zqview: the document created by its ProgId, its item interface
// with an advise sink, and the server's process.
struct Client {
    Client()
    {
        ok = driver.CreateDispatch("Zq410.Document", &error) &&
             driver.m_lpDispatch->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)) == S_OK;
        if (ok) {
            ole->Advise(&sink);
            process = hd::ole::ServerProcess(driver.m_lpDispatch);
        }
    }
    ~Client()
    {
        if (ole)
            ole->Release();
    }
    HRESULT Setup(const char* host, const char* label, const char* path, BOOL& result)
    {
        static const BYTE params[] = VTS_I4 VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_I4 VTS_I4;
        return driver.TryInvokeHelper(1, DISPATCH_METHOD, VT_BOOL, &result, params, 2L, host, label, path, "",
                                      "9600", 8L, 1L, 0L, 0L);
    }
    COleDispatchDriver driver;
    COleException error;
    IOleObject* ole = nullptr;
    Sink sink;
    HANDLE process = nullptr;
    bool ok = false;
};

class ZqviewServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // zqview is checked for leaks when it ends; those of the system
        // libraries it loads are not its own.
        const auto suppressions = hdtest::TestHome() / "lsan.supp";
        std::ofstream(suppressions) << "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string()).c_str(), 1);
        hd::ui::EnsureApplication();
        ASSERT_EQ(hdtest::RunCommand(hdtest::ShellQuote(kZqview) + " -Regserver"), 0);
        ASSERT_TRUE(peers.Start());
    }
    zqviewtest::RealPeers peers;
};

} // namespace

TEST_F(ZqviewServer, AClientConnectsItThroughAutomationAndItsCloseEndsTheServer)
{
    Client client;
    ASSERT_TRUE(client.ok) << std::hex << client.error.m_sc;
    BOOL connected = FALSE;
    ASSERT_EQ(client.Setup("127.0.0.1", "", "ZQ410 Storage for zq410-1, zqtest", connected), S_OK);
    EXPECT_TRUE(connected);
    static const BYTE status[] = VTS_BSTR;
    BOOL accepted = FALSE;
    EXPECT_EQ(client.driver.TryInvokeHelper(2, DISPATCH_METHOD, VT_BOOL, &accepted, status, "00000000000"), S_OK);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(client.ole->DoVerb(OLEIVERB_SHOW), S_OK);
    EXPECT_EQ(client.ole->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(Ended(client.process), 0u);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return client.sink.closes >= 1; }, 5000));
}

TEST_F(ZqviewServer, ClosingItsWindowTellsTheClient)
{
    Client client;
    ASSERT_TRUE(client.ok) << std::hex << client.error.m_sc;
    BOOL connected = FALSE;
    ASSERT_EQ(client.Setup("zqtest", "", "zqtest", connected), S_OK);
    EXPECT_TRUE(connected);
    // The program's end destroys its window, as a user's close does.
    const pid_t server = static_cast<pid_t>(GetProcessId(client.process));
    ASSERT_GT(server, 0); // never kill(0): that is the whole process group
    ::kill(server, SIGTERM);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return client.sink.closes >= 1; }, 20000));
    EXPECT_EQ(Ended(client.process), 0u);
    BOOL after = FALSE;
    EXPECT_EQ(client.Setup("zqtest", "", "zqtest", after), RPC_E_DISCONNECTED);
}

TEST_F(ZqviewServer, AFailedConnectionClosesTheItem)
{
    // zqview's clock runs as fast as its 30 s exchanges allow: its thirty
    // passes take two seconds.
    // This process's clock reads the variable when first used: it is read
    // now, so that only the program started with it runs fast and this
    // client's wait for the answer stays on real time.
    (void)hd::win32::ClockNow();
    setenv("HELMDECK_TIME_SCALE", std::to_string(hdtest::MaxTimeScale(30000)).c_str(), 1);
    Client client;
    unsetenv("HELMDECK_TIME_SCALE");
    ASSERT_TRUE(client.ok) << std::hex << client.error.m_sc;
    BOOL connected = TRUE;
    // No controller has that label: the program answers FALSE (its box
    // waits for nobody without a screen) and closes its window.
    ASSERT_EQ(client.Setup("zqtest", "zq410-1", "ZQ410 Storage for zq410-1, zqtest", connected), S_OK);
    EXPECT_FALSE(connected);
    EXPECT_TRUE(hd::ui::WaitFor([&] { return client.sink.closes >= 1; }, 20000));
    EXPECT_EQ(Ended(client.process), 0u);
}

// A second storage window (another subsystem's, in a process of its own)
// opens below and to the right of the first, not over it.
TEST_F(ZqviewServer, ASecondWindowOpensCascadedFromTheFirst)
{
    const char* const windowClass = zqview::kMainWindowClass;
    auto newest = [windowClass](RECT& rect) {
        HWND window = hd::ui::FindWindowInOtherProcess(windowClass);
        return window && GetWindowRect(window, &rect);
    };
    Client first;
    ASSERT_TRUE(first.ok) << std::hex << first.error.m_sc;
    BOOL connected = FALSE;
    ASSERT_EQ(first.Setup("127.0.0.1", "", "ZQ410 Storage for zq410-1, zqtest", connected), S_OK);
    EXPECT_EQ(first.ole->DoVerb(OLEIVERB_SHOW), S_OK);
    RECT one;
    ASSERT_TRUE(hd::ui::WaitFor([&] { return newest(one); }, 20000));

    Client second;
    ASSERT_TRUE(second.ok) << std::hex << second.error.m_sc;
    ASSERT_EQ(second.Setup("127.0.0.1", "", "ZQ410 Storage for zq410-1, zqtest", connected), S_OK);
    EXPECT_EQ(second.ole->DoVerb(OLEIVERB_SHOW), S_OK);
    RECT two;
    ASSERT_TRUE(hd::ui::WaitFor([&] { return newest(two) && two.left != one.left; }, 20000))
        << "the second window opened where the first is";
    EXPECT_EQ(two.left, one.left + zqview::kCascadeStep);
    EXPECT_EQ(two.top, one.top + zqview::kCascadeStep);
    EXPECT_EQ(two.right - two.left, one.right - one.left);

    for (Client* client : {&second, &first}) {
        EXPECT_EQ(client->ole->Close(OLECLOSE_NOSAVE), S_OK);
        EXPECT_EQ(Ended(client->process), 0u);
    }
}

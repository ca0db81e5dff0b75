// Controller nodes over the agent side's controller on the in-process
// emulator: the tree state, the page list with its page objects, the
// unsupported controller, the security settings and the text tables.
#include "zqlink/applet/AppletNodes.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/tests/support/EmulatedView.h"
#include "zqlink/applet/StoragePage.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/ui/AfxApp.h"
#include "platform/ui/UiService.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/remote/MOSocketServer.h"
#include "zqlink/remote/PasswordCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using hd::zq410::Emulator;

namespace {

// Uses the stored length instead of looking for a terminator, so the whole string is compared.
std::string Text(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// Tests compare this with absolute numbers such as 0 and 1, so each of them has to end with its
// pages deleted. A leaked page would make a later test fail.
std::atomic<int> g_pagesAlive{0};

// A page that counts itself and answers its calls.
class TestPage : public PageBase {
public:
    TestPage() : PageBase("Storage Page", GUID_StoragePageId) { ++g_pagesAlive; }
    ~TestPage() override { --g_pagesAlive; }
    HRESULT Show(DWORD flag) override
    {
        shown = flag;
        return S_OK;
    }
    HRESULT QueryView() override { return 1; }
    HRESULT ShowView(DWORD) override { return S_OK; }
    HRESULT IsViewOpen() override { return 1; }
    HRESULT SetViewFlag(DWORD) override { return S_OK; }
    HRESULT QueryView7() override { return 1; }
    HRESULT SetState(DWORD code) override
    {
        lastState = code;
        return S_OK;
    }
    // The pointer is written even though there is no menu, so the caller does not go on with
    // whatever it held before.
    HRESULT GetMenu(const void** t) override
    {
        *t = nullptr;
        return S_OK;
    }
    HRESULT OnCommand(DWORD command) override
    {
        lastCommand = command;
        return S_OK;
    }
    HRESULT GetMenuText(const char** t) override
    {
        *t = "";
        return S_OK;
    }
    HRESULT GetCommandState(DWORD, DWORD* state, char*, std::uint64_t, LONG*) override
    {
        *state = 1;
        return S_OK;
    }
    HRESULT GetToolbar(const void** t) override
    {
        *t = nullptr;
        return S_OK;
    }
    HRESULT ToolbarCommand(DWORD) override { return S_OK; }
    HRESULT ToolbarCommandState(DWORD, DWORD* state) override
    {
        *state = 1;
        return S_OK;
    }
    HRESULT GetBitmap(DWORD, HANDLE* b) override
    {
        *b = nullptr;
        return 1;
    }
    void NotifyEvent(const FNCString& name, std::uint32_t index) override
    {
        lastObject = name;
        lastEvent = index;
    }

    DWORD shown = 99;
    DWORD lastState = 0;
    DWORD lastCommand = 0;
    std::uint32_t lastEvent = 0;
    FNCString lastObject;
};

// Runs a controller and its object server in this process and makes Storage pages come out as
// TestPage. The page factory is static state of ControllerNode, shared by all nodes, so it is
// swapped in SetUp and put back in TearDown.
class ControllerNodes : public hosttest::EmulatedControllerTest {
protected:
    void SetUp() override
    {
        // As fast as the 30 s exchanges between the client and the object
        // server allow on a loaded machine.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000));
        // A fatal failure inside StartServer leaves just that function. The wrapper makes SetUp
        // stop too.
        ASSERT_NO_FATAL_FAILURE(StartServer("nodehost"));
        // Returns the factory that was installed until now, which TearDown needs.
        previousFactory = ControllerNode::SetStoragePageFactory(
            [](ControllerNode&, std::uintptr_t) { return std::make_unique<TestPage>(); });
    }

    void TearDown() override
    {
        ControllerNode::SetStoragePageFactory(previousFactory);
        StopServer();
    }

    // The node's Storage page is asked for and refused: nothing is handed
    // out, and no page is made or kept.
    static void ExpectNoPageOpens(ControllerNode& node)
    {
        // A junk value that is never dereferenced. Finding null afterwards proves that OpenPage
        // wrote the pointer and did not merely leave it alone.
        PageBase* page = reinterpret_cast<PageBase*>(0x1);
        EXPECT_EQ(node.OpenPage(CLSID_AppletPage.Data1, 0, "Storage", &page, nullptr), 1);
        EXPECT_EQ(page, nullptr);
        // The two counts cover different mistakes: PageCount sees a page kept in the node's list,
        // g_pagesAlive one that was made and then forgotten.
        EXPECT_EQ(node.PageCount(), 0u);
        EXPECT_EQ(g_pagesAlive.load(), 0);
    }

    // A controller of the preset, after `prepare` changed the emulator.
    CMOController* Open(const std::string& preset, const std::function<void(Emulator&)>& prepare = {},
                        hd::zq410::Firmware firmware = hd::zq410::kFirmware250)
    {
        // The order matters: let go of the old controller, take away its port, set up the
        // emulator, and open the new controller last. That way the first read of the controller
        // already sees what `prepare` changed.
        controller.Reset();
        hd::scsi::UnregisterPort(0);
        Preset(preset, [&](Emulator& emu) {
            // Set before `prepare` runs, so a test's own changes are made on the chosen firmware.
            emu.SetFirmware(firmware);
            if (prepare)
                prepare(emu);
        });
        MOStatusHandle status;
        OpenController(status);
        EXPECT_TRUE(status.IsEmpty());
        // Borrowed: the fixture keeps the reference and drops it at the next Open. Nodes made over
        // the earlier controller should be gone by then, as they are in the loop of the first
        // test.
        return controller.Get();
    }

    ControllerNode::StoragePageFactory previousFactory;
};

} // namespace

// Each case opens a fresh controller with one thing wrong. A failed device counts as worse than a
// removed one, although the RAID drive is degraded in both cases, and a missing spare alone is
// enough for a warning.
TEST_F(ControllerNodes, TreeStateIsTheWorstOfItsParts)
{
    struct Case {
        const char* what;
        std::function<void(Emulator&)> prepare;
        std::uint32_t state;
    };
    const Case cases[] = {
        {"all good", {}, NodeGood},
        {"failed device, degraded drive",
         [](Emulator& e) {
             e.SetAutoRebuild(false); // the spare would take the device's place
             e.KillDevice(0, 0);
         },
         NodeFailed},
        {"removed member, degraded drive",
         [](Emulator& e) {
             // Again keeps the spare out, so the drive is still degraded when the state is
             // computed.
             e.SetAutoRebuild(false);
             e.PullDevice(1, 1);
         },
         NodeWarning},
        {"removed spare only", [](Emulator& e) { e.PullDevice(2, 1); }, NodeWarning},
    };
    for (const Case& c : cases) {
        CMOController* ctl = Open("default", c.prepare);
        ASSERT_NE(ctl, nullptr) << c.what;
        ControllerNode node("ctl", ctl, nullptr);
        EXPECT_EQ(node.ComputeState(), c.state) << c.what;
        // Read after ComputeState, so the state that the node reports must agree with the one just
        // worked out.
        EXPECT_EQ(node.GetState(), c.state) << c.what;
    }
    // A controller whose every status fails is unknown, not failed.
    CMOController* ctl = Open("default");
    // Makes the calls on the controller fail while the object itself stays in place. The name
    // look-up below then has to return 1.
    ctl->SetValid(0);
    ControllerNode node("ctl", ctl, nullptr);
    EXPECT_EQ(node.ComputeState(), static_cast<std::uint32_t>(NodeUnknown));
    FNCString name;
    EXPECT_EQ(node.GetControllerName(name), 1);
    // Made valid again so that the fixture takes down a working controller.
    ctl->SetValid(1);
}

TEST_F(ControllerNodes, DeviceLookupsCoverTheControllerAndItsGroups)
{
    CMOController* ctl = Open("default");
    ControllerNode node("ctl", ctl, nullptr);
    CMOPhyDeviceList devices;
    const std::size_t n = node.ListDevicesByTargetChannel(devices);
    EXPECT_EQ(n, devices.Entries());
    EXPECT_GE(n, 6u);
    // Ordered by channel, then target; each device once.
    unsigned previous = 0;
    for (CMOPhyDevice* d : devices) {
        MOStatusHandle s;
        // Channel in the upper bits, target in the low byte: device 2:1 gives 0x201, or 513.
        // Comparing these numbers compares channel first and target second.
        const unsigned key = (unsigned(d->GetChannel(s)) << 8) | d->GetTarget(s);
        EXPECT_GE(key, previous);
        // The added 1 makes the test strict. After 513 the next key must be at least 514, so the
        // same device listed twice fails as well as a wrong order.
        previous = key + 1;
    }
    ASSERT_NE(node.FindDevice(2, 1), nullptr); // the spare, in no group
    EXPECT_EQ(node.FindDevice(4, 9), nullptr);
    CMOPhyDevice* member = node.FindDevice(0, 0);
    ASSERT_NE(member, nullptr);
    CMOLogDriveList drives;
    EXPECT_TRUE(node.ListDeviceVirtualDisks(member, drives));
    EXPECT_EQ(drives.Entries(), 1u);
    CMOLogDriveList none;
    // The spare exists but lies in no group, so the answer is false with an empty list. This is a
    // different case from a device that is not there.
    EXPECT_FALSE(node.ListDeviceVirtualDisks(node.FindDevice(2, 1), none));
    EXPECT_EQ(none.Entries(), 0u);
    // Stops the test here if the list is empty, because drives[0] is used next.
    ASSERT_EQ(drives.Entries(), 1u);
    MOStatusHandle s;
    CMOLogDrive* drive = node.FindLogicalDrive(drives[0]->GetName(s));
    // Compares pointers: the look-up must lead back to the very object in the controller's tree,
    // not to a copy with the same name.
    EXPECT_EQ(drive, drives[0]);
    CMOPhyDeviceList members;
    EXPECT_TRUE(node.ListDevicesOfLogDrive(drive, members));
    EXPECT_EQ(members.Entries(), 3u); // the RAID 5 drive over three devices
    EXPECT_EQ(node.FindLogicalDrive("no such drive"), nullptr);
}

TEST_F(ControllerNodes, LookupsWaitForAChangeBeingAppliedToTheController)
{
    // A change is applied under the controller's lock and marks the children
    // invalid until it has read them again: a look-up meanwhile waits for the
    // whole state instead of missing a drive or device that stays.
    CMOController* ctl = Open("default");
    ControllerNode node("ctl", ctl, nullptr);
    MOStatusHandle s;
    CMOLogDrive* drive = ctl->GetLogDrives(s).First();
    CMOPhyDevice* device = node.FindDevice(0, 0);
    ASSERT_NE(drive, nullptr);
    ASSERT_NE(device, nullptr);
    // Read while the drive is still valid. The look-up thread then needs just the name and does
    // not touch the drive before the search.
    const FNCString name = drive->GetName(s);
    for (const bool lookForDrive : {true, false}) {
        SCOPED_TRACE(lookForDrive ? "a logical drive" : "a device");
        CMOObject* child = lookForDrive ? static_cast<CMOObject*>(drive) : static_cast<CMOObject*>(device);
        std::atomic<bool> done{false};
        // A plain pointer is enough, although another thread writes it: it is read after join(),
        // which orders the two accesses.
        CMOObject* found = nullptr;
        std::thread lookup;
        {
            // Plays the part of the thread that applies a change. The look-up has to run on a
            // second thread, as this one holds the lock for the whole block.
            ObjectLock applying(ctl);
            child->SetValid(0);
            lookup = std::thread([&] {
                found = lookForDrive ? static_cast<CMOObject*>(node.FindLogicalDrive(name))
                                     : static_cast<CMOObject*>(node.FindDevice(0, 0));
                done = true;
            });
            // A look-up that does not wait ends at once, with nothing; one
            // that waits is still waiting (no load makes it end early).
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            // Gives the look-up up to 200 ms to go wrong. One that ends early has seen the invalid
            // child, and the check on `found` below then fails.
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Has to happen before the block ends and releases the lock, so that the waiting
            // look-up gets in when the child is whole again.
            child->SetValid(1);
        }
        // Outside the block on purpose: joining with the lock still held would wait for a thread
        // that is itself waiting for that lock.
        lookup.join();
        EXPECT_EQ(found, child);
    }
}

TEST_F(ControllerNodes, PagesBelongToTheNodeAndTheirObjectsForgetThemOnClose)
{
    CMOController* ctl = Open("default");
    // Created with one reference, which the Release further down gives back. That call must return
    // 0 and take the node with it.
    auto* node = new FrameworkNode(std::make_unique<ControllerNode>("ctl", ctl, nullptr));
    ASSERT_FALSE(node->GetControllerNode()->Initialize()); // no agent linked
    const AppletPageInfo* info = nullptr;
    ASSERT_EQ(node->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info->name, "Storage Page");
    EXPECT_EQ(info->pageClass, CLSID_AppletPage.Data1);

    IAppletPage* page = reinterpret_cast<IAppletPage*>(0x1);
    // The node offers the Storage page alone. Another page class is refused with 1, the pointer is
    // cleared, and the factory must not have made a page.
    EXPECT_EQ(node->OpenPage(CLSID_MetricsPage.Data1, 0, "metrics", &page), 1);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(g_pagesAlive.load(), 0);

    ASSERT_EQ(node->OpenPage(CLSID_AppletPage.Data1, 0, "Storage", &page), S_OK);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(g_pagesAlive.load(), 1);
    EXPECT_EQ(page->ExecuteCommand(9118), S_OK);
    GUID pageId{};
    EXPECT_EQ(page->GetPageId(&pageId), S_OK);
    EXPECT_TRUE(IsEqualGUID(pageId, GUID_StoragePageId));
    // A page object must recognise itself; 1 is the answer for yes.
    EXPECT_EQ(page->IsSamePage(page), 1);
    // Both calls are made with a page open, so they have a page to reach. No result is checked
    // here.
    node->SetState(9);
    node->GetControllerNode()->NotifyStoragePages("DISK010", 17);

    // The node owns the page: closing it deletes it, and the object's calls fail.
    EXPECT_EQ(node->ClosePage(page), S_OK);
    EXPECT_EQ(g_pagesAlive.load(), 0);
    // The object handed out is separate from the page behind it and lives on through the caller's
    // reference. Calls on it after closing are therefore allowed and must answer E_PAGE_CLOSED.
    EXPECT_EQ(page->Show(1), E_PAGE_CLOSED);
    EXPECT_EQ(page->ExecuteCommand(9118), E_PAGE_CLOSED);
    // The node no longer knows this object, so closing it a second time is refused with 1 and
    // deletes nothing.
    EXPECT_EQ(node->ClosePage(page), 1);
    EXPECT_EQ(page->Release(), 0u); // handed out with one reference

    // Pages still open go with the node.
    ASSERT_EQ(node->OpenPage(CLSID_AppletPage.Data1, 0, "Storage", &page), S_OK);
    // The page was not closed first: the node must delete it on its own way out.
    EXPECT_EQ(node->Release(), 0u);
    EXPECT_EQ(g_pagesAlive.load(), 0);
    EXPECT_EQ(page->Show(1), E_PAGE_CLOSED);
    // Gives back the last reference. It has to follow the Show call above, which still needs the
    // object after the node is gone.
    page->Release();
}

// The version is looked at when a page is opened, not when the node is made. The refusal has to
// show exactly one box and leave nothing behind.
TEST_F(ControllerNodes, AnUnsupportedControllerWarnsAndOpensNoPage)
{
    hd::ui::ScopedRecordingUi ui;
    CMOController* ctl = Open("default", {}, hd::zq410::kFirmware248);
    ControllerNode node("ctl", ctl, nullptr);
    ExpectNoPageOpens(node);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "This controller's software version is not supported.  Upgrade the controller with "
                             "the latest version of the controller software.  See the readme.txt file for more "
                             "information.");
    // Compares just the icon bits of the box type, so buttons and flags such as MB_SETFOREGROUND
    // may differ.
    EXPECT_EQ(boxes[0].type & 0xF0u, 0x30u);
}

// Refused like an unsupported controller, but with another message: a version that could not be
// read must not be taken for an old one.
TEST_F(ControllerNodes, AControllerThatCannotBeAskedIsALostConnectionNotOldSoftware)
{
    hd::ui::ScopedRecordingUi ui;
    CMOController* ctl = Open("default");
    ControllerNode node("ctl", ctl, nullptr);
    ctl->SetValid(0); // what a connection that has gone leaves behind
    ExpectNoPageOpens(node);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with start position 0 can match at the very beginning alone, so this tests for a
    // prefix.
    EXPECT_EQ(boxes[0].text.rfind("The ZQ410 failed to ", 0), 0u) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("connect"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("\n\nReason for failure: Object is invalid."), std::string::npos) << boxes[0].text;
    // The text of the unsupported case must not appear; this line separates the two causes.
    EXPECT_EQ(boxes[0].text.find("not supported"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].type & 0xF0u, 0x30u);
    ctl->SetValid(1);
}

TEST_F(ControllerNodes, TheStoragePageOfTheLibrary)
{
    // Clears the TestPage factory that SetUp installed. InstallFactoryUnlessSet keeps a factory it
    // finds, so without this line the library's own page would not be used.
    ControllerNode::SetStoragePageFactory({});
    StoragePage::InstallFactoryUnlessSet();
    CMOController* ctl = Open("default");
    ControllerNode node("ctl", ctl, nullptr);
    PageBase* page = nullptr;
    ASSERT_EQ(node.OpenPage(CLSID_AppletPage.Data1, 0, "Storage", &page, nullptr), S_OK);
    // Proves which class the factory made. The name and id alone would not, as TestPage has the
    // same ones.
    auto* storage = dynamic_cast<StoragePage*>(page);
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(IsEqualGUID(storage->GetId(), GUID_StoragePageId));
    EXPECT_EQ(Text(storage->GetName()), "Storage Page");
    const void* table = nullptr;
    ASSERT_EQ(storage->GetMenu(&table), S_OK);
    // The menu is an array of records handed out as an untyped pointer, and the cast looks at its
    // first record.
    EXPECT_STREQ(static_cast<const AppletMenuRecord*>(table)->text, "&View");
    // A factory installed before stays.
    int made = 0;
    // The lambda refers to the local `made`, so it must not be called once this test has returned.
    // TearDown replaces it.
    ControllerNode::SetStoragePageFactory([&made](ControllerNode&, std::uintptr_t) {
        ++made;
        return std::make_unique<TestPage>();
    });
    StoragePage::InstallFactoryUnlessSet();
    PageBase* other = nullptr;
    EXPECT_EQ(node.OpenPage(CLSID_AppletPage.Data1, 0, "Storage", &other, nullptr), S_OK);
    // One call shows that the second page came from the factory set by the test, so
    // InstallFactoryUnlessSet left it in place.
    EXPECT_EQ(made, 1);
    // Deletes both open pages while the node still exists. The events are processed after that, so
    // the form can go too.
    node.ClearPages();
    hd::ui::ProcessEvents(); // the Storage Page's form goes with its window
}

// With no factory installed, the right page class on a good controller still ends in the ordinary
// refusal: 1 and a null pointer.
TEST_F(ControllerNodes, NoPageFactoryNoPage)
{
    ControllerNode::SetStoragePageFactory({});
    CMOController* ctl = Open("default");
    ControllerNode node("ctl", ctl, nullptr);
    PageBase* page = nullptr;
    EXPECT_EQ(node.OpenPage(CLSID_AppletPage.Data1, 0, "Storage", &page, nullptr), 1);
    EXPECT_EQ(page, nullptr);
}

TEST_F(ControllerNodes, ChangesEndWithThePasswordsAgeOrViewOnly)
{
    // Created before the password entry, so that the entry's age is measured on the clock that the
    // test moves.
    hd::win32::ManualClock clock;
    auto* entry = new PasswordCacheEntry("secret");
    ControllerNode::SetSecuritySettings(entry);
    EXPECT_TRUE(ControllerNode::ChangesEnabled());
    // One second past the limit. MaxAge counts in seconds and the clock in milliseconds, so a
    // limit of 600 would advance it by 601000.
    clock.Advance((entry->MaxAge() + 1) * 1000ull);
    EXPECT_FALSE(ControllerNode::ChangesEnabled());

    // Setting the password again starts its age anew, and the settings need not be handed over a
    // second time.
    entry->Set("secret");
    EXPECT_TRUE(ControllerNode::ChangesEnabled());
    // A node without a controller will do, as ChangesEnabled is static and depends on the shared
    // settings. The access mode set through this one node changes the answer for all of them.
    ControllerNode node("ctl", nullptr, nullptr);
    node.SetAccessMode(0);
    EXPECT_FALSE(ControllerNode::ChangesEnabled());
    // Make Changes without an agent is refused and changes nothing.
    node.SetAccessMode(1);
    EXPECT_EQ(node.RequestChangeRights(), 1);
    EXPECT_FALSE(ControllerNode::ChangesEnabled());
    // Takes the shared settings away again, so the next test does not inherit them. Without
    // settings, changes are off.
    ControllerNode::SetSecuritySettings(nullptr);
    EXPECT_FALSE(ControllerNode::ChangesEnabled());
}

TEST(ControllerNodeTexts, Tables)
{
    struct Case {
        // The four text functions share this signature, so one table can hold rows for all of
        // them.
        FNCString (*text)(std::int32_t);
        std::int32_t code;
        const char* expected;
    };
    // The rows include codes outside each table. Device states 11 and -1 and virtual disk state 6
    // give "Unknown", while RAID level 2 and write policy 4 give an empty text. 255 is a RAID
    // level with a text of its own, "None".
    const Case cases[] = {
        {ControllerNode::DeviceStateText, 0, "No Device"},
        {ControllerNode::DeviceStateText, 3, "Available"},
        {ControllerNode::DeviceStateText, 6, "Spare"},
        {ControllerNode::DeviceStateText, 10, "Offline"},
        {ControllerNode::DeviceStateText, 11, "Unknown"},
        {ControllerNode::DeviceStateText, -1, "Unknown"},
        {ControllerNode::RaidLevelText, 0, "0"},
        {ControllerNode::RaidLevelText, 6, "0+1"},
        {ControllerNode::RaidLevelText, 7, "JBOD"},
        {ControllerNode::RaidLevelText, 8, "3/5"},
        {ControllerNode::RaidLevelText, 255, "None"},
        {ControllerNode::RaidLevelText, 2, ""},
        {ControllerNode::VirtualDiskStateText, 1, "Reduced"},
        {ControllerNode::VirtualDiskStateText, 5, "Initializing"},
        {ControllerNode::VirtualDiskStateText, 6, "Unknown"},
        {ControllerNode::WritePolicyText, 2, "Write Back"},
        {ControllerNode::WritePolicyText, 3, "Write Through"},
        {ControllerNode::WritePolicyText, 4, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.text(c.code)), c.expected) << c.code;
}

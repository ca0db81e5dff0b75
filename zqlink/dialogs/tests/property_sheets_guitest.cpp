// The property sheets on their own: the modeless base's buttons, help and
// callbacks, and the setters of the three sheets with their edge values.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/dialogs/ControllerPropSheet.h"
#include "zqlink/dialogs/PhyDevPropSheet.h"
#include "zqlink/dialogs/SheetImages.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/dialogs/VirtDiskPropSheet.h"

#include "support/OfflineSheets.h"
#include "support/SheetTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace sheetres;
using namespace sheettest;

namespace {

// The owner of a sheet under test: records its calls and whether the sheet
// was visible at each.
class RecordingOwner : public VirtDiskSheetOwner {
public:
    // Stands in for a node's owner without a node: the base gets null and the page, and the
    // overrides only count or record.
    explicit RecordingOwner(StoragePage& page) : VirtDiskSheetOwner(nullptr, &page) {}
    // Left uncounted on purpose of the counters below: they tell a Refresh from a RefreshState,
    // and a mere request is neither.
    void RequestRefresh() override {}
    void Refresh() override { ++refreshes; }
    void RefreshState() override { ++stateRefreshes; }
    void OnSheetClosed(bool closing, bool save) override
    {
        // Recorded as (closing, save): (1, 0) is a cancel, (0, 1) is Apply and (1, 1) is OK with a
        // pending change.
        closed.emplace_back(closing ? 1 : 0, save ? 1 : 0);
        // Asked at the moment of the call, because the order of hiding and saving can't be seen
        // afterwards. Without a sheet it records false.
        visibleAtClose.push_back(sheet && sheet->IsWindowVisible());
    }
    void Activate() override {}
    void Destroy() override { ++destroys; }

    // Not owned. Open sets it to each new sheet, so with several sheets `visibleAtClose` speaks of
    // the one opened last.
    CWnd* sheet = nullptr;
    std::vector<std::pair<int, int>> closed;
    std::vector<bool> visibleAtClose;
    // Destroy only counts, so the sheet outlives its closing and a test can show it again or read
    // its controls.
    int destroys = 0;
    int refreshes = 0;
    int stateRefreshes = 0;
};

// The base fixture supplies `owner` and the recording `ui`. A test opens a sheet on that owner,
// sends it messages or calls its setters, and then reads the records, the stored page values or
// the controls.
class PropertySheets : public OfflineSheets<RecordingOwner> {
protected:
    // Owner is a parameter of its own because the sheets take different owner types. The virtual
    // disk tests cast to VirtDiskSheetOwner before the call, and the others pass the recording
    // owner as it is.
    template <class Sheet, class Owner>
    std::unique_ptr<Sheet> Open(UINT caption, Owner* sheetOwner)
    {
        auto sheet = std::make_unique<Sheet>(caption, sheetOwner, nullptr, 0);
        EXPECT_TRUE(sheet->Create());
        // Set after Create, so `visibleAtClose` can report true only for a sheet that has been
        // created.
        owner->sheet = sheet.get();
        return sheet;
    }

    // Whether another thread can take the context lock now.
    static bool ContextLockFree()
    {
        bool taken = false;
        // Another thread has to try, because the question is whether this one still holds the
        // lock. `taken` needs no atomic, as it is read after `join`.
        std::thread other([&] {
            GetAppletContext().Lock();
            taken = true;
            GetAppletContext().Unlock();
        });
        other.join();
        return taken;
    }
};

// Devices and controllers have nothing to apply from these sheets, so OK takes over the place of
// Cancel and a close never saves in this test.
TEST_F(PropertySheets, TwoButtonSheetsShowOkAtCancelsPlaceAndHelp)
{
    auto sheet = Open<PhyDevPropSheet>(8192, owner.get());
    ASSERT_NE(sheet->GetDlgItem(IDHELP), nullptr);
    EXPECT_EQ(sheet->GetDlgItem(static_cast<int>(ID_APPLY_NOW)), nullptr);
    // Cancel still exists but is hidden and disabled. It keeps its position, which is what the
    // comparison with OK measures.
    CWnd* cancel = sheet->GetDlgItem(IDCANCEL);
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->IsWindowVisible());
    EXPECT_FALSE(cancel->IsWindowEnabled());
    EXPECT_EQ(ClientRect(*sheet, IDOK).left, ClientRect(*sheet, IDCANCEL).left);
    EXPECT_TRUE(sheet->GetDlgItem(IDOK)->IsWindowVisible());
    EXPECT_TRUE(sheet->GetDlgItem(IDHELP)->IsWindowVisible());
    EXPECT_LT(ClientRect(*sheet, IDOK).left, ClientRect(*sheet, IDHELP).left);
    // Masked, since other extended style bits may be set as well.
    EXPECT_EQ(sheet->GetExStyle() & WS_EX_CONTEXTHELP, WS_EX_CONTEXTHELP);
    EXPECT_EQ(sheet->GetPageCount(), 4);
    EXPECT_EQ(sheet->GetActiveIndex(), 0);
    // All four pages have windows right after Create, not only the one shown, so code may reach
    // the controls of a page before the user opens it.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(sheet->GetPage(i)->m_hWnd, nullptr) << i;
    EXPECT_FALSE(sheet->IsApplyEnabled());
    EXPECT_TRUE(sheet->IsOKEnabled());

    // The close box cancels: hidden first, then the owner closes without saving.
    sheet->SendMessage(WM_CLOSE);
    // SendMessage returns after the message was handled, so the owner's records are complete here
    // without running events.
    ASSERT_EQ(owner->closed.size(), 1u);
    EXPECT_EQ(owner->closed[0], std::make_pair(1, 0));
    EXPECT_FALSE(owner->visibleAtClose[0]);
    EXPECT_EQ(owner->destroys, 1);

    // The same owner serves the second sheet, and Open points its `sheet` to this one.
    auto controller = Open<ControllerPropSheet>(8246, owner.get());
    EXPECT_EQ(ClientRect(*controller, IDOK).left, ClientRect(*controller, IDCANCEL).left);
    EXPECT_FALSE(controller->GetDlgItem(IDCANCEL)->IsWindowVisible());
    EXPECT_EQ(controller->GetPageCount(), 3);
}

// Follows one sheet through OK without a change, Apply, and OK with a change. Each step builds on
// the counts that the previous one left.
TEST_F(PropertySheets, OkApplyAndCancelCallTheOwner)
{
    auto sheet = Open<VirtDiskPropSheet>(8204, static_cast<VirtDiskSheetOwner*>(owner.get()));
    for (int id : {IDOK, IDCANCEL, static_cast<int>(ID_APPLY_NOW), IDHELP})
        EXPECT_TRUE(sheet->GetDlgItem(id)->IsWindowVisible()) << id;
    EXPECT_FALSE(sheet->IsApplyEnabled());

    // OK without a pending change closes like Cancel.
    sheet->SendMessage(WM_COMMAND, IDOK, 0);
    ASSERT_EQ(owner->closed.size(), 1u);
    EXPECT_EQ(owner->closed.back(), std::make_pair(1, 0));
    // The close above hid the sheet, and the owner's Destroy only counted, so it can be shown
    // again for the next step.
    sheet->ShowWindow(SW_SHOW);

    // Marks a pending change. Without it OK gives (1, 0), as above.
    sheet->EnableApply(true);
    sheet->SendMessage(WM_COMMAND, ID_APPLY_NOW, 0);
    EXPECT_EQ(owner->closed.back(), std::make_pair(0, 1));
    // Applying uses up the pending change, so the button goes off again while the sheet stays
    // open. Destroy is not called, and the count stays 1.
    EXPECT_FALSE(sheet->IsApplyEnabled());
    EXPECT_TRUE(sheet->IsWindowVisible());
    EXPECT_EQ(owner->destroys, 1);

    sheet->EnableApply(true);
    sheet->SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_EQ(owner->closed.back(), std::make_pair(1, 1));
    EXPECT_FALSE(owner->visibleAtClose.back()); // hidden before the save runs
    EXPECT_EQ(owner->destroys, 2);

    // The message leads to the owner's Refresh, which is counted apart from RefreshState.
    sheet->SendMessage(WM_SHEET_REFRESH);
    EXPECT_EQ(owner->refreshes, 1);
}

TEST_F(PropertySheets, HelpGoesToEachSheetsContexts)
{
    auto device = Open<PhyDevPropSheet>(8192, owner.get());
    // Packs topic and command into one number, topic * 10 + command. HELP_CONTEXT is 1, so topic
    // 9448 gives 94481. HELP_CONTEXTPOPUP is 8, so topic 9446 gives 94468. This works because both
    // commands have a single digit.
    auto helpData = [&] {
        std::vector<ULONG_PTR> data;
        for (const auto& call : ui->Calls())
            if (call.kind == hd::ui::RecordingUiService::Call::Help)
                data.push_back(call.data * 10 + call.type);
        return data;
    };
    device->SendMessage(WM_COMMAND, IDHELP, 0);
    // Without a context the sheet falls back to its own topic, the same as the Help button's. With
    // 77 it shows that topic, hence 771.
    device->SendMessage(WM_COMMANDHELP, 0, 0);
    device->SendMessage(WM_COMMANDHELP, 0, 77);
    EXPECT_EQ(helpData(), (std::vector<ULONG_PTR>{94481, 94481, 771}));
    EXPECT_TRUE(device->IsWindowVisible()); // help leaves the sheet open

    // Each case is one WM_HELP message with the result it must return and the popup topic it must
    // raise, where 0 means none.
    struct Case {
        const char* what;
        int contextType;
        HWND item;
        DWORD_PTR context;
        LRESULT answer;
        ULONG_PTR shown; // 0: no help
    };
    CWnd* name = device->General().GetDlgItem(IDC_PD_NAME);
    // The answer is TRUE where the sheet shows help and FALSE where it declines. OK and Cancel
    // have topics of their own, a value uses its control id, and without a window the context id
    // decides. The Help button and menu items are declined.
    const Case cases[] = {
        {"the Help button", HELPINFO_WINDOW, device->GetDlgItem(IDHELP)->m_hWnd, 0, FALSE, 0},
        {"OK", HELPINFO_WINDOW, device->GetDlgItem(IDOK)->m_hWnd, 0, TRUE, 9446},
        {"Cancel", HELPINFO_WINDOW, device->GetDlgItem(IDCANCEL)->m_hWnd, 0, TRUE, 9448},
        {"a value", HELPINFO_WINDOW, name->m_hWnd, 0, TRUE, static_cast<ULONG_PTR>(IDC_PD_NAME)},
        {"no window, a context", HELPINFO_WINDOW, nullptr, 1234, TRUE, 1234},
        {"a menu item", HELPINFO_MENUITEM, nullptr, 1234, FALSE, 0},
    };
    for (const Case& c : cases) {
        // Without this, helpData would also return the calls of the cases before.
        ui->Clear();
        HELPINFO info;
        info.iContextType = c.contextType;
        info.hItemHandle = c.item;
        info.dwContextId = c.context;
        EXPECT_EQ(device->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), c.answer) << c.what;
        const std::vector<ULONG_PTR> shown = helpData();
        if (c.shown == 0)
            EXPECT_TRUE(shown.empty()) << c.what;
        else
            EXPECT_EQ(shown, (std::vector<ULONG_PTR>{c.shown * 10 + HELP_CONTEXTPOPUP})) << c.what;
        // The lock must be free after declined requests as well as after answered ones, so it is
        // checked for each case.
        EXPECT_TRUE(ContextLockFree()) << c.what;
    }

    // Drops the popup calls, so that the list below holds just the Help buttons of the two sheets:
    // topics 9451 and 9454.
    ui->Clear();
    auto disk = Open<VirtDiskPropSheet>(8204, static_cast<VirtDiskSheetOwner*>(owner.get()));
    disk->SendMessage(WM_COMMAND, IDHELP, 0);
    auto controller = Open<ControllerPropSheet>(8246, owner.get());
    controller->SendMessage(WM_COMMAND, IDHELP, 0);
    EXPECT_EQ(helpData(), (std::vector<ULONG_PTR>{94511, 94541}));
    // Asks for the topics directly, without a message. The same button id has a different topic on
    // each sheet.
    EXPECT_EQ(disk->GetHelpContext(IDOK), 9449u);
    EXPECT_EQ(disk->GetHelpContext(IDCANCEL), 9450u);
    EXPECT_EQ(disk->GetHelpContext(ID_APPLY_NOW), 35811u);
    EXPECT_EQ(controller->GetHelpContext(IDOK), 9452u);
    EXPECT_EQ(controller->GetHelpContext(IDCANCEL), 9453u);
    EXPECT_EQ(controller->GetHelpContext(ID_APPLY_NOW), 35812u);
}

TEST_F(PropertySheets, DeviceSheetSetters)
{
    auto sheet = Open<PhyDevPropSheet>(8192, owner.get());
    CVWPhyDevGeneralPropDlg& general = sheet->General();
    // Reads the value stored in the page, not the control. The two can differ until the page is
    // refreshed, as the end of this test shows.
    auto value = [&](CVWTextPropPage& p, int id) { return Text(p.GetValue(id)); };

    struct Capacity {
        double bytes, mb;
        const char* shown;
    };
    // GB here is MB / 1000, and the change comes at 1000 MB. So 999 stays "999.00 MB" and 1000
    // becomes "1.00 GB". The first case is about 4096 MB, shown as 4.10 GB, and its byte count
    // needs more than 31 bits. Zero counts as unknown.
    const Capacity capacities[] = {
        {4294966784.0, 4294966784.0 / 1048576.0, "4294966784 bytes     4.10 GB"},
        {999.0 * 1048576, 999.0, "1047527424 bytes     999.00 MB"},
        {1000.0 * 1048576, 1000.0, "1048576000 bytes     1.00 GB"},
        {0, 0, "<Not available>"},
    };
    for (const Capacity& c : capacities) {
        sheet->SetCapacity(c.bytes, c.mb);
        EXPECT_EQ(value(general, IDC_PD_CAPACITY), c.shown);
    }
    sheet->SetBytesPerSector(0);
    EXPECT_EQ(value(general, IDC_PD_SECTOR), "<Not available>");
    sheet->SetBytesPerSector(512);
    EXPECT_EQ(value(general, IDC_PD_SECTOR), "512");
    // Only the low byte is shown: 0x102 gives 2, and 0x1FF gives 255.
    sheet->SetChannel(0x102);
    sheet->SetTargetId(0x1FF);
    EXPECT_EQ(value(general, IDC_PD_CHANNEL), "2");
    EXPECT_EQ(value(general, IDC_PD_TARGET), "255");
    // Takes no argument and shows 0.
    sheet->SetLun();
    EXPECT_EQ(value(general, IDC_PD_LUN), "0");

    sheet->SetDeviceType(1);
    EXPECT_EQ(value(general, IDC_PD_TYPE), "Disk");
    sheet->SetDeviceType(5); // an unknown code leaves the field
    EXPECT_EQ(value(general, IDC_PD_TYPE), "Disk");
    // Code 0 overwrites the field with "<Not available>", unlike the unknown code 5, which left
    // "Disk" standing.
    sheet->SetDeviceType(0);
    EXPECT_EQ(value(general, IDC_PD_TYPE), "<Not available>");

    // Only 1 to 3 have names. Here a value outside the range replaces the old text, unlike an
    // unknown device type.
    const std::pair<int, const char*> ansi[] = {{1, "SCSI-1"}, {2, "SCSI-2"}, {3, "SCSI-3"}, {0, "<Not available>"},
                                                {4, "<Not available>"}};
    for (const auto& [version, shown] : ansi) {
        sheet->SetAnsiVersion(version);
        EXPECT_EQ(value(general, IDC_PD_ANSI), shown) << version;
    }
    sheet->SetRemovable(true);
    EXPECT_EQ(value(general, IDC_PD_REMOVABLE), "Yes");
    sheet->SetRemovable(false);
    EXPECT_EQ(value(general, IDC_PD_REMOVABLE), "No");
    // An empty string is shown as "<Not available>", so that no field looks blank by mistake.
    sheet->SetName("");
    sheet->SetState("");
    sheet->SetSystemName("");
    sheet->SetControllerName("");
    for (int id : {IDC_PD_NAME, IDC_PD_STATE, IDC_PD_SYSTEM, IDC_PD_CONTROLLER})
        EXPECT_EQ(value(general, id), "<Not available>") << id;

    // Errors start as not implemented, and show the low byte.
    EXPECT_EQ(value(sheet->Errors(), IDC_PD_HARD), "Not implemented yet");
    // 256 has a low byte of 0 and 257 has one of 1, so they read "0" and "1". A count of 0 is a
    // real value here and doesn't become "<Not available>".
    sheet->SetHardErrors(256);
    sheet->SetSoftErrors(257);
    sheet->SetMiscErrors(7);
    sheet->SetParityErrors(3);
    EXPECT_EQ(value(sheet->Errors(), IDC_PD_HARD), "0");
    EXPECT_EQ(value(sheet->Errors(), IDC_PD_SOFT), "1");
    EXPECT_EQ(value(sheet->Errors(), IDC_PD_MISC), "7");
    EXPECT_EQ(value(sheet->Errors(), IDC_PD_PARITY), "3");

    // Empty strings among the support values are treated as on the general page, while the two
    // flags have a wording of their own and not Yes and No.
    sheet->SetVendorId("");
    sheet->SetProductId("ST34");
    sheet->SetRevision("");
    sheet->SetWide32(true);
    sheet->SetSoftReset(false);
    EXPECT_EQ(value(sheet->Support(), IDC_PD_VENDOR), "<Not available>");
    EXPECT_EQ(value(sheet->Support(), IDC_PD_PRODUCT), "ST34");
    EXPECT_EQ(value(sheet->Support(), IDC_PD_REVISION), "<Not available>");
    EXPECT_EQ(value(sheet->Support(), IDC_PD_WIDE32), "Supported");
    EXPECT_EQ(value(sheet->Support(), IDC_PD_SOFTRESET), "Not supported");

    // The membership caption by row count.
    const char* captions[] = {"Member of no virtual disks.", "Member of 1 virtual disk:", "Member of 2 virtual disks:"};
    sheet->ClearMembership();
    // The first pass adds no row, the second adds 999 MB and the third 1500 MB, so the row count
    // equals the index of the expected caption. Only the caption for one row uses the singular.
    for (int rows = 0; rows < 3; ++rows) {
        if (rows > 0)
            sheet->AddMembershipRow("Virtual Disk", "Good", "5", rows == 1 ? 999.0 : 1500.0, 0);
        // Called after the row was added, because the caption is made from the rows present at
        // that moment.
        sheet->SetMembershipText();
        EXPECT_EQ(ControlText(sheet->Membership(), IDC_PD_MEMBER_CAPTION), captions[rows]);
    }
    CListCtrl* list = sheet->Membership().list.Control();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 2);
    // The same rule as for the capacity field: 999 stays in MB, and 1500 / 1000 gives 1.50 GB.
    EXPECT_EQ(Text(list->GetItemText(0, 3)), "999.00 MB");
    EXPECT_EQ(Text(list->GetItemText(1, 3)), "1.50 GB");
    EXPECT_EQ(Text(list->GetItemText(1, 2)), "5");

    // Values reach the controls when the page is refreshed or shown again.
    sheet->SetName("DISK000");
    // SetName changes the stored value. The control is only compared after this call has carried
    // it over.
    sheet->RefreshPageControls();
    EXPECT_EQ(ControlText(general, IDC_PD_NAME), "DISK000");
    // Showing the page fills its controls from the stored values, so the "0" that came from 256
    // errors appears without a refresh.
    sheet->SetActivePage(&sheet->Errors());
    EXPECT_EQ(ControlText(sheet->Errors(), IDC_PD_HARD), "0");
    sheet->SetHardErrors(3);
    sheet->RefreshPageControls(); // the page shown follows too
    EXPECT_EQ(ControlText(sheet->Errors(), IDC_PD_HARD), "3");
}

// Same approach as for the device sheet: set a value, then read the stored text. The members list
// is read from its control instead.
TEST_F(PropertySheets, VirtualDiskSheetSetters)
{
    auto sheet = Open<VirtDiskPropSheet>(8204, static_cast<VirtDiskSheetOwner*>(owner.get()));
    CVWVirtDiskGeneralPropDlg& general = sheet->General();
    auto value = [&](int id) { return Text(general.GetValue(id)); };

    EXPECT_EQ(value(IDC_VD_INIT_TEXT), "This virtual disk has not been initialized.");
    sheet->SetInitializedText(1);
    EXPECT_EQ(value(IDC_VD_INIT_TEXT), "This virtual disk has been initialized.");
    // Only 1 counts as initialized. The value 2 goes back to the negative text and isn't taken as
    // true.
    sheet->SetInitializedText(2);
    EXPECT_EQ(value(IDC_VD_INIT_TEXT), "This virtual disk has not been initialized.");
    sheet->SetInitializedIcon(1);
    // STM_GETICON returns the handle of the control's icon, so a result other than 0 means that an
    // image was set.
    EXPECT_NE(general.GetDlgItem(IDC_VD_INIT_ICON)->SendMessage(STM_GETICON), 0);

    EXPECT_FALSE(sheet->IsProgressTimerRunning());
    // Writes the state with its percentage and also starts the timer, which was not running
    // before.
    sheet->SetStateProgress("Reconstructing", 37);
    EXPECT_EQ(value(IDC_VD_STATE), "Reconstructing  [ 37 % completed ]");
    EXPECT_TRUE(sheet->IsProgressTimerRunning());
    // Replaces the whole text, so no percentage is left behind from the progress shown before.
    sheet->SetState("Good");
    EXPECT_EQ(value(IDC_VD_STATE), "Good");

    // Codes 0, 1 and 5 show their own number, but 6 stands for 0+1 and 7 for JBOD. The codes 8 and
    // 255 have no name and get the placeholder text.
    const std::pair<int, const char*> raids[] = {{0, "0 (Striped Device Group)"},
                                                 {1, "1 (Mirrored Device Group)"},
                                                 {5, "5 (Striped Parity Device Group)"},
                                                 {6, "0+1 (Striped Mirrored Device Group)"},
                                                 {7, "JBOD (Individual Devices)"},
                                                 {8, "Not implemented yet"},
                                                 {255, "Not implemented yet"}};
    for (const auto& [code, shown] : raids) {
        sheet->SetRaidLevel(code);
        EXPECT_EQ(value(IDC_VD_RAID), shown) << code;
    }
    sheet->SetStripSize(64);
    EXPECT_EQ(value(IDC_VD_STRIPE), "64  KB");
    // The same change from MB to GB at 1000 as on the device sheet, but with a wider gap between
    // the two figures.
    sheet->SetCapacity(999.0 * 1048576, 999.0);
    EXPECT_EQ(value(IDC_VD_CAPACITY), "1047527424 bytes          999.00 MB");
    sheet->SetCapacity(2000.0 * 1048576, 2000.0);
    EXPECT_EQ(value(IDC_VD_CAPACITY), "2097152000 bytes          2.00 GB");

    sheet->ClearMembers();
    // The third and fourth arguments are cut to their low byte: 0x100 shows 0 and 0x103 shows 3. A
    // capacity of 0 reads "<Not available>", and 4096 MB in the next row gives 4.10 GB.
    sheet->AddMemberRow("DISK000", "Good", 0x100, 0x103, 0, 0);
    sheet->AddMemberRow("DISK010", "Good", 1, 0, 4096.0, 0);
    // Counts the rows, so it has to follow the last AddMemberRow.
    sheet->SetMemberCaption();
    EXPECT_EQ(ControlText(sheet->Members(), IDC_VD_MEMBER_CAPTION), "Member devices (2):");
    CListCtrl* list = sheet->Members().list.Control();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(Text(list->GetItemText(0, 2)), "0");
    EXPECT_EQ(Text(list->GetItemText(0, 3)), "3");
    EXPECT_EQ(Text(list->GetItemText(0, 4)), "<Not available>");
    EXPECT_EQ(Text(list->GetItemText(1, 4)), "4.10 GB");
}

// The stored choice, the two radio buttons and Apply must agree after each click, whichever answer
// the warning gets.
TEST_F(PropertySheets, TheCacheChoiceAsksBeforeWriteBack)
{
    auto sheet = Open<VirtDiskPropSheet>(8204, static_cast<VirtDiskSheetOwner*>(owner.get()));
    CVWVirtDiskParamZuridPropDlg& settings = sheet->Settings();
    // The first argument is the choice, and the second tells whether the buttons can be used. Both
    // are set before the page is shown.
    sheet->SetWriteBackCache(false, true);
    sheet->SetActivePage(&settings);

    // No (the warning's default) keeps write-through and leaves Apply alone.
    Click(settings, IDC_VD_WRITE_BACK);
    std::vector<hd::ui::RecordingUiService::Call> boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
    // `rfind` with position 0 can match only at the start, so this compares the beginning of the
    // warning and leaves the rest open.
    EXPECT_EQ(boxes[0].text.rfind("You should enable write-back caching only if a battery backup unit (BBU)", 0), 0u);
    EXPECT_FALSE(sheet->GetWriteBackCache());
    EXPECT_FALSE(sheet->IsApplyEnabled());
    // The click was on write-back, so after No the buttons have to show write-through again and
    // not the button that was clicked.
    EXPECT_EQ(settings.IsDlgButtonChecked(IDC_VD_WRITE_BACK), 0u);
    EXPECT_EQ(settings.IsDlgButtonChecked(IDC_VD_WRITE_THROUGH), 1u);

    // Yes takes it and enables Apply.
    ui->Answer(IDYES);
    Click(settings, IDC_VD_WRITE_BACK);
    EXPECT_TRUE(sheet->GetWriteBackCache());
    EXPECT_TRUE(sheet->IsApplyEnabled());

    // Write-through needs no question.
    ui->Clear();
    Click(settings, IDC_VD_WRITE_THROUGH);
    EXPECT_TRUE(ui->Boxes().empty());
    EXPECT_FALSE(sheet->GetWriteBackCache());

    // With write-back chosen already, No to the question keeps write-back.
    sheet->SetWriteBackCache(true, true);
    Click(settings, IDC_VD_WRITE_BACK);
    EXPECT_TRUE(sheet->GetWriteBackCache());
    EXPECT_EQ(settings.IsDlgButtonChecked(IDC_VD_WRITE_BACK), 1u);
    EXPECT_EQ(settings.IsDlgButtonChecked(IDC_VD_WRITE_THROUGH), 0u);

    // Disabled radios while the node starts up.
    sheet->SetWriteBackCache(false, false);
    EXPECT_FALSE(settings.GetDlgItem(IDC_VD_WRITE_BACK)->IsWindowEnabled());
    EXPECT_FALSE(settings.GetDlgItem(IDC_VD_WRITE_THROUGH)->IsWindowEnabled());
    EXPECT_EQ(settings.IsDlgButtonChecked(IDC_VD_WRITE_THROUGH), 1u);
}

TEST_F(PropertySheets, ControllerSheetSetters)
{
    auto sheet = Open<ControllerPropSheet>(8246, owner.get());
    // The sheet's values are spread over two pages, so each page has its own reader.
    auto general = [&](int id) { return Text(sheet->General().GetValue(id)); };
    auto settings = [&](int id) { return Text(sheet->Settings().GetValue(id)); };

    // The codes 3 and 9 both end in the unknown text, so a code past the table is covered as well
    // as the first one without a name.
    const std::pair<std::uint32_t, const char*> buses[] = {
        {0, "PCI"}, {1, "EISA"}, {2, "ISA"}, {3, "Unknown Bus Type"}, {9, "Unknown Bus Type"}};
    for (const auto& [code, shown] : buses) {
        sheet->SetBusType(code);
        EXPECT_EQ(general(IDC_CTL_BUS), shown) << code;
    }
    // Each of these tables has its own wording for an unknown code: "Unknown Bus Type", "UNKNOWN"
    // and "Unknown state".
    const std::pair<std::uint32_t, const char*> caches[] = {{0, "DRAM"}, {1, "EDRAM"}, {2, "UNKNOWN"}};
    for (const auto& [code, shown] : caches) {
        sheet->SetCacheType(code);
        EXPECT_EQ(general(IDC_CTL_CACHE_TYPE), shown) << code;
    }
    const std::pair<std::uint32_t, const char*> negations[] = {{0, "Disabled"}, {1, "Enabled"}, {2, "Unknown state"}};
    for (const auto& [code, shown] : negations) {
        sheet->SetActiveNegation(code);
        EXPECT_EQ(general(IDC_CTL_NEGATION), shown) << code;
    }
    // Zero means not available for the cache size, the stripe size and the channel count on the
    // general page.
    sheet->SetCacheSize(0);
    EXPECT_EQ(general(IDC_CTL_CACHE_SIZE), "<Not available>");
    sheet->SetCacheSize(16);
    EXPECT_EQ(general(IDC_CTL_CACHE_SIZE), "16 MB");
    sheet->SetStripSize(0);
    EXPECT_EQ(general(IDC_CTL_STRIPE), "<Not available>");
    // The settings page shows a stripe size of zero as "0 KB", while the general page just above
    // says "<Not available>" for the same number.
    sheet->SetSettingsStripSize(0);
    EXPECT_EQ(settings(IDC_CTL_SET_STRIPE), "0 KB");
    sheet->SetChannelCount(0);
    EXPECT_EQ(general(IDC_CTL_CHANNELS), "<Not available>");
    sheet->SetChannelCount(3);
    EXPECT_EQ(general(IDC_CTL_CHANNELS), "3");
    sheet->SetVendorId("");
    EXPECT_EQ(general(IDC_CTL_VENDOR), "<Not available>");

    struct SpinUp {
        std::uint32_t mode;
        const char* shown;
    };
    // Modes 0 and 2 use the two numbers, here 2 devices and 6 seconds. Modes 1 and 3 ignore them
    // and name all devices.
    for (const SpinUp& s : {SpinUp{0, "Spin up 2 devices every 6 seconds"}, SpinUp{2, "Spin up 2 devices every 6 seconds"},
                            SpinUp{1, "Spin up all devices on power-up"}, SpinUp{3, "Spin up all devices on power-up"}}) {
        sheet->SetSpinUpText(s.mode, 2, 6);
        EXPECT_EQ(settings(IDC_CTL_STARTUP), s.shown) << s.mode;
    }
    // The codes have a gap: 1 has no rate and gets the placeholder, as does 5 after the last named
    // code.
    const std::pair<std::uint32_t, const char*> rates[] = {{0, "5 MHz"},  {1, "Not implemented yet"}, {2, "10 MHz"},
                                                           {3, "MAX"},    {4, "Async"},
                                                           {5, "Not implemented yet"}};
    for (const auto& [code, shown] : rates) {
        sheet->SetTransferRate(1, code);
        EXPECT_EQ(settings(IDC_CTL_RATE1), shown) << code;
    }
    // The first argument picks the row, 0 to 2. Row 1 is left alone, and its empty value below
    // shows that setting rows 0 and 2 doesn't spill over.
    sheet->SetCommandTagging(0, 1);
    sheet->SetCommandTagging(2, 0);
    sheet->SetCommandTagging(3, 1); // no such row: ignored
    sheet->SetTransferRate(3, 0);
    EXPECT_EQ(settings(IDC_CTL_TAG0), "Enabled");
    EXPECT_EQ(settings(IDC_CTL_TAG2), "Disabled");
    EXPECT_EQ(settings(IDC_CTL_TAG1), "");
    // Cut to the low byte: 0x132 is 306, and its low byte 0x32 is 50.
    sheet->SetRebuildRate(0x132);
    EXPECT_EQ(settings(IDC_CTL_REBUILD_RATE), "50");

    sheet->SetDetailsCounts(2, 5);
    // The ampersand marks the access key and is part of the control's text, so it belongs in the
    // comparison.
    EXPECT_EQ(ControlText(sheet->Details(), IDC_CTL_VIEW_DISKS), "View &virtual disks (2):");
    EXPECT_EQ(ControlText(sheet->Details(), IDC_CTL_VIEW_DEVICES), "View &devices (5):");
}

TEST_F(PropertySheets, StateImagesOfTheSheets)
{
    using namespace sheetimages;
    // The images don't follow the order of the states, so each pair is spelled out. States 0 and 6
    // share image 3.
    const std::pair<int, int> disks[] = {{0, 3}, {1, 2}, {2, 0}, {3, 1}, {4, 11}, {5, 5}, {6, 3}};
    for (const auto& [state, image] : disks)
        EXPECT_EQ(VirtualDiskStateImage(state), image) << state;
    // Several states share image 3, among them 9 and 11 at the end of the table.
    const std::pair<int, int> devices[] = {{0, 6}, {1, 3}, {2, 6}, {3, 4}, {4, 0}, {5, 3},
                                           {6, 2}, {7, 1}, {8, 10}, {9, 3}, {11, 3}};
    for (const auto& [state, image] : devices)
        EXPECT_EQ(PhysicalDeviceStateImage(state), image) << state;
    EXPECT_EQ(VirtualDiskIconIndex(2, 5), 3);
    EXPECT_EQ(VirtualDiskIconIndex(4, 7), 29);
    EXPECT_EQ(VirtualDiskIconIndex(0, 8), 15);
    EXPECT_EQ(VirtualDiskIconIndex(1, 6), 12);
    // The lists hold every image their indexes reach.
    EXPECT_GE(VirtualDiskStateImageList()->GetImageCount(), 12);
    EXPECT_GE(PhysicalDeviceStateImageList()->GetImageCount(), 11);
    EXPECT_EQ(VirtualDiskStateImageList()->GetImageSize().cx, 16);
}

} // namespace

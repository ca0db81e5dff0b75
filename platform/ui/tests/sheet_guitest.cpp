// Property sheets' buttons (Help, shown, hidden and moved), pages that show
// their members again when they come back, extended styles, and calls posted
// to the user-interface thread.
#include "platform/ui/Afx.h"
#include "platform/ui/AfxPost.h"
#include "platform/ui/UiService.h"
#include "support/ModuleTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hd::ui;

namespace {

constexpr UINT IDD_SHEET_PAGE1 = 301;
constexpr UINT IDD_SHEET_PAGE2 = 302;
constexpr int IDC_VALUE = 1101;

// Both pages are made from one template object. Each assignment into m.dialogs copies it, so the
// first page keeps "General" and 160 units when the object is changed to "Errors" and 200. The
// static is initialised by the lambda once, so the module is registered a single time however
// often this is called.
HINSTANCE Module()
{
    static const HINSTANCE module = [] {
        ResourceModule m;
        m.name = "sheettest";
        DialogTemplate page;
        page.caption = "General";
        page.cx = 160;
        page.cy = 90;
        page.controls = {rc::LText("", IDC_VALUE, 10, 10, 100, 8)};
        m.dialogs[IDD_SHEET_PAGE1] = page;
        page.caption = "Errors";
        page.cx = 200; // the larger page sets the sheet's size
        m.dialogs[IDD_SHEET_PAGE2] = page;
        return RegisterResources(m);
    }();
    return module;
}

class SheetTest : public uitest::ModuleTest {
protected:
    SheetTest() : ModuleTest(Module) {}

    ScopedRecordingUi ui_;
};

// A page with one exchanged member. The same DDX_Text line serves both directions: it writes value
// into the control when the page is shown and reads it back when data is saved.
class ValuePage : public CPropertyPage {
public:
    explicit ValuePage(UINT id) : CPropertyPage(id) {}
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_VALUE, value); }
    // The base version is not called, so leaving the page copies nothing from the control over
    // value here.
    BOOL OnKillActive() override { return TRUE; } // keeps what the program set
    CString value;
};

// Notes the id of each command before acting on it, so a test can see that a button's command
// reached the sheet. Help is finished here; the rest goes on to the base class.
class HelpSheet : public CPropertySheet {
public:
    using CPropertySheet::CPropertySheet;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        commands.push_back(LOWORD(wParam));
        if (LOWORD(wParam) == IDHELP)
            return TRUE;
        return CPropertySheet::OnCommand(wParam, lParam);
    }
    std::vector<UINT> commands;
};

// Gives a button's rectangle in the sheet's client coordinates. Just the top left corner is
// converted from the screen; the size is added to it afterwards. The button must exist.
CRect ClientRectOf(CWnd& sheet, int id)
{
    CRect rect;
    sheet.GetDlgItem(id)->GetWindowRect(&rect);
    POINT topLeft{rect.left, rect.top};
    sheet.ScreenToClient(&topLeft);
    return CRect(topLeft.x, topLeft.y, topLeft.x + rect.Width(), topLeft.y + rect.Height());
}

TEST_F(SheetTest, ButtonsStandRightAlignedAndCanBeHiddenAndMoved)
{
    struct Case {
        const char* what;
        DWORD flags;
        std::vector<int> buttons; // from the left
    };
    const Case cases[] = {
        {"plain", 0, {IDOK, IDCANCEL, static_cast<int>(ID_APPLY_NOW)}},
        {"with help", PSH_HASHELP, {IDOK, IDCANCEL, static_cast<int>(ID_APPLY_NOW), IDHELP}},
        {"help, no apply", PSH_HASHELP | PSH_NOAPPLYNOW, {IDOK, IDCANCEL, IDHELP}},
    };
    for (const Case& c : cases) {
        ValuePage page(IDD_SHEET_PAGE1);
        HelpSheet sheet("Buttons");
        sheet.m_psh.dwFlags |= c.flags;
        sheet.AddPage(&page);
        ASSERT_TRUE(sheet.Create()) << c.what;
        EXPECT_EQ(sheet.GetDlgItem(IDHELP) != nullptr, (c.flags & PSH_HASHELP) != 0) << c.what;
        CRect sheetClient;
        sheet.GetClientRect(&sheetClient);
        // Starts below any valid position, so the first button passes; after that each button must
        // begin further right than the one before.
        int left = -1;
        for (int id : c.buttons) {
            ASSERT_NE(sheet.GetDlgItem(id), nullptr) << c.what << " " << id;
            const CRect r = ClientRectOf(sheet, id);
            EXPECT_GT(r.left, left) << c.what << " " << id;
            EXPECT_LE(r.right, sheetClient.right) << c.what;
            // Same as top >= OK's top: no button stands higher than OK.
            EXPECT_GT(r.top, ClientRectOf(sheet, IDOK).top - 1) << c.what;
            left = r.left;
        }
        // The last button ends near the right edge.
        EXPECT_GT(ClientRectOf(sheet, c.buttons.back()).right, sheetClient.right - 30) << c.what;
        if (c.flags & PSH_HASHELP) {
            ::SendMessageA(sheet.m_hWnd, WM_COMMAND, IDHELP, 0);
            EXPECT_EQ(sheet.commands.back(), static_cast<UINT>(IDHELP)) << c.what;
        }
        // OK moves to Cancel's place and Cancel goes out of sight.
        const CRect cancel = ClientRectOf(sheet, IDCANCEL);
        // Both rectangles are taken before the move, since they are what the new position is
        // compared with.
        const CRect ok = ClientRectOf(sheet, IDOK);
        // SWP_NOSIZE makes the two zeros for width and height ignored, so OK keeps its size.
        sheet.GetDlgItem(IDOK)->SetWindowPos(nullptr, cancel.left, ok.top, 0, 0,
                                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        sheet.GetDlgItem(IDCANCEL)->ShowWindow(SW_HIDE);
        sheet.GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
        ProcessEvents();
        EXPECT_EQ(ClientRectOf(sheet, IDOK).left, cancel.left) << c.what;
        EXPECT_EQ(ClientRectOf(sheet, IDOK).top, ok.top) << c.what;
        EXPECT_EQ(ClientRectOf(sheet, IDOK).Width(), ok.Width()) << c.what;
        EXPECT_FALSE(sheet.GetDlgItem(IDCANCEL)->IsWindowVisible()) << c.what;
        EXPECT_TRUE(sheet.GetDlgItem(IDOK)->IsWindowVisible()) << c.what;
        sheet.DestroyWindow();
    }
}

TEST_F(SheetTest, ThePlaceholdersOfPagesNotYetMadeSizeTheSheet)
{
    ValuePage small(IDD_SHEET_PAGE1);
    ValuePage large(IDD_SHEET_PAGE2);
    CPropertySheet sheet("Sizes");
    sheet.AddPage(&small);
    sheet.AddPage(&large);
    ASSERT_TRUE(sheet.Create());
    // The second page has no window yet, so the width checked below can come from its template
    // alone: 200 dialog units, against 160 for the page that is shown.
    EXPECT_EQ(large.m_hWnd, nullptr);
    CRect client;
    sheet.GetClientRect(&client);
    EXPECT_GE(client.Width(), DialogUnitsToPixelsX(200));
    sheet.DestroyWindow();
}

TEST_F(SheetTest, APageShowsItsMembersAgainEachTimeItBecomesActive)
{
    ValuePage first(IDD_SHEET_PAGE1);
    ValuePage second(IDD_SHEET_PAGE2);
    CPropertySheet sheet("Pages");
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    first.value = "one";
    ASSERT_TRUE(sheet.Create());
    CString text;
    first.GetDlgItemText(IDC_VALUE, text);
    EXPECT_EQ(text, "one");
    ASSERT_TRUE(sheet.SetActivePage(1));
    // Changed while the page is not shown: the controls follow when it comes back.
    first.value = "two";
    first.GetDlgItemText(IDC_VALUE, text);
    // The control still holds the old text, because setting the member does not touch the window
    // until the page is activated again.
    EXPECT_EQ(text, "one");
    ASSERT_TRUE(sheet.SetActivePage(0));
    first.GetDlgItemText(IDC_VALUE, text);
    EXPECT_EQ(text, "two");
    sheet.DestroyWindow();
}

TEST_F(SheetTest, ExtendedStylesAreKept)
{
    ValuePage page(IDD_SHEET_PAGE1);
    CPropertySheet sheet("Styles");
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create());
    // Read first, so the later checks prove that ModifyStyleEx set the bit and then removed it.
    EXPECT_EQ(sheet.GetExStyle() & WS_EX_CONTEXTHELP, 0u);
    sheet.ModifyStyleEx(0, WS_EX_CONTEXTHELP);
    EXPECT_EQ(sheet.GetExStyle() & WS_EX_CONTEXTHELP, WS_EX_CONTEXTHELP);
    EXPECT_TRUE(sheet.IsWindowVisible());
    sheet.ModifyStyleEx(WS_EX_CONTEXTHELP, 0);
    EXPECT_EQ(sheet.GetExStyle() & WS_EX_CONTEXTHELP, 0u);
    sheet.DestroyWindow();
}

TEST_F(SheetTest, PostedCallsRunAfterTheRunningHandler)
{
    std::vector<int> order;
    // If the call ran at once, the order would be 2, 1. It has to wait until this function gives
    // control back to the event loop, which happens inside WaitFor.
    PostToGuiThread([&] { order.push_back(2); });
    order.push_back(1);
    EXPECT_TRUE(WaitFor([&] { return order.size() == 2; }, 5000));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace

// The pieces a picture-based form draws with: the icon view of the list
// control with its item states and notifications, image lists drawn selected
// and taken as icons, the checkerboard dither in a system colour, the printer
// DC's coordinates and current position, failing printer calls, and help
// requests handed up from a control to its parent.
#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiService.h"
#include "support/ModuleTest.h"

#include "TestHome.h"

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <vector>

using namespace hd::ui;

namespace {

// Exercises an icon-view list, image lists, dithering, printer DCs and help requests through the
// window classes and checks what comes back. RegisterStrip supplies one bitmap resource, which the
// fixture cuts into an image list of three pictures; the list control shows them and reports to
// its parent, a Holder, which stores what it is told for the tests to read. Tests clear those
// records right before the step they look at, because earlier steps are recorded too. The printing
// tests work on DC handles instead, and the last test needs no window.
constexpr int IDC_ICONS = 101;
constexpr int IDC_PICTURE = 102;
constexpr UINT IDB_STRIP = 7001;

// Three 32 by 32 pictures in red, green and blue on a white background.
HINSTANCE RegisterStrip()
{
    // Registered once and kept for the process: the fixture hands this function over for each
    // test, and later calls return the same handle.
    static HINSTANCE module = nullptr;
    if (module)
        return module;
    ResourceModule m;
    m.name = "picturetest";
    BitmapTemplate strip;
    strip.cx = 96;
    strip.cy = 32;
    strip.draw = [](CDC& dc) {
        // Each square is inset 4 pixels in its 32-pixel cell, so cell n is coloured from 32n + 4
        // to 32n + 27. The tests lean on this: (16, 16) of a cell lies in the colour, (1, 1) in
        // the background.
        dc.FillSolidRect(4, 4, 24, 24, RGB(255, 0, 0));
        dc.FillSolidRect(36, 4, 24, 24, RGB(0, 255, 0));
        dc.FillSolidRect(68, 4, 24, 24, RGB(0, 0, 255));
    };
    m.bitmaps[IDB_STRIP] = strip;
    module = RegisterResources(std::move(m));
    return module;
}

// A window holding an icon-view list and a notifying picture, recording what they tell it.
class Holder : public CWnd {
public:
    // The states are filled in for LVN_ITEMCHANGED only; other codes are stored with both at 0.
    struct Told {
        UINT code;
        int item;
        UINT oldState, newState;
    };
    std::vector<Told> told;
    std::vector<UINT> commands;
    std::vector<HELPINFO> help;

protected:
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT*) override
    {
        // The header comes first in the larger notification structures, so its code can be read
        // before deciding which of them lParam points to.
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->code == LVN_ITEMCHANGED) {
            auto* nm = reinterpret_cast<NMLISTVIEW*>(header);
            told.push_back({header->code, nm->iItem, nm->uOldState, nm->uNewState});
        } else {
            auto* nm = reinterpret_cast<NMITEMACTIVATE*>(header);
            told.push_back({header->code, nm->iItem, 0, 0});
        }
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM) override
    {
        // Only the notification code from the high word is kept; the control's id in the low word
        // is dropped.
        commands.push_back(HIWORD(wParam));
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_HELP) {
            // Copied by value, since the structure belongs to the sender and need not outlive the
            // message. Returning TRUE without calling the base class ends the request here.
            help.push_back(*reinterpret_cast<HELPINFO*>(lParam));
            return TRUE;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class PictureControlsTest : public uitest::ModuleTest {
protected:
    PictureControlsTest() : ModuleTest(RegisterStrip) {}
    void SetUp() override
    {
        ModuleTest::SetUp();
        // White is the mask colour, so the background of each picture is transparent. The strip's
        // 96 pixels give the indices 0 to 2; tests use 3 as the first one past the end.
        ASSERT_TRUE(images_.Create(IDB_STRIP, 32, 4, RGB(255, 255, 255)));
        // The parent has to exist before the list is created as its child, and the list gets its
        // pictures before anything is shown.
        ASSERT_TRUE(holder_.CreateEx(0, "PictureTest", "holder", WS_POPUP, 0, 0, 500, 300, nullptr, 0));
        ASSERT_TRUE(list_.Create(WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_SHOWSELALWAYS, CRect(10, 10, 400, 200),
                                 &holder_, IDC_ICONS));
        list_.SetImageList(&images_, LVSIL_NORMAL);
        holder_.ShowWindow(SW_SHOW);
        ProcessEvents();
    }
    void TearDown() override
    {
        // Destroying the parent takes the list down with it, so the list is not destroyed
        // separately.
        holder_.DestroyWindow();
        ModuleTest::TearDown();
    }

    CImageList images_;
    Holder holder_;
    CListCtrl list_;
};

QImage PixmapOf(QLabel* label) { return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32); }

} // namespace

TEST_F(PictureControlsTest, IconViewFindsUpdatesAndHitTestsItems)
{
    EXPECT_TRUE(list_.IsIconView());
    EXPECT_TRUE(dynamic_cast<QListWidget*>(list_.Widget()) != nullptr);
    EXPECT_EQ(list_.InsertItem(0, "DISK000", 0), 0);
    EXPECT_EQ(list_.InsertItem(5, "DISK010", 2), 1); // past the end: appended
    EXPECT_EQ(list_.GetItemCount(), 2);

    LVFINDINFO find;
    find.psz = "disk010";
    EXPECT_EQ(list_.FindItem(&find), 1); // case does not matter
    // The search starts after the given index and does not wrap round, so starting at 1 skips the
    // match itself.
    EXPECT_EQ(list_.FindItem(&find, 1), -1);
    find.psz = "DISK01";
    EXPECT_EQ(list_.FindItem(&find), -1); // the whole text
    find.flags = LVFI_PARTIAL;
    EXPECT_EQ(list_.FindItem(&find), 1);

    LVITEM item;
    item.mask = LVIF_IMAGE | LVIF_TEXT;
    item.iItem = 1;
    // Room for four characters and the terminator: "DISK010" comes back as "DISK".
    char text[5];
    item.pszText = text;
    item.cchTextMax = sizeof text;
    ASSERT_TRUE(list_.GetItem(&item));
    EXPECT_EQ(item.iImage, 2);
    EXPECT_STREQ(text, "DISK"); // cut to the buffer
    // With only the image in the mask, SetItem leaves the item's text alone, although pszText
    // still points at the shortened copy.
    item.mask = LVIF_IMAGE;
    item.iImage = 1;
    ASSERT_TRUE(list_.SetItem(&item));
    EXPECT_EQ(list_.GetItemImage(1), 1);
    item.iImage = 9; // past the image list: no picture, the index kept
    ASSERT_TRUE(list_.SetItem(&item));
    EXPECT_EQ(list_.GetItemImage(1), 9);
    // Two items are held, so 2 is the first index that does not exist.
    item.iItem = 2;
    EXPECT_FALSE(list_.SetItem(&item));
    EXPECT_FALSE(list_.GetItem(&item));
    EXPECT_TRUE(list_.Update(0));
    EXPECT_FALSE(list_.Update(2));

    CRect box;
    ASSERT_TRUE(list_.GetItemRect(1, &box, LVIR_BOUNDS));
    UINT flags = 0;
    EXPECT_EQ(list_.HitTest(box.CenterPoint(), &flags), 1);
    EXPECT_EQ(flags, LVHT_ONITEM);
    // The list is 390 by 190 pixels, which puts this point in its bottom right corner, clear of
    // both items.
    EXPECT_EQ(list_.HitTest(CPoint(385, 185), &flags), -1);
    EXPECT_EQ(flags, LVHT_NOWHERE);
}

TEST_F(PictureControlsTest, IconViewTellsEveryStateChangeWithOldAndNewState)
{
    for (const char* name : {"A", "B", "C"})
        list_.InsertItem(list_.GetItemCount(), name, 0);
    // Index -1 addresses all items. This gives them a known state without focus or selection
    // before recording starts.
    list_.SetItemState(-1, 0, LVIS_FOCUSED | LVIS_SELECTED);
    holder_.told.clear();
    // Two state bits changed in one call must give one notification carrying both, not one for
    // each bit.
    list_.SetItemState(1, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    ASSERT_EQ(holder_.told.size(), 1u);
    EXPECT_EQ(holder_.told[0].code, LVN_ITEMCHANGED);
    EXPECT_EQ(holder_.told[0].item, 1);
    EXPECT_EQ(holder_.told[0].oldState, 0u);
    EXPECT_EQ(holder_.told[0].newState, LVIS_FOCUSED | LVIS_SELECTED);

    // Several items can carry the selected state at once (marks).
    holder_.told.clear();
    // The mask names only the selected bit, so the focus stays on item 1, and item 1 stays
    // selected too: the count becomes 2.
    list_.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list_.GetSelectedCount(), 2u);
    ASSERT_EQ(holder_.told.size(), 1u);
    EXPECT_EQ(holder_.told[0].newState, LVIS_SELECTED);
    EXPECT_EQ(list_.GetNextItem(-1, LVNI_FOCUSED), 1);

    holder_.told.clear();
    list_.SetItemState(-1, 0, LVIS_FOCUSED | LVIS_SELECTED);
    EXPECT_EQ(list_.GetSelectedCount(), 0u);
    // Three items are addressed but only two change: item 0 had neither state, so nothing is told
    // about it. The others are told in index order.
    ASSERT_EQ(holder_.told.size(), 2u);
    EXPECT_EQ(holder_.told[0].item, 1);
    EXPECT_EQ(holder_.told[0].oldState, LVIS_FOCUSED | LVIS_SELECTED);
    EXPECT_EQ(holder_.told[0].newState, 0u);
    EXPECT_EQ(holder_.told[1].item, 2);
}

TEST_F(PictureControlsTest, IconViewClicksAndFocusReachTheParent)
{
    list_.InsertItem(0, "DISK000", 0);
    list_.InsertItem(1, "DISK010", 1);
    CRect box;
    ASSERT_TRUE(list_.GetItemRect(1, &box, LVIR_BOUNDS));
    holder_.told.clear();
    SimulateMouseClick(list_.m_hWnd, box.CenterPoint());
    std::vector<UINT> codes;
    // Starts at a value no click reports, because -1 already stands for a click beside the items.
    int clicked = -2;
    for (const auto& t : holder_.told) {
        codes.push_back(t.code);
        if (t.code == NM_CLICK)
            clicked = t.item;
    }
    EXPECT_EQ(clicked, 1);
    EXPECT_NE(std::find(codes.begin(), codes.end(), LVN_ITEMCHANGED), codes.end());
    EXPECT_EQ(list_.GetItemState(1, LVIS_SELECTED), LVIS_SELECTED);

    holder_.told.clear();
    SimulateMouseClick(list_.m_hWnd, CPoint(385, 185));
    ASSERT_FALSE(holder_.told.empty());
    // Only the last entry is checked, so other notifications may come before the click.
    EXPECT_EQ(holder_.told.back().code, NM_CLICK);
    EXPECT_EQ(holder_.told.back().item, -1);

    holder_.told.clear();
    list_.SetFocus();
    // The list must really have received the focus before it moves on, or there would be no loss
    // of focus to report.
    ProcessEvents();
    holder_.SetFocus();
    ProcessEvents();
    codes.clear();
    for (const auto& t : holder_.told)
        codes.push_back(t.code);
    EXPECT_NE(std::find(codes.begin(), codes.end(), NM_KILLFOCUS), codes.end());
}

TEST_F(PictureControlsTest, ImageListsDrawSelectedAndGiveIcons)
{
    CBitmap plain, selected;
    ASSERT_TRUE(plain.CreateBitmap(32, 32));
    ASSERT_TRUE(selected.CreateBitmap(32, 32));
    {
        // One DC serves both bitmaps in turn. The last one is taken out again before the pixels
        // are read below.
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&plain);
        ASSERT_TRUE(images_.Draw(&dc, 0, CPoint(0, 0), ILD_NORMAL));
        dc.SelectObject(&selected);
        ASSERT_TRUE(images_.Draw(&dc, 0, CPoint(0, 0), ILD_SELECTED));
        EXPECT_FALSE(images_.Draw(&dc, 3, CPoint(0, 0), ILD_NORMAL));
        dc.SelectObject(nullptr);
    }
    EXPECT_EQ(plain.GetPixel(16, 16), RGB(255, 0, 0));
    const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
    // A selected picture is averaged with the highlight colour, channel by channel, in whole
    // numbers. With a highlight of (0, 120, 215), pure red becomes (127, 60, 107).
    EXPECT_EQ(selected.GetPixel(16, 16), RGB((255 + GetRValue(h)) / 2, GetGValue(h) / 2, GetBValue(h) / 2));
    EXPECT_EQ(selected.GetPixel(1, 1), RGB(255, 255, 255)); // the transparent part stays background
    // Valid columns run from 0 to 31, so 32 is just outside the bitmap.
    EXPECT_EQ(selected.GetPixel(32, 0), CLR_INVALID);

    HICON icon = images_.ExtractIcon(2);
    ASSERT_NE(icon, nullptr);
    HICON again = images_.ExtractIcon(2); // each taking is the caller's own icon
    EXPECT_NE(again, icon);
    EXPECT_TRUE(DestroyIcon(again));
    EXPECT_EQ(images_.ExtractIcon(3), nullptr);
    CStatic picture;
    ASSERT_TRUE(picture.Create("STATIC", "", WS_CHILD | WS_VISIBLE | SS_ICON | SS_NOTIFY, CRect(420, 10, 452, 42),
                               &holder_, IDC_PICTURE));
    // SetIcon returns the icon it replaces; there was none yet.
    EXPECT_EQ(picture.SetIcon(icon), nullptr);
    EXPECT_EQ(picture.GetIcon(), icon);
    const QImage shown = PixmapOf(qobject_cast<QLabel*>(picture.Widget()));
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(QColor(shown.pixel(16, 16)), QColor(0, 0, 255));

    // A notifying static tells its parent of clicks and double clicks.
    holder_.commands.clear();
    // SendMessage returns after the message has been handled, so both commands are recorded
    // without running the event loop. SS_NOTIFY in the style is what makes the static report them.
    picture.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(3, 3));
    picture.SendMessage(WM_LBUTTONDBLCLK, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(holder_.commands, (std::vector<UINT>{STN_CLICKED, STN_DBLCLK}));
}

TEST_F(PictureControlsTest, DitherShowsTheColourInEveryOtherPixel)
{
    struct Case {
        int colour;
        CRect rect;
    };
    const Case cases[] = {
        {COLOR_HIGHLIGHT, CRect(0, 0, 32, 32)},
        {COLOR_ACTIVECAPTION, CRect(0, 0, 32, 32)},
        {COLOR_HIGHLIGHT, CRect(3, 5, 10, 9)}, // the parity counts from the rectangle
    };
    // Were the two colours equal, the second case could not show that the colour passed in is the
    // one drawn.
    EXPECT_NE(GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_ACTIVECAPTION));
    for (const Case& c : cases) {
        CBitmap bitmap;
        ASSERT_TRUE(bitmap.CreateBitmap(32, 32));
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bitmap);
        // Gives the pixels the dither must leave alone a known content: a red square on white.
        images_.Draw(&dc, 0, CPoint(0, 0), ILD_NORMAL);
        ASSERT_TRUE(dc.DitherRect(&c.rect, GetSysColor(c.colour)));
        dc.SelectObject(nullptr);
        const COLORREF shade = GetSysColor(c.colour);
        int coloured = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // The right and bottom edges do not belong to the rectangle: the third case covers
                // x from 3 to 9 and y from 5 to 8.
                const bool inside = c.rect.PtInRect(CPoint(x, y));
                // The rectangle's own top left corner is always coloured. In the third case (3, 5)
                // has the offset sum 0 and takes the colour, while (4, 5) has 1 and keeps its
                // pixel.
                const bool even = ((x - c.rect.left) + (y - c.rect.top)) % 2 == 0;
                const COLORREF pixel = bitmap.GetPixel(x, y);
                if (inside && even) {
                    EXPECT_EQ(pixel, shade) << x << "," << y;
                    ++coloured;
                } else {
                    const COLORREF original =
                        (x >= 4 && x < 28 && y >= 4 && y < 28) ? RGB(255, 0, 0) : RGB(255, 255, 255);
                    EXPECT_EQ(pixel, original) << x << "," << y;
                }
            }
        }
        // Half the area, rounded up: 32 by 32 gives 512, and 7 by 4 gives 14.
        EXPECT_EQ(coloured, (c.rect.Width() * c.rect.Height() + 1) / 2);
    }
    CDC nothing;
    CRect r(0, 0, 4, 4);
    EXPECT_FALSE(nothing.DitherRect(&r, 0)); // nothing to draw on
}

TEST_F(PictureControlsTest, PrinterTextAtTheCurrentPositionFromTheViewportOrigin)
{
    HDC hdc = MakeRecordingPrinterDC();
    CDC* dc = CDC::FromHandle(hdc);
    // SetMapMode returns the previous mode, which shows that MM_TEXT was already in force.
    EXPECT_EQ(dc->SetMapMode(MM_TEXT), MM_TEXT);
    // Shifts logical (0, 0) to device (100, 100). The recording holds device points, hence the 100
    // in the expectations below.
    dc->SetViewportOrg(100, 100);
    dc->SetTextAlign(TA_UPDATECP);
    TEXTMETRIC tm;
    ASSERT_TRUE(dc->GetTextMetrics(&tm));
    ASSERT_EQ(dc->StartDoc("doc"), 1);
    ASSERT_EQ(dc->StartPage(), 1);
    dc->MoveTo(0, 0);
    EXPECT_TRUE(dc->TextOut(999, 999, "ab")); // the point is not used
    EXPECT_TRUE(dc->TextOut(0, 0, "c"));      // goes on after "ab"
    dc->MoveTo(0, 3 * tm.tmHeight);
    dc->TextOut(0, 0, "line 4");
    // Writing text moves the current position along the line only; going down takes a MoveTo.
    EXPECT_EQ(dc->GetCurrentPosition().y, 3 * tm.tmHeight);
    // From here TextOut uses its own point again: (5, 6) is recorded as (105, 106).
    dc->SetTextAlign(TA_NOUPDATECP);
    dc->TextOut(5, 6, "fixed");
    dc->EndPage();
    dc->EndDoc();
    const PrintRecording* record = PrintRecordingOf(hdc);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->pages.size(), 1u);
    const auto& page = record->pages[0];
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[0].x, 100);
    EXPECT_EQ(page[0].y, 100);
    // The recording DC advances by the average width for each character, so "c" starts two widths
    // after "ab".
    EXPECT_EQ(page[1].x, 100 + 2 * tm.tmAveCharWidth);
    EXPECT_EQ(page[2].y, 100 + 3 * tm.tmHeight);
    EXPECT_EQ(page[3].x, 105);
    EXPECT_EQ(page[3].y, 106);
    // Taken before the DC is deleted, so that the recording can still be read afterwards.
    auto kept = SharePrintRecording(hdc);
    DeleteDC(hdc);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->pages[0][2].text, "line 4");
}

TEST_F(PictureControlsTest, PrinterFaultsFailTheNamedCall)
{
    struct Case {
        // Calls are counted from 1, and 0 means no fault: {2, 0, 0} fails the second StartPage,
        // {0, 1, 0} the first EndPage and {0, 0, 1} the first TextOut.
        PrinterFault fault;
        int firstStart, secondStart, firstEnd, text;
    };
    const Case cases[] = {
        {{0, 0, 0}, 1, 1, 1, TRUE},
        {{2, 0, 0}, 1, SP_ERROR, 1, TRUE},
        {{0, 1, 0}, 1, 1, SP_ERROR, TRUE},
        {{0, 0, 1}, 1, 1, 1, FALSE},
    };
    for (const Case& c : cases) {
        // A new one for each case, so the job count at the end covers this case alone.
        ScopedRecordingUi ui;
        ui->AnswerPrint(c.fault);
        CPrintDialog dialog(FALSE);
        ASSERT_EQ(dialog.DoModal(), IDOK);
        CDC* dc = CDC::FromHandle(dialog.GetPrinterDC());
        ASSERT_EQ(dc->StartDoc("doc"), 1);
        EXPECT_EQ(dc->StartPage(), c.firstStart);
        EXPECT_EQ(dc->TextOut(0, 0, "x"), c.text);
        EXPECT_EQ(dc->EndPage(), c.firstEnd);
        // Expected to succeed even after a failed EndPage: a fault hits the call it names and does
        // not spread to later ones.
        EXPECT_EQ(dc->StartPage(), c.secondStart);
        dc->EndDoc();
        // The job is counted even when one of its calls failed.
        EXPECT_EQ(ui->PrintJobs().size(), 1u);
    }
}

TEST_F(PictureControlsTest, ThePrintDialogCanAnswerWithAPdfFile)
{
    ScopedRecordingUi ui;
    const std::string path = (hdtest::TestHome() / "answer.pdf").string();
    ui->AnswerPrintToPdf(path);
    CPrintDialog dialog(FALSE);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    CDC* dc = CDC::FromHandle(dialog.GetPrinterDC());
    // A DC that writes a PDF file has no recording, and the job is not listed among the print jobs
    // either.
    EXPECT_EQ(PrintRecordingOf(dialog.GetPrinterDC()), nullptr);
    ASSERT_EQ(dc->StartDoc("doc"), 1);
    dc->StartPage();
    dc->TextOut(0, 0, "hello");
    dc->EndPage();
    ASSERT_EQ(dc->EndDoc(), 1);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(ui->PrintJobs().empty());
}

TEST_F(PictureControlsTest, F1AsksTheFocusedControlForHelpAndTheParentAnswers)
{
    list_.SetFocus();
    ProcessEvents();
    SimulateKeyPress(list_.m_hWnd, VK_F1);
    // The list does not answer the request itself, so it reaches the parent, still naming the list
    // as the control asked about.
    ASSERT_EQ(holder_.help.size(), 1u);
    EXPECT_EQ(holder_.help[0].iContextType, HELPINFO_WINDOW);
    EXPECT_EQ(holder_.help[0].iCtrlId, IDC_ICONS);
    EXPECT_EQ(holder_.help[0].hItemHandle, list_.m_hWnd);
    // A top-level window keeps its own help request.
    HELPINFO info;
    // Called directly, this passes by Holder's own WM_HELP handling, so the record would grow only
    // if the default handling sent the request on to the window.
    EXPECT_EQ(holder_.DefWindowProc(WM_HELP, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(holder_.help.size(), 1u);
}

TEST(ResourceModules, RegisteringAgainAddsToWhatTheModuleHolds)
{
    ResourceModule first;
    first.name = "mergetest";
    first.strings[1] = "one";
    // Indexing creates the entry, so setting one field is enough to register the bitmap.
    first.bitmaps[10].cx = 4;
    ResourceModule second;
    second.name = "mergetest";
    second.strings[2] = "two";
    second.strings[1] = "ONE";
    second.dialogs[20].cx = 50;
    RegisterResources(first);
    // Both modules carry the same name, which is what makes the second registration add to the
    // first.
    const HINSTANCE module = RegisterResources(second);
    const ResourceModule* held = FindResources(module);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->strings.at(1), "ONE"); // the same id: replaced
    EXPECT_EQ(held->strings.at(2), "two");
    EXPECT_EQ(held->bitmaps.count(10), 1u);
    EXPECT_EQ(held->dialogs.count(20), 1u);
    char text[8] = {};
    // The result is the number of characters without the terminator.
    EXPECT_EQ(LoadStringA(module, 2, text, sizeof text), 3);
}

/*
 * Checks the grid control's layout in twips, texts, pictures, input and creation from a dialog
 * template, and the nesting of the wait cursor. The fixture puts a fresh grid into a visible popup
 * for each grid test. Two logs keep apart who hears what: m_events holds what the parent is
 * notified of, messages what reaches the grid's own window. Sizes are set in twips, while mouse
 * points and the pixels read back from pictures count in pixels.
 */
#include "platform/ui/Afx.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QImage>

#include <vector>

using namespace hd::ui;

namespace {

constexpr UINT IDC_GRID = 8552;
// Turns pixels into the twips that the grid takes: 40 * kTw is a column 40 pixels wide.
constexpr long kTw = CMSFlexGrid::kTwipsPerPixel;

// A grid that records what reaches its own window.
class RecordingGrid : public CMSFlexGrid {
public:
    std::vector<std::pair<UINT, WPARAM>> messages;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Only these three are kept, so paint and mouse messages cannot shift the indexes that the
        // tests look at. Key presses are left out as well; only their releases count.
        if (message == WM_SETFOCUS || message == WM_KILLFOCUS || message == WM_KEYUP)
            messages.emplace_back(message, wParam);
        return CMSFlexGrid::WindowProc(message, wParam, lParam);
    }
};

class GridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(m_parent.CreateEx(0, "GridTest", "p", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
        ASSERT_TRUE(m_grid.Create(WS_VISIBLE | WS_TABSTOP, CRect(10, 10, 370, 250), &m_parent, IDC_GRID));
        for (UINT code : {FGN_MOUSEDOWN, FGN_MOUSEUP, FGN_CLICK, FGN_DBLCLICK}) {
            m_parent.MapNotify(IDC_GRID, code, [this, code](NMHDR* header, LRESULT*) {
                // The header is the first part of the larger mouse structure, so the pointer can
                // be cast back to reach the position.
                auto* nm = reinterpret_cast<NMFLEXGRIDMOUSE*>(header);
                // The current cell is read while the notification runs, which shows whether the
                // grid moved it before telling the parent.
                m_events.push_back({code, nm->x, nm->y, m_grid.GetRow(), m_grid.GetCol()});
            });
        }
    }
    // The windows end here, child before parent, while the members still live: the handlers write
    // to m_events, which is destroyed before either window object.
    void TearDown() override
    {
        m_grid.DestroyWindow();
        m_parent.DestroyWindow();
        ProcessEvents();
    }

    struct Event {
        UINT code;
        int x, y;
        long row, col; // the current cell when the parent heard of it
    };
    CWnd m_parent;
    RecordingGrid m_grid;
    std::vector<Event> m_events;
};

// A strip of solid squares, one colour each, as an image list.
void FillImages(CImageList& images, const std::vector<COLORREF>& colours)
{
    ASSERT_TRUE(images.Create(32, 32, ILC_COLOR24 | ILC_MASK, 10, 4));
    CBitmap strip;
    // Two colours give a strip of 64 by 32 pixels, which Add cuts into images of the list's width
    // of 32.
    ASSERT_TRUE(strip.CreateBitmap(32 * static_cast<int>(colours.size()), 32));
    CDC dc;
    dc.SelectObject(&strip);
    for (std::size_t i = 0; i < colours.size(); ++i)
        dc.FillSolidRect(static_cast<int>(32 * i), 0, 32, 32, colours[i]);
    dc.SelectObject(nullptr);
    // The mask colour is magenta, which the callers do not use, so no square turns transparent.
    // The result is the index of the first image added.
    ASSERT_EQ(images.Add(&strip, RGB(255, 0, 255)), 0);
}

} // namespace

TEST_F(GridTest, LayoutInTwipsWithFixedHeadersAndScrolling)
{
    // A controller of 2 channels and 7 targets: 3 rows by 8 columns.
    ASSERT_TRUE(m_grid.SetRows(3));
    ASSERT_TRUE(m_grid.SetCols(8));
    EXPECT_EQ(m_grid.GetFixedRows(), 1);
    EXPECT_EQ(m_grid.GetFixedCols(), 1);
    EXPECT_EQ(m_grid.GetColWidth(3), CMSFlexGrid::kDefaultColWidth);
    EXPECT_EQ(m_grid.GetRowHeight(2), CMSFlexGrid::kDefaultRowHeight);
    ASSERT_TRUE(m_grid.SetColWidth(0, 250));
    ASSERT_TRUE(m_grid.SetRowHeight(0, 250));
    for (long c = 1; c < 8; ++c)
        ASSERT_TRUE(m_grid.SetColWidth(c, 40 * kTw));
    for (long r = 1; r < 3; ++r)
        ASSERT_TRUE(m_grid.SetRowHeight(r, 100 * kTw));
    EXPECT_EQ(m_grid.GetColPos(0), 0);
    EXPECT_EQ(m_grid.GetColPos(1), 250);
    // Column 3 starts after the header and columns 1 and 2, so two widths of 40 pixels are added
    // to 250 twips.
    EXPECT_EQ(m_grid.GetColPos(3), 250 + 2 * 40 * kTw);
    EXPECT_EQ(m_grid.GetRowPos(2), 250 + 100 * kTw);

    // Scrolled by two columns, column 3 follows the header and column 1 lies left of it.
    ASSERT_TRUE(m_grid.SetLeftCol(3));
    EXPECT_EQ(m_grid.GetColPos(3), 250);
    EXPECT_EQ(m_grid.GetColPos(1), 250 - 2 * 40 * kTw);
    ASSERT_TRUE(m_grid.SetLeftCol(1));

    // The cell under a point, from the pixel rectangles.
    long row = -1, col = -1;
    // Past the header, 45 pixels across is 5 into the second column of 40, and 105 down is 5 into
    // the second row of 100: cell 2,2.
    ASSERT_TRUE(m_grid.CellFromPoint(POINT{250 / kTw + 40 + 5, 250 / kTw + 100 + 5}, row, col));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 2);
    EXPECT_FALSE(m_grid.CellFromPoint(POINT{355, 235}, row, col)); // past the last column and row

    // Values outside the grid are refused and change nothing.
    struct Refusal {
        const char* what;
        bool accepted;
    };
    // The calls run while the array is filled, so all of them have been made before the first
    // result is checked.
    const Refusal refusals[] = {
        {"row 3", m_grid.SetRow(3) != FALSE},
        {"col -1", m_grid.SetCol(-1) != FALSE},
        {"width of col 8", m_grid.SetColWidth(8, 100) != FALSE},
        {"negative height", m_grid.SetRowHeight(1, -1) != FALSE},
        {"text at 3,0", m_grid.SetTextMatrix(3, 0, "x") != FALSE},
        {"top row in the header", m_grid.SetTopRow(0) != FALSE},
        {"all rows fixed", m_grid.SetFixedRows(3) != FALSE},
        {"alignment 12", m_grid.SetFixedAlignment(1, 12) != FALSE},
        {"negative rows", m_grid.SetRows(-1) != FALSE},
        {"too many cells", m_grid.SetRows(1L << 30) != FALSE},
    };
    for (const Refusal& r : refusals)
        EXPECT_FALSE(r.accepted) << r.what;
    // Still 3 rows, so neither of the refused row counts took hold.
    EXPECT_EQ(m_grid.GetRows(), 3);
    EXPECT_EQ(m_grid.GetColWidth(1), 40 * kTw);
    // Reading outside the grid gives 0 or an empty text rather than an error.
    EXPECT_EQ(m_grid.GetColPos(9), 0);
    EXPECT_EQ(m_grid.GetTextMatrix(7, 7), "");
}

TEST_F(GridTest, TextsFollowTheCurrentCellAndSurviveGrowing)
{
    ASSERT_TRUE(m_grid.SetRows(3));
    ASSERT_TRUE(m_grid.SetCols(4));
    for (long t = 0; t < 3; ++t) {
        // SetText writes to the current cell, so row and column come first. Code may put the
        // current cell in the fixed row, though the arrow keys stop short of it. The loop leaves
        // "0", "1" and "2" in columns 1 to 3.
        ASSERT_TRUE(m_grid.SetRow(0));
        ASSERT_TRUE(m_grid.SetCol(t + 1));
        ASSERT_TRUE(m_grid.SetText(std::to_string(t).c_str()));
        ASSERT_TRUE(m_grid.SetFixedAlignment(t + 1, flexAlignCenterCenter));
    }
    EXPECT_EQ(m_grid.GetTextMatrix(0, 2), "1");
    EXPECT_EQ(m_grid.GetFixedAlignment(2), flexAlignCenterCenter);
    // Column 0 was not set and keeps the general alignment.
    EXPECT_EQ(m_grid.GetFixedAlignment(0), flexAlignGeneral);
    ASSERT_TRUE(m_grid.SetRows(5));
    ASSERT_TRUE(m_grid.SetCols(6));
    EXPECT_EQ(m_grid.GetTextMatrix(0, 3), "2");
    EXPECT_EQ(m_grid.GetTextMatrix(0, 5), "");
    // Shrinking drops the cells beyond and keeps the current cell inside.
    ASSERT_TRUE(m_grid.SetRow(4));
    ASSERT_TRUE(m_grid.SetCols(2));
    EXPECT_EQ(m_grid.GetTextMatrix(0, 3), "");
    EXPECT_EQ(m_grid.GetTextMatrix(0, 1), "0");
    // Row 4 was made current above and column 3 by the loop; both lie outside a grid of 2 by 2, so
    // the current cell has to be moved in.
    ASSERT_TRUE(m_grid.SetRows(2));
    EXPECT_LT(m_grid.GetRow(), 2);
    EXPECT_LT(m_grid.GetCol(), 2);
}

TEST_F(GridTest, CellPicturesFromImageListsAndBitmapsAndTheRedrawSwitch)
{
    ASSERT_TRUE(m_grid.SetRows(3));
    ASSERT_TRUE(m_grid.SetCols(4));
    for (long c = 0; c < 4; ++c)
        m_grid.SetColWidth(c, 60 * kTw);
    for (long r = 0; r < 3; ++r)
        m_grid.SetRowHeight(r, 60 * kTw);
    CImageList images;
    FillImages(images, {RGB(255, 0, 0), RGB(0, 0, 255)});

    m_grid.SetRow(1);
    // The picture calls below take no position: they act on the current cell, here 1,2.
    m_grid.SetCol(2);
    EXPECT_FALSE(m_grid.HasCellPicture());
    // The list holds two images, so 2 is the first index past its end. A refused call leaves the
    // cell without a picture.
    EXPECT_FALSE(m_grid.SetCellPicture(&images, 2)); // no such image
    EXPECT_FALSE(m_grid.SetCellPicture(&images, -1));
    EXPECT_FALSE(m_grid.HasCellPicture());
    // Centred, a square of 32 pixels in a cell of 60 covers 14 to 46 both ways, so the cell's
    // middle at 30 lies inside it.
    ASSERT_TRUE(m_grid.SetCellPictureAlignment(flexAlignCenterCenter));
    ASSERT_TRUE(m_grid.SetCellPicture(&images, 1));
    EXPECT_TRUE(m_grid.HasCellPicture());
    EXPECT_EQ(m_grid.GetCellPictureAlignment(), flexAlignCenterCenter);

    // The picture of the whole grid shows the blue square in the middle of cell 1,2.
    CBitmap shot;
    ASSERT_TRUE(m_grid.GetPicture(shot));
    const QImage& image = shot.Impl()->image;
    // Two columns of 60 come before the cell, so its middle is at 150,90. The next cell's middle
    // at 210,90 must not be blue.
    EXPECT_EQ(image.pixelColor(2 * 60 + 30, 60 + 30), QColor(0, 0, 255));
    EXPECT_NE(image.pixelColor(3 * 60 + 30, 60 + 30), QColor(0, 0, 255));

    // A bitmap replaces it; a null one empties the cell.
    CBitmap green;
    ASSERT_TRUE(green.CreateBitmap(32, 32));
    {
        CDC dc;
        dc.SelectObject(&green);
        dc.FillSolidRect(0, 0, 32, 32, RGB(0, 255, 0));
        // The bitmap is released from the DC before the grid is given it.
        dc.SelectObject(nullptr);
    }
    ASSERT_TRUE(m_grid.SetCellPicture(&green));
    ASSERT_TRUE(m_grid.GetPicture(shot));
    EXPECT_EQ(shot.Impl()->image.pixelColor(2 * 60 + 30, 60 + 30), QColor(0, 255, 0));
    ASSERT_TRUE(m_grid.SetCellPicture(static_cast<const CBitmap*>(nullptr)));
    EXPECT_FALSE(m_grid.HasCellPicture());

    // Redraw off keeps the grid as it was on screen until it is on again.
    EXPECT_TRUE(m_grid.GetRedraw());
    m_grid.SetRedraw(FALSE);
    EXPECT_FALSE(m_grid.GetRedraw());
    // The cell changes now, but the grab below must not show red until redraw is on again.
    m_grid.SetCellPicture(&images, 0);
    QImage onScreen = m_grid.Widget()->grab().toImage();
    EXPECT_NE(onScreen.pixelColor(2 * 60 + 30, 60 + 30), QColor(255, 0, 0));
    m_grid.SetRedraw(TRUE);
    onScreen = m_grid.Widget()->grab().toImage();
    EXPECT_EQ(onScreen.pixelColor(2 * 60 + 30, 60 + 30), QColor(255, 0, 0));
}

TEST_F(GridTest, ClicksMakeTheCellCurrentBeforeTheParentHearsOfThem)
{
    ASSERT_TRUE(m_grid.SetRows(3));
    ASSERT_TRUE(m_grid.SetCols(4));
    for (long c = 0; c < 4; ++c)
        m_grid.SetColWidth(c, 50 * kTw);
    for (long r = 0; r < 3; ++r)
        m_grid.SetRowHeight(r, 50 * kTw);
    // The point 110,110 lies in the third column and row, which run from 100 to 150, so the cell
    // is 2,2.
    SimulateMouseClick(m_grid.m_hWnd, POINT{2 * 50 + 10, 2 * 50 + 10});
    // One click makes three notifications, in the order down, up, click; a double click would add
    // its own code.
    ASSERT_EQ(m_events.size(), 3u);
    EXPECT_EQ(m_events[0].code, FGN_MOUSEDOWN);
    EXPECT_EQ(m_events[1].code, FGN_MOUSEUP);
    EXPECT_EQ(m_events[2].code, FGN_CLICK);
    EXPECT_EQ(m_events[0].x, 110);
    EXPECT_EQ(m_events[0].y, 110);
    EXPECT_EQ(m_events[0].row, 2);
    EXPECT_EQ(m_events[0].col, 2);

    // A click on a header leaves the current cell.
    m_events.clear();
    // x 10 falls in the fixed column beside row 1. The parent still hears of the click, but the
    // current cell stays at 2,2.
    SimulateMouseClick(m_grid.m_hWnd, POINT{10, 60});
    ASSERT_FALSE(m_events.empty());
    EXPECT_EQ(m_grid.GetRow(), 2);
    EXPECT_EQ(m_grid.GetCol(), 2);
}

TEST_F(GridTest, FocusAndKeyReleasesReachTheGridsWindow)
{
    ASSERT_TRUE(m_grid.SetRows(3));
    ASSERT_TRUE(m_grid.SetCols(4));
    m_grid.SetRow(1);
    m_grid.SetCol(1);
    SimulateKeyPress(m_grid.m_hWnd, 0x27); // right arrow
    EXPECT_EQ(m_grid.GetCol(), 2);
    SimulateKeyPress(m_grid.m_hWnd, 0x26); // up arrow stops at the header
    EXPECT_EQ(m_grid.GetRow(), 1);
    ASSERT_GE(m_grid.messages.size(), 2u);
    // One release for each simulated key, in order, with the virtual key code in wParam.
    EXPECT_EQ(m_grid.messages[0], std::make_pair(WM_KEYUP, WPARAM{0x27}));
    EXPECT_EQ(m_grid.messages[1], std::make_pair(WM_KEYUP, WPARAM{0x26}));

    m_grid.messages.clear();
    // The focus events are made by hand and delivered at once by sendEvent, so the test needs no
    // real change of focus.
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(m_grid.Widget(), &in);
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(m_grid.Widget(), &out);
    ASSERT_EQ(m_grid.messages.size(), 2u);
    EXPECT_EQ(m_grid.messages[0].first, WM_SETFOCUS);
    EXPECT_EQ(m_grid.messages[1].first, WM_KILLFOCUS);
}

TEST_F(GridTest, ATemplateHoldsAGridByItsClassName)
{
    constexpr UINT IDC_FORM_GRID = 8553;
    ResourceModule m;
    m.name = "gridtest";
    DialogTemplate form;
    form.cx = 200;
    form.cy = 150;
    form.controls = {rc::Control("", IDC_FORM_GRID, "MSFlexGrid", WS_TABSTOP, 10, 10, 180, 120)};
    constexpr UINT IDD_FORM = 300;
    m.dialogs[IDD_FORM] = form;
    HINSTANCE module = RegisterResources(m);
    // The resource handle is global to the program, so the old one is kept and put back at the end
    // for the tests that follow.
    HINSTANCE previous = AfxGetResourceHandle();
    AfxSetResourceHandle(module);
    CDialog dialog(IDD_FORM);
    ASSERT_TRUE(dialog.Create(IDD_FORM, nullptr));
    auto* made = dynamic_cast<CMSFlexGrid*>(dialog.GetDlgItem(IDC_FORM_GRID));
    ASSERT_NE(made, nullptr);
    // A grid that the template made starts with two rows.
    EXPECT_EQ(made->GetRows(), 2);
    // A class derived from the grid takes the template's control over.
    RecordingGrid grid;
    // From here the dialog's control belongs to this object: GetDlgItem returns it in place of the
    // grid made from the template.
    ASSERT_TRUE(grid.SubclassDlgItem(IDC_FORM_GRID, &dialog));
    EXPECT_TRUE(grid.SetRows(4));
    EXPECT_EQ(grid.GetRows(), 4);
    EXPECT_EQ(dynamic_cast<CMSFlexGrid*>(dialog.GetDlgItem(IDC_FORM_GRID)), &grid);
    // The grid was declared after the dialog and would be destroyed first, so the window is ended
    // while both objects still live.
    dialog.DestroyWindow();
    AfxSetResourceHandle(previous);
}

TEST(WaitCursor, NestedOnesKeepItUpUntilTheOutermostEnds)
{
    EnsureApplication();
    // The depth is shared by the whole program, so the checks count from its value on entry.
    const int before = WaitCursorDepth();
    {
        CWaitCursor outer;
        EXPECT_EQ(WaitCursorDepth(), before + 1);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            CWaitCursor inner;
            EXPECT_EQ(WaitCursorDepth(), before + 2);
        }
        // The inner object has ended, but the outer one must still hold the wait cursor.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Restore must not change the count: the depth still returns to its start when outer ends.
        outer.Restore();
    }
    EXPECT_EQ(WaitCursorDepth(), before);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

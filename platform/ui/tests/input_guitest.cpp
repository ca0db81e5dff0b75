// Sorted list views and their rows, drags of rows with drag images and mouse
// capture, typed characters through WM_CHAR, dialog backgrounds drawn with a
// wide pen, the context help style, accelerator tables and the dialog init
// hook.
#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiService.h"

#include "support/ModuleTest.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hd::ui;

namespace {

// Drives dialogs built from in-memory templates and checks what their controls and handlers report
// back. Module registers the templates and the accelerator table, and ListsDialog maps messages
// and notifications to lambdas that append to its vectors or raise its counters. The tests create
// that dialog, send Qt events or window messages to it or its controls, and compare the records
// with what they expect. The last test instead runs modal dialogs, nested one in the other and
// steered by init hooks.
constexpr UINT IDD_LISTS = 400;
constexpr UINT IDD_INNER = 401;
constexpr UINT IDC_LIST = 1101;
constexpr UINT IDC_EDIT = 1102;
constexpr UINT IDC_BUTTON = 1103;
constexpr UINT IDR_KEYS = 402;
constexpr UINT ID_KEY_COMMAND = 1104;

// The static is set by a lambda that runs on the first call only, so the resources are registered
// once and later calls answer the same handle.
HINSTANCE Module()
{
    static HINSTANCE module = [] {
        ResourceModule m;
        m.name = "inputtest";
        DialogTemplate d;
        d.caption = "Lists";
        d.cx = 200;
        d.cy = 120;
        d.controls = {
            rc::Control("", IDC_LIST, "SysListView32", LVS_REPORT | LVS_SORTASCENDING | WS_BORDER | WS_TABSTOP, 7, 7,
                        120, 80),
            rc::EditText(IDC_EDIT, 130, 7, 60, 12),
            rc::PushButton("Button", IDC_BUTTON, 130, 40, 60, 14),
            rc::DefPushButton("OK", IDOK, 130, 60, 60, 14),
            rc::PushButton("Cancel", IDCANCEL, 130, 80, 60, 14),
        };
        m.dialogs[IDD_LISTS] = d;
        DialogTemplate inner;
        inner.caption = "Inner";
        inner.cx = 100;
        inner.cy = 40;
        inner.controls = {rc::DefPushButton("OK", IDOK, 7, 20, 40, 14), rc::PushButton("Cancel", IDCANCEL, 50, 20, 40, 14)};
        m.dialogs[IDD_INNER] = inner;
        // Alt+K sends ID_KEY_COMMAND. VK_F1 + 1 is the virtual key code of F2, which sends the
        // button's own id and so acts as a click on it.
        m.accelerators[IDR_KEYS] = {{'K', FVIRTKEY | FALT, ID_KEY_COMMAND}, {VK_F1 + 1, FVIRTKEY, IDC_BUTTON}};
        return RegisterResources(m);
    }();
    return module;
}

class InputTest : public uitest::ModuleTest {
protected:
    // The function itself is handed over, not its result, so nothing is registered by this line.
    InputTest() : ModuleTest(Module) {}
};

// A modeless dialog of the lists template that records what it is sent.
class ListsDialog : public CDialog {
public:
    ListsDialog() : CDialog(IDD_LISTS) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // Ties the member to the control the template made; the column below and the tests' calls
        // on the list need this first.
        list.SubclassDlgItem(IDC_LIST, this);
        list.InsertColumn(0, "Name", LVCFMT_LEFT, 80);
        MapNotify(IDC_LIST, LVN_BEGINDRAG, [this](NMHDR* h, LRESULT*) {
            dragRows.push_back(reinterpret_cast<NMLISTVIEW*>(h)->iItem);
        });
        MapMessage(WM_HELP, [this](WPARAM, LPARAM l) -> LRESULT {
            helpIds.push_back(reinterpret_cast<HELPINFO*>(l)->iCtrlId);
            return TRUE;
        });
        MapMessage(WM_MOUSEMOVE, [this](WPARAM w, LPARAM l) -> LRESULT {
            // The two macros read signed halves, so a point left of or above the dialog, possible
            // under mouse capture, comes out negative.
            moves.push_back({GET_X_LPARAM(l), GET_Y_LPARAM(l)});
            moveFlags = w;
            return 0;
        });
        MapMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM l) -> LRESULT {
            ups.push_back({GET_X_LPARAM(l), GET_Y_LPARAM(l)});
            return 0;
        });
        // Paints a bent line as the background and answers TRUE, which tells the caller that the
        // erasing is done. The picture test reads the colours of this line back.
        MapMessage(WM_ERASEBKGND, [this](WPARAM w, LPARAM) -> LRESULT {
            CDC* dc = CDC::FromHandle(reinterpret_cast<HDC>(w));
            CPen pen(PS_SOLID, 9, RGB(0, 180, 200));
            CPen* old = dc->SelectObject(&pen);
            const POINT line[] = {{10, 160}, {150, 160}, {150, 190}};
            dc->Polyline(line, 3);
            // The pen is a local object, so the old one goes back into the device context before
            // the pen is destroyed.
            dc->SelectObject(old);
            ++erases;
            return TRUE;
        });
        MapNotify(IDC_BUTTON, BN_CLICKED, [this](NMHDR*, LRESULT*) { ++buttonClicks; });
        // Code 0 marks a plain command. BN_CLICKED is 0 as well, which is why a command carrying
        // the button's id counts in buttonClicks.
        MapNotify(ID_KEY_COMMAND, 0, [this](NMHDR*, LRESULT*) { ++keyCommands; });
        return TRUE;
    }
    CListCtrl list;
    std::vector<int> dragRows;
    std::vector<int> helpIds;
    std::vector<POINT> moves;
    std::vector<POINT> ups;
    WPARAM moveFlags = 0;
    int erases = 0;
    int buttonClicks = 0;
    int keyCommands = 0;
};

// Negative, zero or positive orders the rows by item data. The tests use 1 to 6, so the
// subtraction cannot overflow.
int CompareData(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(a) - static_cast<int>(b); }

TEST_F(InputTest, SortedListInsertAnswersTheRowsPlace)
{
    ListsDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_LISTS));
    CListCtrl& list = dlg.list;
    struct Case {
        const char* text;
        // The order ignores case: DevGrpA goes before DISK000 because e precedes i. disk050 then
        // lands at 2, behind DevGrpA and DISK000. The second DISK100 goes behind its equal at 3
        // and gets 4, and A moves everything down by one.
        int expected;
    } cases[] = {{"DISK100", 0}, {"DISK000", 0}, {"DevGrpA", 0}, {"disk050", 2}, {"DISK100", 4}, {"A", 0}};
    int data = 1;
    for (const Case& c : cases) {
        // The item count is passed as the index, but the sort style decides the place, so the
        // checks below use the returned row. Image and item data get the same running number,
        // which shows that both travel with their text.
        const int row = list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, list.GetItemCount(), c.text, 0, 0, data, data);
        EXPECT_EQ(row, c.expected) << c.text;
        EXPECT_EQ(std::string(list.GetItemText(row, 0)), c.text);
        EXPECT_EQ(static_cast<int>(list.GetItemData(row)), data);
        EXPECT_EQ(list.GetItemImage(row), data);
        ++data;
    }
    // Two rows of one name stay apart: each is addressed by its own index.
    EXPECT_EQ(std::string(list.GetItemText(4, 0)), "DISK100");
    EXPECT_EQ(std::string(list.GetItemText(5, 0)), "DISK100");
    EXPECT_NE(list.GetItemData(4), list.GetItemData(5));

    // Eight bytes hold the seven characters of disk050 and the closing null.
    char text[8] = {};
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE | LVIF_STATE;
    // After the six inserts the rows are A, DevGrpA, DISK000, disk050, DISK100, DISK100. Row 3 is
    // therefore the fourth one inserted, with data and image 4.
    item.iItem = 3;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    item.stateMask = LVIS_SELECTED;
    list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_TRUE(list.GetItem(&item));
    EXPECT_STREQ(text, "disk050");
    EXPECT_EQ(item.lParam, 4);
    EXPECT_EQ(item.iImage, 4);
    EXPECT_EQ(item.state, LVIS_SELECTED);
    // Only six rows exist, so the call must fail.
    item.iItem = 99;
    EXPECT_FALSE(list.GetItem(&item));

    // Sorting by item data keeps each row's selection.
    ASSERT_TRUE(list.SortItems(CompareData, 0));
    std::vector<int> order;
    for (int i = 0; i < list.GetItemCount(); ++i)
        order.push_back(static_cast<int>(list.GetItemData(i)));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // The selected row carries data 4, and in the order 1 to 6 that is row 3.
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 3);
    EXPECT_EQ(list.GetSelectedCount(), 1u);
    dlg.DestroyWindow();
}

TEST_F(InputTest, PullingARowStartsADragOnce)
{
    ListsDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_LISTS));
    dlg.list.InsertItem(0, "first");
    dlg.list.InsertItem(1, "second");
    ProcessEvents(10);
    auto* view = qobject_cast<QTreeWidget*>(dlg.list.Widget());
    ASSERT_NE(view, nullptr);
    const QRect r = view->visualItemRect(view->topLevelItem(1));
    QWidget* port = view->viewport();
    const QPoint start = r.center();
    const QPoint far = start + QPoint(30, 0);
    // The events go to the viewport, since that is the widget of a Qt item view that receives the
    // mouse and whose coordinates visualItemRect uses.
    QMouseEvent press(QEvent::MouseButtonPress, start, port->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(port, &press);
    // Two moves follow one press, yet row 1 is expected once: a pull that has already been
    // reported must not be reported again.
    for (int i = 0; i < 2; ++i) {
        QMouseEvent move(QEvent::MouseMove, far, port->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, far, port->mapToGlobal(far), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(port, &release);
    EXPECT_EQ(dlg.dragRows, (std::vector<int>{1}));
    dlg.DestroyWindow();
}

TEST_F(InputTest, DragImageAndCaptureFollowTheMouse)
{
    ListsDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_LISTS));
    dlg.list.InsertItem(0, "DISK000");
    POINT origin{};
    CImageList* image = dlg.list.CreateDragImage(0, &origin);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImageCount(), 1);
    ASSERT_TRUE(image->BeginDrag(0, CPoint(8, 8)));
    // Without a window the drag positions are screen coordinates, which is why the later DragMove
    // is given the global point.
    ASSERT_TRUE(CImageList::DragEnter(nullptr, CPoint(100, 120)));
    DragImageState s = CurrentDragImage();
    EXPECT_TRUE(s.dragging);
    EXPECT_TRUE(s.entered);
    EXPECT_EQ(s.position.x, 100);
    EXPECT_EQ(s.hotSpot.y, 8);
    EXPECT_GT(s.size.cx, 0);

    // ShowCursor answers a display count that starts at 0: hiding gives -1, and the matching call
    // below brings it back to 0.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    dlg.SetCapture();
    EXPECT_EQ(CWnd::GetCapture(), &dlg);
    // Moves and the release over another widget go to the capturing window.
    QWidget* button = dlg.GetDlgItem(IDC_BUTTON)->Widget();
    const QPoint over(3, 4);
    const QPoint global = button->mapToGlobal(over);
    // The event carries a point in the button's coordinates, but the capturing dialog must get it
    // in its own, so the expected point is mapped through the screen.
    const QPoint inDialog = dlg.Widget()->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, over, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &move);
    ASSERT_EQ(dlg.moves.size(), 1u);
    EXPECT_EQ(dlg.moves[0].x, inDialog.x());
    EXPECT_EQ(dlg.moves[0].y, inDialog.y());
    EXPECT_EQ(dlg.moveFlags, MK_LBUTTON);
    CImageList::DragMove(CPoint(global.x(), global.y()));
    EXPECT_EQ(CurrentDragImage().position.x, global.x());
    QMouseEvent up(QEvent::MouseButtonRelease, over, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &up);
    ASSERT_EQ(dlg.ups.size(), 1u);
    // The release went to the dialog, so the button must not take it for a click.
    EXPECT_EQ(dlg.buttonClicks, 0);

    EXPECT_EQ(ShowCursor(TRUE), 0);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    CImageList::DragLeave(nullptr);
    CImageList::EndDrag();
    EXPECT_FALSE(CurrentDragImage().dragging);
    EXPECT_FALSE(CImageList::DragMove(CPoint(1, 1)));
    // Without the capture the dialog hears nothing of plain moves over its button.
    QMouseEvent idle(QEvent::MouseMove, over, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &idle);
    EXPECT_EQ(dlg.moves.size(), 1u);
    // The caller owns the list that CreateDragImage returned; it is deleted only after EndDrag.
    delete image;
    dlg.DestroyWindow();
}

// An edit that takes digits only and beeps at the rest.
class DigitEdit : public CEdit {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Codes below 32 are control characters and pass, so Backspace (8) still works. A refused
        // character returns here and never reaches the edit's own handling.
        if (message == WM_CHAR && wParam >= 32 && !(wParam >= '0' && wParam <= '9')) {
            ++refused;
            return 0;
        }
        return CEdit::WindowProc(message, wParam, lParam);
    }
    int refused = 0;
};

TEST_F(InputTest, TypedCharactersPassTheEditsFilter)
{
    // Declared before the dialog, so it is destroyed after it and outlives the window it
    // subclasses.
    DigitEdit edit;
    ListsDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_LISTS));
    ASSERT_TRUE(edit.SubclassDlgItem(IDC_EDIT, &dlg));
    QWidget* widget = edit.Widget();
    for (const char* key : {"1", "x", "2", ".", "\b", "7"}) {
        const int qtKey = key[0] == '\b' ? Qt::Key_Backspace : Qt::Key_unknown;
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, QString::fromLatin1(key));
        QApplication::sendEvent(widget, &press);
    }
    CString text;
    edit.GetWindowText(text);
    // 1 and 2 go in, x and the point are refused, Backspace takes the 2 away and 7 follows, which
    // leaves 17.
    EXPECT_EQ(std::string(text), "17");
    EXPECT_EQ(edit.refused, 2);
    // A sent WM_CHAR goes through the same filter.
    edit.SendMessage(WM_CHAR, 'a', 0);
    edit.SendMessage(WM_CHAR, '3', 0);
    edit.GetWindowText(text);
    EXPECT_EQ(std::string(text), "173");
    dlg.DestroyWindow();
}

TEST_F(InputTest, DialogBackgroundIsDrawnUnderTheControls)
{
    ListsDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_LISTS));
    // Grabbing renders the dialog into a picture, which makes it erase its background first.
    const QImage picture = dlg.Widget()->grab().toImage();
    EXPECT_GT(dlg.erases, 0);
    // The nine-pixel line reaches four pixels either side of its path.
    EXPECT_EQ(picture.pixelColor(50, 160), QColor(0, 180, 200));
    // The first stretch runs along y 160 and covers 156 to 164, so 164 is painted and 166 is not.
    // The point (150, 175) lies on the second stretch, which runs down from the corner.
    EXPECT_EQ(picture.pixelColor(50, 164), QColor(0, 180, 200));
    EXPECT_NE(picture.pixelColor(50, 166), QColor(0, 180, 200));
    EXPECT_EQ(picture.pixelColor(150, 175), QColor(0, 180, 200));
    dlg.DestroyWindow();
}

TEST_F(InputTest, HelpRequestsAndContextHelpStyle)
{
    ListsDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_LISTS));
    EXPECT_EQ(dlg.GetExStyle() & WS_EX_CONTEXTHELP, 0u);
    EXPECT_TRUE(dlg.ModifyStyleEx(0, WS_EX_CONTEXTHELP));
    EXPECT_NE(dlg.GetExStyle() & WS_EX_CONTEXTHELP, 0u);
    // The style bit must also reach the Qt window, as the flag for the help button in its title
    // bar.
    EXPECT_TRUE(dlg.Widget()->windowFlags() & Qt::WindowContextHelpButtonHint);

    // A help request of a control that the control leaves reaches the dialog.
    HELPINFO info;
    // The dialog's handler reads only this field. The structure may live on the stack because
    // SendMessage returns after the message has been handled.
    info.iCtrlId = IDC_EDIT;
    dlg.GetDlgItem(IDC_EDIT)->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(dlg.helpIds, (std::vector<int>{static_cast<int>(IDC_EDIT)}));
    dlg.DestroyWindow();
}

TEST_F(InputTest, AcceleratorsBecomeCommands)
{
    ListsDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_LISTS));
    HACCEL keys = LoadAcceleratorsA(Module(), IDR_KEYS);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(LoadAcceleratorsA(Module(), 9999), nullptr);
    struct Case {
        UINT message;
        WPARAM key;
        int translated;
    } cases[] = {{WM_SYSKEYDOWN, 'K', 1}, {WM_KEYDOWN, 'K', 0}, {WM_KEYDOWN, VK_F1 + 1, 1},
                 {WM_SYSKEYDOWN, VK_F1 + 1, 0}, {WM_KEYUP, 'K', 0}};
    for (const Case& c : cases) {
        MSG msg;
        msg.hwnd = dlg.m_hWnd;
        msg.message = c.message;
        msg.wParam = c.key;
        EXPECT_EQ(TranslateAcceleratorA(dlg.m_hWnd, keys, &msg), c.translated) << c.message << " " << c.key;
    }
    // Two of the five messages were translated, one for each table entry, so each counter stands
    // at 1.
    EXPECT_EQ(dlg.keyCommands, 1);
    EXPECT_EQ(dlg.buttonClicks, 1);
    MSG msg;
    msg.message = WM_KEYDOWN;
    EXPECT_EQ(TranslateAcceleratorA(dlg.m_hWnd, nullptr, &msg), 0);
    dlg.DestroyWindow();
}

// A modal dialog that opens a nested one from its button.
class OuterDialog : public CDialog {
public:
    OuterDialog() : CDialog(IDD_LISTS) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        MapNotify(IDC_BUTTON, BN_CLICKED, [this](NMHDR*, LRESULT*) {
            CDialog inner(IDD_INNER, this);
            // DoModal runs its own loop inside the click handler, so the result is stored before
            // the message that caused the click returns.
            innerResult = static_cast<int>(inner.DoModal());
        });
        return TRUE;
    }
    int innerResult = 0;
};

TEST_F(InputTest, InitHookDrivesNestedModalDialogsOnce)
{
    ScopedRecordingUi ui;
    OuterDialog outer;
    std::vector<std::string> steps;
    // The hooks write to the local steps by reference, so both have to run before this test ends.
    OnDialogInitialised(IDD_LISTS, [&](CDialog& d) {
        steps.push_back("outer");
        // This send returns only after the inner dialog has been opened, cancelled by its own hook
        // and closed. The IDOK after it then ends the outer dialog.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_BUTTON, BN_CLICKED), 0);
        d.SendMessage(WM_COMMAND, IDOK, 0);
    });
    OnDialogInitialised(IDD_INNER, [&](CDialog& d) {
        steps.push_back("inner");
        d.SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(outer.innerResult, IDCANCEL);
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner"}));
    // Each action ran once: the next modeless dialog of the template runs none.
    ListsDialog again;
    ASSERT_TRUE(again.Create(IDD_LISTS));
    EXPECT_EQ(steps.size(), 2u);
    again.DestroyWindow();
}

} // namespace

// The windowing layer as a person meets it: dialog units measured from the
// dialog font, combo boxes one line high with their list below, clicks in a
// list's client area (its viewport) reaching the list's window, dialogs
// centred over their owner and kept on the screen, status bar panes that do
// not cover each other. Input goes through Qt's own delivery.
#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiService.h"

#include "support/ModuleTest.h"

#include "QtInput.h"
#include "TextFit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace hd::ui;
namespace input = hdtest::input;

namespace {

constexpr UINT IDD_PERSON = 500;
constexpr UINT IDD_WIDE = 501;
constexpr int IDC_COMBO = 1201;
constexpr int IDC_BOXES = 1202;
constexpr int IDC_LABEL = 1203;
constexpr int IDC_BELOW = 1204;
constexpr UINT IDR_PERSON_FRAME = 502;
constexpr UINT ID_COUNT = 1205;
constexpr UINT IDS_CAPS = 503;
constexpr UINT IDD_SHORT_COMBO = 504;

HINSTANCE Module()
{
    static HINSTANCE module = [] {
        ResourceModule m;
        m.name = "persontest";
        DialogTemplate d;
        d.caption = "Person";
        d.cx = 200;
        d.cy = 140;
        d.controls = {
            rc::LText("&Port:", IDC_LABEL, 7, 9, 30, 8),
            rc::Control("", IDC_COMBO, "COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 40, 7, 80, 60),
            rc::LText("Below the box", IDC_BELOW, 40, 24, 80, 8),
            rc::Control("", IDC_BOXES, "LISTBOX", LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 7, 40, 120, 60),
            rc::DefPushButton("OK", IDOK, 143, 7, 50, 14),
            rc::PushButton("Cancel", IDCANCEL, 143, 24, 50, 14),
        };
        m.dialogs[IDD_PERSON] = d;
        DialogTemplate wide;
        wide.caption = "Wide";
        wide.cx = 4000; // wider than any screen
        wide.cy = 40;
        wide.controls = {rc::DefPushButton("OK", IDOK, 7, 20, 40, 14)};
        m.dialogs[IDD_WIDE] = wide;
        // A drop-down list whose template leaves room for its closed box only.
        DialogTemplate shortCombo;
        shortCombo.caption = "Level";
        shortCombo.cx = 160;
        shortCombo.cy = 60;
        shortCombo.controls = {
            rc::Control("", IDC_COMBO, "COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 7, 7, 120, 13),
            rc::DefPushButton("OK", IDOK, 7, 40, 50, 14),
        };
        m.dialogs[IDD_SHORT_COMBO] = shortCombo;
        m.strings[IDS_CAPS] = "CAP";
        m.strings[IDR_PERSON_FRAME] = "Person Frame";
        m.menus[IDR_PERSON_FRAME] = {rc::Popup("&Tools", {rc::Item("&Count\tCtrl+K", ID_COUNT)})};
        m.accelerators[IDR_PERSON_FRAME] = {{'K', FVIRTKEY | FCONTROL, ID_COUNT}};
        return RegisterResources(m);
    }();
    return module;
}

class PersonTest : public uitest::ModuleTest {
protected:
    PersonTest() : ModuleTest(Module) {}
};

// A list box whose handler takes presses on the left quarter of an item for
// itself (as a check list does) and records every press it is given.
class PressList : public CListBox {
public:
    std::vector<CPoint> presses;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_LBUTTONDOWN) {
            const CPoint p(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            presses.push_back(p);
            CRect client;
            GetClientRect(&client);
            if (p.x < client.Width() / 4)
                return 0;
        }
        return CListBox::WindowProc(message, wParam, lParam);
    }
};

class PersonDialog : public CDialog {
public:
    PersonDialog() : CDialog(IDD_PERSON) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        list.SubclassDlgItem(IDC_BOXES, this);
        for (const char* text : {"first", "second", "third"})
            list.AddString(text);
        auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_COMBO));
        for (const char* text : {"COM1", "COM2", "COM3", "COM4"})
            combo->AddString(text);
        combo->SetCurSel(0);
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (LOWORD(wParam) == IDC_COMBO && HIWORD(wParam) == CBN_SELCHANGE)
            ++selChanges;
        return CDialog::OnCommand(wParam, lParam);
    }
    PressList list;
    int selChanges = 0;
};

TEST_F(PersonTest, DialogUnitsComeFromTheDialogFontsMeasuredBaseUnits)
{
    const QFontMetrics fm(QApplication::font());
    const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    int width = 0, height = 0;
    GetDialogBaseUnits(width, height);
    EXPECT_EQ(width, (letters / 26 + 1) / 2);
    EXPECT_EQ(height, fm.height());
    EXPECT_EQ(DialogUnitsToPixelsX(4), width);
    EXPECT_EQ(DialogUnitsToPixelsY(8), height);
    EXPECT_EQ(DialogUnitsToPixelsX(400), 100 * width);
    EXPECT_EQ(DialogUnitsToPixelsY(0), 0);

    PersonDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_PERSON));
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.Width(), DialogUnitsToPixelsX(200));
    EXPECT_EQ(client.Height(), DialogUnitsToPixelsY(140));
    // A one-line static of 8 units is exactly one line of the font high.
    CRect label;
    dlg.GetDlgItem(IDC_LABEL)->GetClientRect(&label);
    EXPECT_EQ(label.Height(), height);
    EXPECT_EQ(hdtest::TextsThatDoNotFit(dlg), std::vector<std::string>{});
    dlg.DestroyWindow();
}

// Texts put into a window at run time are measured where they show: a list's
// item too long for its row is reported, one scrolled out of sight is not,
// and a dialog's title too long for the title bar of its frame is reported.
TEST_F(PersonTest, TextFitMeasuresListItemsInSightAndTheDialogsTitle)
{
    PersonDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_PERSON));
    auto* list = dynamic_cast<CListBox*>(dlg.GetDlgItem(IDC_BOXES));
    ASSERT_NE(list, nullptr);
    const std::string tooLong(60, 'W');
    list->AddString("short");
    list->AddString(tooLong.c_str());
    for (int i = 0; i < 40; ++i)
        list->AddString("filler");
    list->AddString(("far below " + tooLong).c_str()); // out of sight until scrolled to
    const std::string title = "A title " + std::string(120, 'M');
    dlg.SetWindowText(title.c_str());
    dlg.ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitFor(
        [&] {
            CRect window, client;
            dlg.GetWindowRect(&window);
            dlg.GetClientRect(&client);
            return window.Height() > client.Height();
        },
        20000));
    input::Settle();
    const std::vector<std::string> lines = hdtest::TextsThatDoNotFit(dlg);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("title \"" + title + "\" needs ", 0), 0u) << lines[0];
    const int row = list->FindStringExact(-1, tooLong.c_str());
    EXPECT_EQ(lines[1].rfind("control " + std::to_string(IDC_BOXES) + " item " + std::to_string(row) + ",0 \"" +
                                 tooLong + "\" needs ",
                             0),
              0u)
        << lines[1];
    dlg.DestroyWindow();
}

TEST_F(PersonTest, ClosedComboIsOneLineShowsItsValueAndDropsItsListBelow)
{
    PersonDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_PERSON));
    CWnd* comboWnd = dlg.GetDlgItem(IDC_COMBO);
    auto* combo = qobject_cast<QComboBox*>(comboWnd->Widget());
    ASSERT_NE(combo, nullptr);
    // One line high, not the template's 60 units of dropped list, and clear
    // of the static below it.
    EXPECT_EQ(combo->height(), combo->sizeHint().height());
    EXPECT_LT(combo->height(), DialogUnitsToPixelsY(20));
    EXPECT_LE(combo->geometry().bottom(), dlg.GetDlgItem(IDC_BELOW)->Widget()->geometry().top());
    EXPECT_EQ(combo->currentText(), "COM1");

    // The choice of a person: a click on the box, a click on an item of the
    // list, which drops below the box.
    ASSERT_TRUE(input::ChooseComboItem(comboWnd->m_hWnd, "COM3"));
    EXPECT_EQ(static_cast<CComboBox*>(comboWnd)->GetCurSel(), 2);
    EXPECT_EQ(dlg.selChanges, 1);
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(combo->currentText(), "COM3");

    input::Click(comboWnd->m_hWnd, input::Middle(comboWnd->m_hWnd));
    ASSERT_TRUE(combo->view()->isVisible());
    const QPoint boxBottom = combo->mapToGlobal(QPoint(0, combo->height()));
    EXPECT_GE(combo->view()->mapToGlobal(QPoint(0, 0)).y(), boxBottom.y() - 1);
    combo->hidePopup();
    dlg.DestroyWindow();
}

// The list a combo box drops shows as many rows as the platform's combo boxes
// do (all of them when there are fewer), whatever height its template gave
// the control; a person reaches a row further down with the wheel.
TEST_F(PersonTest, ADroppedListShowsThePlatformsRowsWhateverItsTemplatesHeight)
{
    const int platformRows = QComboBox().maxVisibleItems();
    struct Case {
        int items;
        const char* chosen;
    } cases[] = {{3, "Level 2"}, {platformRows + 4, "Level 13"}};
    for (const Case& c : cases) {
        CDialog dlg(IDD_SHORT_COMBO);
        ASSERT_TRUE(dlg.Create(IDD_SHORT_COMBO));
        auto* comboWnd = static_cast<CComboBox*>(dlg.GetDlgItem(IDC_COMBO));
        for (int i = 0; i < c.items; ++i)
            comboWnd->AddString(("Level " + std::to_string(i)).c_str());
        comboWnd->SetCurSel(0);
        auto* combo = qobject_cast<QComboBox*>(comboWnd->Widget());
        ASSERT_NE(combo, nullptr);

        input::Click(comboWnd->m_hWnd, input::Middle(comboWnd->m_hWnd));
        ASSERT_TRUE(combo->view()->isVisible()) << c.items;
        QAbstractItemView* view = combo->view();
        int shown = 0;
        for (int row = 0; row < c.items; ++row) {
            const QRect r = view->visualRect(view->model()->index(row, 0));
            if (r.isValid() && view->viewport()->rect().contains(r))
                ++shown;
        }
        EXPECT_GE(shown, std::min(platformRows, c.items)) << c.items << " items";
        combo->hidePopup();
        input::Settle();

        EXPECT_TRUE(input::ChooseComboItem(comboWnd->m_hWnd, c.chosen)) << c.chosen;
        EXPECT_EQ(combo->currentText().toStdString(), c.chosen);
        dlg.DestroyWindow();
    }
}

// A click outside an open drop-down closes it, as a person's does, and a
// click on a window behind a modal dialog does not reach it.
TEST_F(PersonTest, ClicksOutsideAPopupOrBehindAModalDialogGoWhereAPersonsWould)
{
    PersonDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_PERSON));
    CWnd* comboWnd = dlg.GetDlgItem(IDC_COMBO);
    auto* combo = qobject_cast<QComboBox*>(comboWnd->Widget());
    ASSERT_NE(combo, nullptr);
    input::Click(comboWnd->m_hWnd, input::Middle(comboWnd->m_hWnd));
    ASSERT_TRUE(combo->view()->isVisible());
    RECT third;
    ASSERT_NE(dlg.list.GetItemRect(2, &third), LB_ERR);
    input::Click(dlg.list.m_hWnd, CPoint(third.right - 5, (third.top + third.bottom) / 2));
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(combo->currentText(), "COM1");
    EXPECT_EQ(dlg.selChanges, 0);

    // A modal dialog over the first: the list behind it takes no click.
    const std::size_t before = dlg.list.presses.size();
    CDialog modal(IDD_PERSON, &dlg);
    bool clicked = false;
    hd::ui::OnDialogInitialised(IDD_PERSON, [&](CDialog& d) {
        QTimer::singleShot(0, [&, self = &d] {
            input::Click(dlg.list.m_hWnd, CPoint(third.right - 5, (third.top + third.bottom) / 2));
            clicked = true;
            self->EndDialog(IDCANCEL);
        });
    });
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(dlg.list.presses.size(), before);
    dlg.DestroyWindow();
}

TEST_F(PersonTest, ClicksInAListsClientAreaReachItsWindowAtClientPoints)
{
    PersonDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_PERSON));
    RECT second;
    ASSERT_NE(dlg.list.GetItemRect(1, &second), LB_ERR);
    const CRect r(second);
    // On the text: the handler leaves the press to the list, which selects.
    input::Click(dlg.list.m_hWnd, CPoint(r.right - 5, r.CenterPoint().y));
    ASSERT_EQ(dlg.list.presses.size(), 1u);
    EXPECT_EQ(dlg.list.presses[0].x, r.right - 5);
    EXPECT_EQ(dlg.list.presses[0].y, r.CenterPoint().y);
    EXPECT_EQ(dlg.list.GetCurSel(), 1);
    // On the part the handler takes: the list's own selection stays.
    RECT third;
    ASSERT_NE(dlg.list.GetItemRect(2, &third), LB_ERR);
    input::Click(dlg.list.m_hWnd, CPoint(third.left + 2, (third.top + third.bottom) / 2));
    ASSERT_EQ(dlg.list.presses.size(), 2u);
    EXPECT_EQ(dlg.list.GetCurSel(), 1);
    // Keys go to the list with the focus.
    input::Focus(dlg.list.m_hWnd);
    input::Key(dlg.list.m_hWnd, Qt::Key_Down);
    EXPECT_EQ(dlg.list.GetCurSel(), 2);
    dlg.DestroyWindow();
}

TEST_F(PersonTest, DialogsAreCentredOverTheirOwnerAndKeptOnTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect desk = screen->availableGeometry();

    // The owner: a top-level window with a child (a view) that is given as the
    // dialog's parent.
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, "STATIC", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, desk.left() + 40,
                               desk.top() + 30, 400, 300, nullptr, 0));
    CWnd view;
    ASSERT_TRUE(view.CreateEx(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 100, owner.m_hWnd, 1));
    ProcessEvents();

    struct Case {
        const char* name;
        CWnd* parent;
        QRect over;
    };
    const QRect ownerRect = owner.Widget()->frameGeometry();
    for (const Case& test : {Case{"over the owner given as a view", &view, ownerRect},
                             Case{"over the owner", &owner, ownerRect}}) {
        SCOPED_TRACE(test.name);
        PersonDialog dlg;
        ASSERT_TRUE(dlg.Create(IDD_PERSON, test.parent));
        const QRect at = dlg.Widget()->frameGeometry();
        EXPECT_LE(std::abs(at.center().x() - test.over.center().x()), 1);
        EXPECT_LE(std::abs(at.center().y() - test.over.center().y()), 1);
        dlg.DestroyWindow();
    }
    owner.DestroyWindow();
    ProcessEvents();

    // Without an owner: over the screen; too wide for it: at its left edge.
    PersonDialog alone;
    ASSERT_TRUE(alone.Create(IDD_PERSON, nullptr));
    EXPECT_LE(std::abs(alone.Widget()->frameGeometry().center().x() - desk.center().x()), 1);
    alone.DestroyWindow();
    CDialog wide(IDD_WIDE);
    ASSERT_TRUE(wide.Create(IDD_WIDE, nullptr));
    EXPECT_EQ(wide.Widget()->frameGeometry().left(), desk.left());
    EXPECT_GE(wide.Widget()->frameGeometry().top(), desk.top());
    wide.DestroyWindow();
}

class PersonFrame : public CFrameWnd {
public:
    PersonFrame()
    {
        MapCommand(ID_COUNT, [this] { ++counted; });
    }
    int OnCreate(LPCREATESTRUCT cs) override
    {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        static const UINT indicators[] = {ID_SEPARATOR, IDS_CAPS, IDS_CAPS};
        return bar.Create(this) && bar.SetIndicators(indicators, 3) ? 0 : -1;
    }
    CStatusBar bar;
    int counted = 0;
};

class FrameTest : public PersonTest {
protected:
    void SetUp() override
    {
        PersonTest::SetUp();
        frame = new PersonFrame;
        ASSERT_TRUE(frame->LoadFrame(IDR_PERSON_FRAME, WS_OVERLAPPEDWINDOW));
        frame->MoveWindow(0, 0, 500, 200);
        frame->ShowWindow(SW_SHOW);
        input::Focus(frame->m_hWnd);
    }
    void TearDown() override
    {
        frame->DestroyWindow();
        PersonTest::TearDown();
    }
    PersonFrame* frame = nullptr;
};

TEST_F(FrameTest, MenuCommandsAndAcceleratorsComeFromRealInput)
{
    ASSERT_TRUE(input::ChooseMenuItem(frame->m_hWnd, {"Tools", "Count"}));
    EXPECT_EQ(frame->counted, 1);
    input::Key(frame->m_hWnd, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(frame->counted, 2);
    input::Key(frame->m_hWnd, Qt::Key_K); // without Ctrl: no command
    EXPECT_EQ(frame->counted, 2);
}

TEST_F(FrameTest, StatusBarIndicatorsStandRightOfTheMessagePane)
{
    frame->bar.SetPaneText(0, "Storage Page for host:4997,ZQ410 controller 0");
    EXPECT_NE(frame->bar.GetPaneStyle(0) & SBPS_STRETCH, 0u);
    CRect message, caps;
    frame->bar.GetItemRect(0, &message);
    frame->bar.GetItemRect(1, &caps);
    EXPECT_GT(message.Width(), 250);
    EXPECT_GE(caps.left, message.right);
    EXPECT_EQ(hdtest::StatusPanesThatDoNotFit(frame->bar), std::vector<std::string>{});
}

} // namespace

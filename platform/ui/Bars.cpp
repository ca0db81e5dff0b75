// Control bars of a frame: the status bar with its panes and the toolbar.
#include "platform/ui/UiInternal.h"

#include <QAction>
#include <QFontMetrics>
#include <QMainWindow>
#include <QStatusBar>
#include <QToolBar>

using namespace hd::ui::detail;

namespace {

// Free pixels left of the first pane. GetItemRect starts its x here and counts the value once in
// the fixed width.
constexpr int kPaneBorder = 2;

// Added after each pane, the last one included, in both loops of GetItemRect; the two must agree
// or the stretched panes get the wrong width.
constexpr int kPaneGap = 2;

// Passes what an update handler decides on to one pane. The casts rely on
// CStatusBar::OnUpdateCmdUI having put the bar in m_pOther and the pane's place in m_nIndex before
// DoUpdate runs.
class StatusCmdUI : public CCmdUI {
public:
    void Enable(BOOL on) override
    {
        CCmdUI::Enable(on);
        auto* bar = static_cast<CStatusBar*>(m_pOther);
        const UINT style = bar->GetPaneStyle(static_cast<int>(m_nIndex));
        // Only the disabled bit changes. OnPaint leaves out the text of a pane that has it, so a
        // switched-off indicator is an empty box that keeps its place.
        const UINT wanted = on ? (style & ~SBPS_DISABLED) : (style | SBPS_DISABLED);
        // SetPaneStyle always ends in a repaint for a valid index, so an unchanged style is not
        // written again on each update pass.
        if (wanted != style)
            bar->SetPaneStyle(static_cast<int>(m_nIndex), wanted);
    }
    void SetText(LPCSTR text) override
    {
        CCmdUI::SetText(text);
        static_cast<CStatusBar*>(m_pOther)->SetPaneText(static_cast<int>(m_nIndex), text);
    }
    // OnPaint draws no check mark, so the value is only recorded.
    void SetCheck(int check) override { m_nCheck = check; }
};

// Passes what an update handler decides on to one toolbar button. The action must be set before
// DoUpdate, because Enable and SetCheck use it without a test.
class ToolCmdUI : public CCmdUI {
public:
    QAction* action = nullptr;
    void Enable(BOOL on) override
    {
        CCmdUI::Enable(on);
        action->setEnabled(on != FALSE);
    }
    void SetCheck(int check) override
    {
        m_nCheck = check;
        // A QAction shows a checked state only when it is checkable. The first SetCheck, even with
        // 0, makes the button checkable, and it stays so.
        action->setCheckable(true);
        action->setChecked(check != 0);
    }
    // The text stays in the CCmdUI; the icon and tips of the button are left as LoadToolBar set
    // them.
    void SetText(LPCSTR text) override { CCmdUI::SetText(text); }
};

} // namespace

LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // wParam travels on as disableIfNoHandler. The message ends here with 0 even when the bar has
    // no parent frame.
    if (message == WM_IDLEUPDATECMDUI) {
        if (CFrameWnd* frame = GetParentFrame())
            OnUpdateCmdUI(frame, static_cast<BOOL>(wParam));
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id)
{
    if (!CreateEx(0, "msctls_statusbar32", "", style | WS_CHILD, 0, 0, 0, 0, parent ? parent->m_hWnd : nullptr, id))
        return FALSE;
    // With a parent that is not a frame the bar is still created, but it joins no bar list and no
    // main window places it, so it keeps the empty size given above.
    if (auto* frame = dynamic_cast<CFrameWnd*>(parent)) {
        Bridge::Bars(frame).push_back(this);
        if (auto* main = qobject_cast<QMainWindow*>(frame->Widget()))
            main->setStatusBar(qobject_cast<QStatusBar*>(Widget()));
    }
    return TRUE;
}

QWidget* CStatusBar::CreateWidget(const CREATESTRUCT&, QWidget* parent)
{
    auto* bar = new QStatusBar(parent);
    bar->setSizeGripEnabled(false);
    // With a client height of 18, GetItemRect places the panes from y = 2 to y = 17.
    bar->setFixedHeight(18);
    return bar;
}

// Replaces all panes at once. Bad arguments leave the old ones in place, while a count of 0 with a
// valid pointer empties the bar.
BOOL CStatusBar::SetIndicators(const UINT* ids, int count)
{
    if (!ids || count < 0)
        return FALSE;
    m_panes.clear();
    // Without a widget there is no font to ask, so the general UI font serves for measuring.
    const QFontMetrics fm(Widget() ? Widget()->font() : UiFont());
    for (int i = 0; i < count; ++i) {
        Pane pane;
        pane.id = ids[i];
        if (pane.id != ID_SEPARATOR) {
            CString text;
            text.LoadString(pane.id);
            pane.text = text.str();
            // A text 20 pixels wide gives a pane of 26. SetPaneText does not measure again, so a
            // longer text set later needs SetPaneInfo to widen the pane.
            pane.width = fm.horizontalAdvance(QString::fromLatin1(pane.text.c_str())) + 6;
        } else {
            // A pane without an indicator is a quarter of the screen wide; the
            // first pane, when it is one, takes the room the indicators leave
            // (the message pane), so they stand at the right and cover no text.
            pane.width = std::max(0, GetSystemMetrics(SM_CXSCREEN) / 4);
            // While SBPS_STRETCH is set, GetItemRect ignores the stored width, so the quarter of
            // the screen counts only for later separators: 480 pixels on a screen 1920 wide.
            if (i == 0)
                pane.style |= SBPS_STRETCH | SBPS_NOBORDERS;
        }
        m_panes.push_back(pane);
    }
    Impl()->overlay.reset();
    Invalidate();
    return TRUE;
}

int CStatusBar::GetCount() const { return static_cast<int>(m_panes.size()); }

UINT CStatusBar::GetItemID(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[static_cast<std::size_t>(index)].id : 0;
}

// The first match wins, so asking for ID_SEPARATOR finds the first pane without an indicator. An
// unknown id gives -1.
int CStatusBar::CommandToIndex(UINT id) const
{
    for (int i = 0; i < GetCount(); ++i) {
        if (m_panes[static_cast<std::size_t>(i)].id == id)
            return i;
    }
    return -1;
}

void CStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const
{
    // Cleared first, so a bad index gives three zeros rather than the caller's old values.
    id = 0, style = 0, width = 0;
    if (index < 0 || index >= GetCount())
        return;
    const Pane& p = m_panes[static_cast<std::size_t>(index)];
    id = p.id, style = p.style, width = p.width;
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width)
{
    if (index < 0 || index >= GetCount())
        return;
    Pane& p = m_panes[static_cast<std::size_t>(index)];
    // Must be worked out before the pane is overwritten. Width and SBPS_STRETCH are the only pane
    // values GetItemRect uses: going from 40 to 60 pixels drops the overlay, switching
    // SBPS_DISABLED only repaints.
    const bool moved = p.width != width || (p.style & SBPS_STRETCH) != (style & SBPS_STRETCH);
    p.id = id;
    p.style = style;
    p.width = std::max(0, width);
    if (moved)
        Impl()->overlay.reset(); // what was drawn belongs to the old places
    Invalidate();
}

UINT CStatusBar::GetPaneStyle(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[static_cast<std::size_t>(index)].style : 0;
}

void CStatusBar::SetPaneStyle(int index, UINT style)
{
    if (index < 0 || index >= GetCount())
        return;
    Pane& p = m_panes[static_cast<std::size_t>(index)];
    // Goes through SetPaneInfo so that a change of SBPS_STRETCH drops the overlay there; id and
    // width are handed back unchanged.
    SetPaneInfo(index, p.id, style, p.width);
}

BOOL CStatusBar::SetPaneText(int index, LPCSTR text, BOOL update)
{
    if (index < 0 || index >= GetCount())
        return FALSE;
    // A null text becomes an empty one. With update false the new text is stored without asking
    // for a repaint.
    m_panes[static_cast<std::size_t>(index)].text = text ? text : "";
    if (update)
        Invalidate();
    return TRUE;
}

CString CStatusBar::GetPaneText(int index) const
{
    return index >= 0 && index < GetCount() ? CString(m_panes[static_cast<std::size_t>(index)].text) : CString();
}

// Works in two passes: the first adds up what is fixed, the second walks to the wanted pane. In a
// client 400 wide with a stretched pane and panes of 60 and 40, fixed is 2 + 2 + 62 + 42 = 108 and
// spare is 292, so the panes span 2 to 294, 296 to 356 and 358 to 398. A bad index gives an empty
// rectangle.
void CStatusBar::GetItemRect(int index, LPRECT rect) const
{
    *rect = RECT{};
    if (index < 0 || index >= GetCount())
        return;
    CRect client;
    GetClientRect(&client);
    int fixed = kPaneBorder;
    int stretchers = 0;
    for (const Pane& p : m_panes) {
        if (p.style & SBPS_STRETCH)
            ++stretchers;
        else
            fixed += p.width;
        fixed += kPaneGap;
    }
    // When the bar is too narrow, stretched panes shrink to nothing, while the others keep their
    // width and may run past the right edge.
    const int spare = std::max(0, client.Width() - fixed);
    int x = kPaneBorder;
    for (int i = 0; i < GetCount(); ++i) {
        const Pane& p = m_panes[static_cast<std::size_t>(i)];
        // Stretched panes share the spare room equally, and a remainder stays unused: 101 pixels
        // between two give 50 each.
        const int w = (p.style & SBPS_STRETCH) ? spare / std::max(1, stretchers) : p.width;
        if (i == index) {
            rect->left = x;
            rect->top = 2;
            rect->right = x + w;
            rect->bottom = std::max(2, client.Height() - 1);
            return;
        }
        x += w + kPaneGap;
    }
}

void CStatusBar::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
    dc.SetBkMode(TRANSPARENT);
    for (int i = 0; i < GetCount(); ++i) {
        const Pane& p = m_panes[static_cast<std::size_t>(i)];
        CRect r;
        GetItemRect(i, &r);
        // Grey above and left with white below and right makes the pane look sunken. The right and
        // bottom of the rectangle lie just outside the pane, hence the - 1.
        if (!(p.style & SBPS_NOBORDERS)) {
            dc.Line(r.left, r.top, r.right - 1, r.top, RGB(128, 128, 128));
            dc.Line(r.left, r.top, r.left, r.bottom - 1, RGB(128, 128, 128));
            dc.Line(r.left, r.bottom - 1, r.right - 1, r.bottom - 1, RGB(255, 255, 255));
            dc.Line(r.right - 1, r.top, r.right - 1, r.bottom - 1, RGB(255, 255, 255));
        }
        // An owner-drawn or disabled pane still gets its frame; only its text is left out.
        if (!(p.style & (SBPS_OWNERDRAW | SBPS_DISABLED)) && !p.text.empty())
            dc.TextOut(r.left + 2, r.top + 1, p.text.c_str());
    }
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler)
{
    for (int i = 0; i < GetCount(); ++i) {
        const UINT id = m_panes[static_cast<std::size_t>(i)].id;
        if (id == ID_SEPARATOR)
            continue;
        // A fresh object for each pane keeps the enabled state and text of one from reaching the
        // next.
        StatusCmdUI ui;
        ui.m_nID = id;
        ui.m_nIndex = static_cast<UINT>(i);
        ui.m_pOther = this;
        ui.DoUpdate(target, disableIfNoHandler);
    }
}

// The unnamed second argument is ignored; the window is made with an extended style of 0.
BOOL CToolBar::CreateEx(CWnd* parent, DWORD, DWORD style, UINT id)
{
    if (!CWnd::CreateEx(0, "ToolbarWindow32", "", style | WS_CHILD, 0, 0, 0, 0, parent ? parent->m_hWnd : nullptr,
                        id))
        return FALSE;
    if (auto* frame = dynamic_cast<CFrameWnd*>(parent)) {
        Bridge::Bars(frame).push_back(this);
        if (auto* main = qobject_cast<QMainWindow*>(frame->Widget()))
            main->addToolBar(Qt::TopToolBarArea, qobject_cast<QToolBar*>(Widget()));
    }
    return TRUE;
}

QWidget* CToolBar::CreateWidget(const CREATESTRUCT&, QWidget* parent)
{
    auto* bar = new QToolBar(parent);
    bar->setMovable(false);
    bar->setFloatable(false);
    // Holds until LoadToolBar puts in the size from its template.
    bar->setIconSize(QSize(16, 15));
    return bar;
}

// The same id names the button template and the bitmap. The failure checks come before the bar is
// cleared, so a failed call keeps the old buttons.
BOOL CToolBar::LoadToolBar(UINT id)
{
    auto* bar = qobject_cast<QToolBar*>(Widget());
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    if (!bar || !module)
        return FALSE;
    auto it = module->toolbars.find(id);
    if (it == module->toolbars.end())
        return FALSE;
    const hd::ui::ToolBarTemplate& tb = it->second;
    CImageList images;
    images.Create(tb.cx, tb.cy, ILC_MASK, 0, 0);
    CBitmap bitmap;
    // Magenta is the mask colour, which marks the transparent pixels. If the bitmap does not load,
    // the buttons are made without icons and the call still succeeds.
    if (bitmap.LoadBitmap(id))
        images.Add(&bitmap, RGB(255, 0, 255));
    bar->clear();
    bar->setIconSize(QSize(tb.cx, tb.cy));
    // Counts buttons only, since separators have no picture in the bitmap: commands 10, 0, 11 use
    // images 0 and 1.
    int image = 0;
    for (UINT command : tb.buttons) {
        if (command == 0) {
            bar->addSeparator();
            continue;
        }
        auto* action = new QAction(bar);
        // The only place where the button keeps its command id; GetItemID and OnUpdateCmdUI read
        // it back under this name.
        action->setProperty("hd_cmd", command);
        if (image < images.GetImageCount())
            action->setIcon(QIcon(images.Impl()->images[static_cast<std::size_t>(image)]));
        ++image;
        CString prompt;
        prompt.LoadString(command);
        // The string holds the status text, a line break, then the tip: "Open a file\nOpen" gives
        // the status tip "Open a file" and the tool tip "Open". Without a break both show the
        // whole string.
        const int nl = prompt.Find('\n');
        action->setToolTip(QString::fromLatin1((nl >= 0 ? prompt.Mid(nl + 1) : prompt).str().c_str()));
        action->setStatusTip(QString::fromLatin1((nl >= 0 ? prompt.Left(nl) : prompt).str().c_str()));
        // The frame is looked up at each click rather than captured, so no frame pointer is kept.
        // With the action as context, the connection ends when the action is destroyed.
        QObject::connect(action, &QAction::triggered, action, [bar, command] {
            if (CWnd* w = WindowOfWidget(bar))
                if (CFrameWnd* frame = w->GetParentFrame())
                    frame->SendMessage(WM_COMMAND, command, 0);
        });
        bar->addAction(action);
    }
    return TRUE;
}

int CToolBar::GetCount() const
{
    auto* bar = qobject_cast<QToolBar*>(Widget());
    // Separators are actions too and are counted, so every index below this count is valid for
    // GetItemID.
    return bar ? static_cast<int>(bar->actions().size()) : 0;
}

UINT CToolBar::GetItemID(int index) const
{
    auto* bar = qobject_cast<QToolBar*>(Widget());
    if (!bar || index < 0 || index >= bar->actions().size())
        return 0;
    QAction* a = bar->actions()[index];
    return a->isSeparator() ? ID_SEPARATOR : a->property("hd_cmd").toUInt();
}

int CToolBar::CommandToIndex(UINT id) const
{
    for (int i = 0; i < GetCount(); ++i) {
        if (GetItemID(i) == id)
            return i;
    }
    return -1;
}

BOOL CToolBar::IsButtonEnabled(UINT id) const
{
    auto* bar = qobject_cast<QToolBar*>(Widget());
    // The index is -1 for an unknown command, which the next line turns into FALSE.
    const int index = CommandToIndex(id);
    return bar && index >= 0 && bar->actions()[index]->isEnabled();
}

void CToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler)
{
    auto* bar = qobject_cast<QToolBar*>(Widget());
    if (!bar)
        return;
    int index = 0;
    for (QAction* a : bar->actions()) {
        if (!a->isSeparator()) {
            ToolCmdUI ui;
            ui.action = a;
            ui.m_nID = a->property("hd_cmd").toUInt();
            ui.m_nIndex = static_cast<UINT>(index);
            ui.m_pOther = this;
            ui.DoUpdate(target, disableIfNoHandler);
        }
        // Separators advance the index as well, so that m_nIndex means the same place as in
        // GetItemID.
        ++index;
    }
}

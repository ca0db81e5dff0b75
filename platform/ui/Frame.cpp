// Control bars, frame, document and view, dialogs and the application.
#include "platform/ui/UiInternal.h"
#include "platform/registry/Profile.h"
#include "platform/ui/UiService.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QToolBar>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <unistd.h>

using namespace hd::ui::detail;

namespace hd::ui::detail {
QWidget* BuildMenuBar(const MenuTemplate& items, QWidget* parent);
}

namespace {

CWinApp* g_app = nullptr;

constexpr int kPaneBorder = 2;
constexpr int kPaneGap = 2;

class StatusCmdUI : public CCmdUI {
public:
    void Enable(BOOL on) override
    {
        CCmdUI::Enable(on);
        auto* bar = static_cast<CStatusBar*>(m_pOther);
        const UINT style = bar->GetPaneStyle(static_cast<int>(m_nIndex));
        const UINT wanted = on ? (style & ~SBPS_DISABLED) : (style | SBPS_DISABLED);
        if (wanted != style)
            bar->SetPaneStyle(static_cast<int>(m_nIndex), wanted);
    }
    void SetText(LPCSTR text) override
    {
        CCmdUI::SetText(text);
        static_cast<CStatusBar*>(m_pOther)->SetPaneText(static_cast<int>(m_nIndex), text);
    }
    void SetCheck(int check) override { m_nCheck = check; }
};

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
        action->setCheckable(true);
        action->setChecked(check != 0);
    }
    void SetText(LPCSTR text) override { CCmdUI::SetText(text); }
};

std::string FirstLine(const CString& text)
{
    const int nl = text.Find('\n');
    return (nl >= 0 ? text.Left(nl) : text).str();
}

class DialogWidget : public QDialog {
public:
    using QDialog::QDialog;
    HWND handle = nullptr;
    void reject() override
    {
        // Escape and the close box are the Cancel command, as the dialog decides.
        if (CWnd* w = CWnd::FromHandle(handle))
            w->SendMessage(WM_COMMAND, IDCANCEL, 0);
        else
            QDialog::reject();
    }
};

} // namespace

// ---------------------------------------------------------------- control bars

LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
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
    bar->setFixedHeight(18);
    return bar;
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count)
{
    if (!ids || count < 0)
        return FALSE;
    m_panes.clear();
    const QFontMetrics fm(Widget() ? Widget()->font() : UiFont());
    for (int i = 0; i < count; ++i) {
        Pane pane;
        pane.id = ids[i];
        if (pane.id != ID_SEPARATOR) {
            CString text;
            text.LoadString(pane.id);
            pane.text = text.str();
            pane.width = fm.horizontalAdvance(QString::fromLatin1(pane.text.c_str())) + 6;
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
    SetPaneInfo(index, p.id, style, p.width);
}

BOOL CStatusBar::SetPaneText(int index, LPCSTR text, BOOL update)
{
    if (index < 0 || index >= GetCount())
        return FALSE;
    m_panes[static_cast<std::size_t>(index)].text = text ? text : "";
    if (update)
        Invalidate();
    return TRUE;
}

CString CStatusBar::GetPaneText(int index) const
{
    return index >= 0 && index < GetCount() ? CString(m_panes[static_cast<std::size_t>(index)].text) : CString();
}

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
    const int spare = std::max(0, client.Width() - fixed);
    int x = kPaneBorder;
    for (int i = 0; i < GetCount(); ++i) {
        const Pane& p = m_panes[static_cast<std::size_t>(i)];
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
        if (!(p.style & SBPS_NOBORDERS)) {
            dc.Line(r.left, r.top, r.right - 1, r.top, RGB(128, 128, 128));
            dc.Line(r.left, r.top, r.left, r.bottom - 1, RGB(128, 128, 128));
            dc.Line(r.left, r.bottom - 1, r.right - 1, r.bottom - 1, RGB(255, 255, 255));
            dc.Line(r.right - 1, r.top, r.right - 1, r.bottom - 1, RGB(255, 255, 255));
        }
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
        StatusCmdUI ui;
        ui.m_nID = id;
        ui.m_nIndex = static_cast<UINT>(i);
        ui.m_pOther = this;
        ui.DoUpdate(target, disableIfNoHandler);
    }
}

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
    bar->setIconSize(QSize(16, 15));
    return bar;
}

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
    if (bitmap.LoadBitmap(id))
        images.Add(&bitmap, RGB(255, 0, 255));
    bar->clear();
    bar->setIconSize(QSize(tb.cx, tb.cy));
    int image = 0;
    for (UINT command : tb.buttons) {
        if (command == 0) {
            bar->addSeparator();
            continue;
        }
        auto* action = new QAction(bar);
        action->setProperty("hd_cmd", command);
        if (image < images.GetImageCount())
            action->setIcon(QIcon(images.Impl()->images[static_cast<std::size_t>(image)]));
        ++image;
        CString prompt;
        prompt.LoadString(command);
        const int nl = prompt.Find('\n');
        action->setToolTip(QString::fromLatin1((nl >= 0 ? prompt.Mid(nl + 1) : prompt).str().c_str()));
        action->setStatusTip(QString::fromLatin1((nl >= 0 ? prompt.Left(nl) : prompt).str().c_str()));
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
        ++index;
    }
}

// ---------------------------------------------------------------- frame

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

QWidget* CFrameWnd::CreateWidget(const CREATESTRUCT&, QWidget*)
{
    auto* main = new QMainWindow();
    main->setAttribute(Qt::WA_DeleteOnClose, false);
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    if (module && m_nIDHelp) {
        auto menu = module->menus.find(m_nIDHelp);
        if (menu != module->menus.end()) {
            QWidget* bar = BuildMenuBar(menu->second, main);
            main->setMenuBar(qobject_cast<QMenuBar*>(bar));
            Impl()->menu = std::make_unique<CMenu>();
            Impl()->menu->Impl()->widget = bar;
            QObject::connect(qobject_cast<QMenuBar*>(bar), &QMenuBar::triggered, bar, [bar](QAction* action) {
                const UINT id = action->property("hd_cmd").toUInt();
                if (action->menu() || action->isSeparator() || id == static_cast<UINT>(-1))
                    return;
                const QVariant owner = bar->property("hd_owner");
                if (owner.isValid())
                    ::SendMessageA(reinterpret_cast<HWND>(owner.value<qulonglong>()), WM_COMMAND, id, 0);
            });
        }
        auto accel = module->accelerators.find(m_nIDHelp);
        if (accel != module->accelerators.end())
            m_accel = accel->second;
        const QImage icon = DrawBitmapResource(AfxGetResourceHandle(), m_nIDHelp, true);
        if (!icon.isNull())
            main->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }
    return main;
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context)
{
    m_nIDHelp = resourceId;
    CString title;
    title.LoadString(resourceId);
    m_strTitle = CString(FirstLine(title));
    if (!CreateEx(0, "AfxFrameOrView", m_strTitle, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, parent ? parent->m_hWnd : nullptr, 0, context))
        return FALSE;
    return TRUE;
}

BOOL CFrameWnd::Create(LPCSTR className, LPCSTR title, DWORD style, const RECT& rect, CWnd* parent, LPCSTR,
                       DWORD exStyle, CCreateContext* context)
{
    m_strTitle = title ? title : "";
    const bool sized = rect.right > rect.left;
    return CreateEx(exStyle, className ? className : "AfxFrameOrView", title, style,
                    sized ? rect.left : CW_USEDEFAULT, sized ? rect.top : CW_USEDEFAULT,
                    sized ? rect.right - rect.left : CW_USEDEFAULT, sized ? rect.bottom - rect.top : CW_USEDEFAULT,
                    parent ? parent->m_hWnd : nullptr, 0, context);
}

int CFrameWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CMenu* menu = GetMenu(); menu && menu->Impl()->widget) {
        menu->Impl()->widget->setProperty("hd_owner",
                                          QVariant::fromValue<qulonglong>(reinterpret_cast<std::uintptr_t>(m_hWnd)));
        menu->Impl()->owner = m_hWnd;
    }
    if (!OnCreateClient(cs, static_cast<CCreateContext*>(cs ? cs->lpCreateParams : nullptr)))
        return -1;
    return 0;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* context)
{
    if (!context || !context->m_newView)
        return TRUE;
    CView* view = context->m_newView();
    if (!view)
        return FALSE;
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, AFX_IDW_PANE_FIRST,
                      context)) {
        ForgetNcDestroy(view);
        delete view;
        return FALSE;
    }
    if (auto* main = qobject_cast<QMainWindow*>(Widget()))
        main->setCentralWidget(view->Widget());
    view->Widget()->show();
    SetActiveView(view);
    return TRUE;
}

CView* CFrameWnd::GetActiveView() const
{
    // The view may be gone already while the frame closes.
    return m_pActiveView && m_pActiveView->m_hWnd ? m_pActiveView : nullptr;
}

void CFrameWnd::SetActiveView(CView* view) { m_pActiveView = view; }

CDocument* CFrameWnd::GetActiveDocument() const
{
    CView* view = GetActiveView();
    return view ? view->GetDocument() : nullptr;
}

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL)
{
    if (bar && bar->Widget())
        bar->Widget()->setVisible(show != FALSE);
    RecalcLayout();
}

void CFrameWnd::InitialUpdateFrame(CDocument* document, BOOL makeVisible)
{
    if (CView* view = GetActiveView())
        view->OnInitialUpdate();
    if ((GetStyle() & FWS_ADDTOTITLE) && document)
        SetWindowText(document->GetTitle() + " - " + m_strTitle);
    if (makeVisible && m_hWnd) {
        ShowWindow(SW_SHOW);
        UpdateWindow();
    }
}

void CFrameWnd::UpdateControlBars()
{
    const std::vector<CControlBar*> bars = m_bars;
    for (CControlBar* bar : bars) {
        if (bar->m_hWnd)
            bar->OnUpdateCmdUI(this, TRUE);
    }
}

void CFrameWnd::RecalcLayout(BOOL) {}

BOOL CFrameWnd::OnCmdMsg(UINT id, CCmdUI* pCmdUI)
{
    if (CView* view = GetActiveView()) {
        if (view->OnCmdMsg(id, pCmdUI))
            return TRUE;
    }
    if (CCmdTarget::OnCmdMsg(id, pCmdUI))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app ? app->OnCmdMsg(id, pCmdUI) : FALSE;
}

BOOL CFrameWnd::HasCommandHandler(UINT id) const
{
    if (CView* view = GetActiveView()) {
        if (view->HasCommandHandler(id))
            return TRUE;
    }
    if (CCmdTarget::HasCommandHandler(id))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app ? app->HasCommandHandler(id) : FALSE;
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITMENUPOPUP) {
        CMenu* menu = CMenu::FromHandle(reinterpret_cast<HMENU>(wParam));
        if (menu) {
            for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
                const UINT id = menu->GetMenuItemID(i);
                if (id == 0 || id == static_cast<UINT>(-1))
                    continue;
                CCmdUI ui;
                ui.m_pMenu = menu;
                ui.m_nID = id;
                ui.m_nIndex = static_cast<UINT>(i);
                ui.DoUpdate(this, TRUE);
            }
        }
        return 0;
    }
    if (message == WM_IDLEUPDATECMDUI) {
        UpdateControlBars();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg)
{
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)
        return FALSE;
    const bool ctrl = GetKeyState(VK_CONTROL) & 0x8000;
    const bool shift = GetKeyState(VK_SHIFT) & 0x8000;
    const bool alt = msg->message == WM_SYSKEYDOWN || (GetKeyState(VK_MENU) & 0x8000);
    for (const auto& a : m_accel) {
        if (!(a.flags & FVIRTKEY) || a.key != msg->wParam)
            continue;
        if (((a.flags & FCONTROL) != 0) != ctrl || ((a.flags & FSHIFT) != 0) != shift ||
            ((a.flags & FALT) != 0) != alt)
            continue;
        SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(a.id), 1), 0);
        return TRUE;
    }
    return FALSE;
}

void CFrameWnd::OnClose() { DestroyWindow(); }

void CFrameWnd::PostNcDestroy()
{
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    delete this;
}

// ---------------------------------------------------------------- document and view

CDocument::~CDocument()
{
    for (CView* v : m_views)
        v->m_pDocument = nullptr;
}

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    SetModifiedFlag(FALSE);
    if (m_strTitle.IsEmpty())
        m_strTitle = "Untitled";
    return TRUE;
}

void CDocument::OnCloseDocument() { DeleteContents(); }

void CDocument::AddView(CView* view)
{
    if (!view)
        return;
    m_views.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view)
{
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    if (view && view->m_pDocument == this)
        view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject)
{
    for (CView* v : m_views) {
        if (v != sender)
            v->OnUpdate(sender, hint, hintObject);
    }
}

CView::~CView()
{
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

int CView::OnCreate(LPCREATESTRUCT cs)
{
    auto* context = cs ? static_cast<CCreateContext*>(cs->lpCreateParams) : nullptr;
    if (context && context->m_pCurrentDoc)
        context->m_pCurrentDoc->AddView(this);
    return 0;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(); }
void CView::OnDraw(CDC*) {}

void CView::OnPaint()
{
    CPaintDC dc(this);
    OnDraw(&dc);
}

void CView::PostNcDestroy() { delete this; }

BOOL CView::OnCmdMsg(UINT id, CCmdUI* pCmdUI)
{
    if (CCmdTarget::OnCmdMsg(id, pCmdUI))
        return TRUE;
    return m_pDocument ? m_pDocument->OnCmdMsg(id, pCmdUI) : FALSE;
}

BOOL CView::HasCommandHandler(UINT id) const
{
    return CCmdTarget::HasCommandHandler(id) || (m_pDocument && m_pDocument->HasCommandHandler(id));
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    if (dx && dx->m_pDlgWnd && !control.m_hWnd)
        control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    if (!dx || !dx->m_pDlgWnd)
        return;
    if (dx->m_bSaveAndValidate)
        dx->m_pDlgWnd->GetDlgItemText(id, value);
    else
        dx->m_pDlgWnd->SetDlgItemText(id, value);
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    if (!dx || !dx->m_pDlgWnd)
        return;
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(dx->m_pDlgWnd->IsDlgButtonChecked(id));
    else
        dx->m_pDlgWnd->CheckDlgButton(id, static_cast<UINT>(value));
}

BOOL CFormView::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                       CCreateContext* context)
{
    return CView::Create(className ? className : "AfxFrameOrView", windowName, style, rect, parent, id, context);
}

QWidget* CFormView::CreateWidget(const CREATESTRUCT&, QWidget* parent)
{
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    if (!module)
        return nullptr;
    auto it = module->dialogs.find(m_nIDTemplate);
    if (it == module->dialogs.end())
        return nullptr;
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    BuildControls(it->second, widget, this);
    return widget;
}

void CFormView::OnInitialUpdate()
{
    UpdateData(FALSE);
    CView::OnInitialUpdate();
}

void CFormView::DoDataExchange(CDataExchange*) {}

BOOL CFormView::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

// ---------------------------------------------------------------- document template

CSingleDocTemplate::CSingleDocTemplate(UINT resourceId, std::function<CDocument*()> newDocument,
                                       std::function<CFrameWnd*()> newFrame, std::function<CView*()> newView)
    : m_nIDResource(resourceId), m_newDocument(std::move(newDocument)), m_newFrame(std::move(newFrame)),
      m_newView(std::move(newView))
{
}

CSingleDocTemplate::~CSingleDocTemplate() { delete m_pDocument; }

void CSingleDocTemplate::CloseAllDocuments()
{
    if (CWnd* frame = CWnd::FromHandle(m_frame))
        frame->DestroyWindow();
    if (m_pDocument)
        m_pDocument->OnCloseDocument();
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCSTR path, BOOL makeVisible)
{
    if (path && *path)
        return nullptr; // documents come only new
    bool created = false;
    if (!m_pDocument) {
        m_pDocument = m_newDocument ? m_newDocument() : nullptr;
        if (!m_pDocument)
            return nullptr;
        m_pDocument->m_pDocTemplate = this;
        created = true;
    }
    if (!m_pDocument->OnNewDocument()) {
        if (created) {
            delete m_pDocument;
            m_pDocument = nullptr;
        }
        return nullptr;
    }
    if (CWnd::FromHandle(m_frame))
        return m_pDocument; // one frame per document
    CFrameWnd* frame = m_newFrame ? m_newFrame() : nullptr;
    if (!frame)
        return nullptr;
    CCreateContext context;
    context.m_newView = m_newView;
    context.m_pCurrentDoc = m_pDocument;
    context.m_pNewDocTemplate = this;
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        ForgetNcDestroy(frame);
        delete frame;
        return nullptr;
    }
    m_frame = frame->m_hWnd;
    if (CWinApp* app = AfxGetApp(); app && !app->m_pMainWnd)
        app->m_pMainWnd = frame;
    frame->InitialUpdateFrame(m_pDocument, makeVisible);
    return m_pDocument;
}

// ---------------------------------------------------------------- dialogs

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

QWidget* CDialog::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    if (!module)
        return nullptr;
    auto it = module->dialogs.find(m_nIDTemplate);
    if (it == module->dialogs.end())
        return nullptr;
    auto* dialog = new DialogWidget(parent);
    dialog->setWindowTitle(QString::fromLatin1(cs.lpszName ? cs.lpszName : ""));
    dialog->setFixedSize(hd::ui::DialogUnitsToPixelsX(it->second.cx), hd::ui::DialogUnitsToPixelsY(it->second.cy));
    BuildControls(it->second, dialog, this);
    return dialog;
}

BOOL CDialog::BuildDialog(CWnd* parent)
{
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    const hd::ui::DialogTemplate* t = nullptr;
    if (module) {
        auto it = module->dialogs.find(m_nIDTemplate);
        if (it != module->dialogs.end())
            t = &it->second;
    }
    if (!t)
        return FALSE;
    if (!parent)
        parent = AfxGetMainWnd();
    const DWORD style = (t->style & ~WS_CHILD) | WS_POPUP | WS_CAPTION;
    if (!CreateEx(0, "#32770", t->caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                  hd::ui::DialogUnitsToPixelsX(t->cx), hd::ui::DialogUnitsToPixelsY(t->cy),
                  parent ? parent->m_hWnd : nullptr, 0))
        return FALSE;
    static_cast<DialogWidget*>(Widget())->handle = m_hWnd;
    CenterWindow(parent);
    return TRUE;
}

std::intptr_t CDialog::DoModal()
{
    if (!OnGuiThread()) {
        // A dialog asked for by a worker runs on the user-interface thread while the worker waits.
        std::intptr_t result = -1;
        RunOnGuiThread([this, &result] { result = DoModal(); });
        return result;
    }
    hd::ui::EnsureApplication();
    m_nResult = IDCANCEL;
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    if (!module || !module->dialogs.count(m_nIDTemplate))
        return -1;
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    if (!hd::ui::GetUiService()->BeginModal(owner ? owner->m_hWnd : nullptr,
                                            module->dialogs.at(m_nIDTemplate).caption))
        return IDCANCEL;
    m_bModal = TRUE;
    if (!BuildDialog(m_pParentWnd)) {
        m_bModal = FALSE;
        return -1;
    }
    const HWND self = m_hWnd;
    QPointer<QWidget> widget = Widget();
    OnInitDialog();
    if (CWnd::FromHandle(self) == this && widget && m_bModal)
        static_cast<QDialog*>(widget.data())->exec();
    m_bModal = FALSE;
    if (CWnd::FromHandle(self) == this)
        DestroyWindow();
    return m_nResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_nIDTemplate = templateId;
    m_bModal = FALSE;
    if (!BuildDialog(parent))
        return FALSE;
    OnInitDialog();
    if (m_hWnd)
        ShowWindow(SW_SHOW);
    return m_hWnd != nullptr;
}

void CDialog::EndDialog(int result)
{
    m_nResult = result;
    QWidget* widget = Widget();
    if (!widget)
        return;
    if (m_bModal) {
        m_bModal = FALSE;
        static_cast<QDialog*>(widget)->done(result);
    } else {
        widget->hide();
    }
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnClose() { OnCancel(); }

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    if (HIWORD(wParam) != 0)
        return FALSE;
    if (LOWORD(wParam) == IDOK) {
        OnOK();
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------- application

void CCommandLineInfo::ParseParam(LPCSTR param, BOOL flag, BOOL)
{
    if (!param)
        return;
    if (flag) {
        if (::strcasecmp(param, "Embedding") == 0) {
            m_bRunEmbedded = TRUE;
            m_bShowSplash = FALSE;
        } else if (::strcasecmp(param, "Automation") == 0) {
            m_bRunAutomated = TRUE;
            m_bShowSplash = FALSE;
        } else if (::strcasecmp(param, "nologo") == 0) {
            m_bShowSplash = FALSE;
        }
        return;
    }
    if (m_strFileName.IsEmpty()) {
        m_strFileName = param;
        if (m_nShellCommand == FileNew)
            m_nShellCommand = FileOpen;
    }
}

CWinApp::CWinApp(LPCSTR appName)
{
    g_app = this;
    if (appName) {
        m_appName = appName;
        m_pszAppName = m_appName.c_str();
    }
    MapCommand(ID_APP_EXIT, [this] {
        if (m_pMainWnd)
            m_pMainWnd->SendMessage(WM_CLOSE);
    });
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

namespace {

int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const int saved = errno;
    const char c = 1;
    (void)!::write(g_stopPipe[1], &c, 1);
    errno = saved;
}

// SIGTERM and SIGINT end the program as closing its main window does: the
// main window is destroyed and the message loop ends, so ExitInstance runs.
std::unique_ptr<QSocketNotifier> WatchStopSignals(CWinApp* app)
{
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT}) {
        // A signal the program was started to ignore (nohup, background jobs) stays ignored.
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
    auto notifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [app] {
        char buffer[16];
        while (::read(g_stopPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            app->m_pMainWnd->DestroyWindow();
        else
            QCoreApplication::exit(0);
    });
    return notifier;
}

} // namespace

int CWinApp::Run()
{
    const std::unique_ptr<QSocketNotifier> stop = WatchStopSignals(this);
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, &idle, [this] { OnIdle(0); });
    idle.start(250);
    const int code = QApplication::exec();
    idle.stop();
    hd::ui::ProcessEvents();
    const int exit = ExitInstance();
    return code ? code : exit;
}

BOOL CWinApp::PreTranslateMessage(MSG* msg)
{
    for (CWnd* w = CWnd::FromHandle(msg->hwnd); w; w = w->GetParent()) {
        if (w->PreTranslateMessage(msg))
            return TRUE;
    }
    if (m_pMainWnd && m_pMainWnd->m_hWnd && CWnd::FromHandle(msg->hwnd) &&
        CWnd::FromHandle(msg->hwnd)->GetTopLevelParent() != m_pMainWnd)
        return FALSE;
    return FALSE;
}

BOOL CWinApp::OnIdle(long)
{
    if (auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd); frame && frame->m_hWnd)
        frame->UpdateControlBars();
    return FALSE;
}

void CWinApp::WinHelp(DWORD_PTR data, UINT command)
{
    ::WinHelpA(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, m_pszHelpFilePath ? m_pszHelpFilePath : "", command, data);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    for (std::size_t i = 0; i < m_args.size(); ++i) {
        const std::string& arg = m_args[i];
        const bool last = i + 1 == m_args.size();
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/'))
            info.ParseParam(arg.c_str() + 1, TRUE, last);
        else
            info.ParseParam(arg.c_str(), FALSE, last);
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info)
{
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        if (!OnCmdMsg(ID_FILE_NEW, nullptr))
            OnFileNew();
        return m_pMainWnd != nullptr;
    case CCommandLineInfo::FileNothing: return TRUE;
    default: return FALSE;
    }
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate)
{
    if (docTemplate)
        m_templates.emplace_back(docTemplate);
}

void CWinApp::OnFileNew()
{
    if (CDocTemplate* t = GetDocTemplate())
        t->OpenDocumentFile(nullptr);
}

BOOL CWinApp::OnCmdMsg(UINT id, CCmdUI* pCmdUI) { return CCmdTarget::OnCmdMsg(id, pCmdUI); }

namespace {
hd::RegistryProfile ProfileOf(const CWinApp& app)
{
    const std::string company =
        app.m_strRegistryKey.IsEmpty() ? "Local AppWizard-Generated Applications" : app.m_strRegistryKey.str();
    return hd::RegistryProfile(company, app.m_pszAppName ? app.m_pszAppName : "");
}
} // namespace

UINT CWinApp::GetProfileInt(LPCSTR section, LPCSTR entry, int nDefault) const
{
    return ProfileOf(*this).GetProfileInt(section, entry, nDefault);
}

BOOL CWinApp::WriteProfileInt(LPCSTR section, LPCSTR entry, int value) const
{
    return ProfileOf(*this).WriteProfileInt(section, entry, value);
}

CString CWinApp::GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText) const
{
    return CString(ProfileOf(*this).GetProfileString(section, entry, defaultText));
}

BOOL CWinApp::WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) const
{
    return ProfileOf(*this).WriteProfileString(section, entry, value);
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd()
{
    CWinApp* app = AfxGetApp();
    return app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd ? app->m_pMainWnd : nullptr;
}

int AfxMessageBox(LPCSTR text, UINT type, UINT)
{
    CWinApp* app = AfxGetApp();
    CWnd* main = AfxGetMainWnd();
    return ::MessageBoxA(main ? main->m_hWnd : nullptr, text,
                         app && app->m_pszAppName ? app->m_pszAppName : "Helmdeck", type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId)
{
    CString text;
    text.LoadString(stringId);
    return AfxMessageBox(text, type, helpId);
}

int AfxWinMain(int argc, char** argv)
{
    hd::ui::EnsureApplication();
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    app->m_args.clear();
    app->m_cmdLine.clear();
    for (int i = 1; i < argc; ++i) {
        app->m_args.emplace_back(argv[i]);
        if (i > 1)
            app->m_cmdLine += ' ';
        app->m_cmdLine += argv[i];
    }
    app->m_lpCmdLine = app->m_cmdLine.c_str();
    if (!app->m_pszAppName) {
        app->m_appName = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "app";
        app->m_pszAppName = app->m_appName.c_str();
    }
    if (!app->m_hInstance)
        app->m_hInstance = AfxGetResourceHandle();
    int code = 0;
    if (!app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            app->m_pMainWnd->DestroyWindow();
        hd::ui::ProcessEvents();
        code = app->ExitInstance();
    } else {
        code = app->Run();
    }
    hd::ui::ProcessEvents();
    return code;
}

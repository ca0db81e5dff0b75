// Frames, documents, views, form views and the single-document template.
#include "platform/ui/UiInternal.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace hd::ui::detail;

namespace hd::ui::detail {
QWidget* BuildMenuBar(const MenuTemplate& items, QWidget* parent);
}

namespace {

// Takes the text before the first newline, or the whole string when there is none: "Editor\nDoc"
// gives "Editor". LoadFrame uses it because one string resource can hold several newline-separated
// parts and only the first is the window title.
std::string FirstLine(const CString& text)
{
    const int nl = text.Find('\n');
    return (nl >= 0 ? text.Left(nl) : text).str();
}

} // namespace

// ---------------------------------------------------------------- frame

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

// Builds the main window and looks up the menu bar, accelerators and icon under the one id in
// m_nIDHelp. That id must be set before the window is created; while it is zero the window comes
// up bare. Each of the three may be absent without failing the creation.
QWidget* CFrameWnd::CreateWidget(const CREATESTRUCT&, QWidget*)
{
    auto* main = new QMainWindow();
    // The frame object keeps using its widget until the window is destroyed, so closing must not
    // make Qt delete it.
    main->setAttribute(Qt::WA_DeleteOnClose, false);
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    if (module && m_nIDHelp) {
        auto menu = module->menus.find(m_nIDHelp);
        if (menu != module->menus.end()) {
            QWidget* bar = BuildMenuBar(menu->second, main);
            main->setMenuBar(qobject_cast<QMenuBar*>(bar));
            Impl()->menu = std::make_unique<CMenu>();
            // Links the CMenu to the Qt bar; OnCreate finds the bar again through this pointer.
            Impl()->menu->Impl()->widget = bar;
            // The bar is the context object of the connection, so the connection ends with the
            // bar. The lambda looks up the target window when an action fires, because no window
            // handle is known yet while the widget is being built.
            QObject::connect(qobject_cast<QMenuBar*>(bar), &QMenuBar::triggered, bar, [bar](QAction* action) {
                const UINT id = action->property("hd_cmd").toUInt();
                // Actions that open a submenu, separators and entries with the id -1 carry no
                // command to send.
                if (action->menu() || action->isSeparator() || id == static_cast<UINT>(-1))
                    return;
                // OnCreate sets this property; an action fired before then is dropped.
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
    // Must come before CreateEx, which leads to CreateWidget, where this id selects the menu,
    // accelerators and icon.
    m_nIDHelp = resourceId;
    CString title;
    title.LoadString(resourceId);
    m_strTitle = CString(FirstLine(title));
    // The context travels as the creation parameter and comes back in OnCreate as lpCreateParams,
    // which is how the view factory reaches OnCreateClient.
    if (!CreateEx(0, "AfxFrameOrView", m_strTitle, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, parent ? parent->m_hWnd : nullptr, 0, context))
        return FALSE;
    return TRUE;
}

BOOL CFrameWnd::Create(LPCSTR className, LPCSTR title, DWORD style, const RECT& rect, CWnd* parent, LPCSTR,
                       DWORD exStyle, CCreateContext* context)
{
    m_strTitle = title ? title : "";
    // Only the width decides: a rectangle without a positive width gives the default for position
    // and size alike. A rectangle from 10,20 to 110,70 gives position 10,20 and size 100 by 50.
    const bool sized = rect.right > rect.left;
    return CreateEx(exStyle, className ? className : "AfxFrameOrView", title, style,
                    sized ? rect.left : CW_USEDEFAULT, sized ? rect.top : CW_USEDEFAULT,
                    sized ? rect.right - rect.left : CW_USEDEFAULT, sized ? rect.bottom - rect.top : CW_USEDEFAULT,
                    parent ? parent->m_hWnd : nullptr, 0, context);
}

// Runs once the window handle exists, so the menu can now learn which window its commands go to.
// Then it creates the view; returning -1 tells the creation to fail.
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

// Makes the view through the factory in the context and puts it in the middle of the main window.
// Having no context or no factory counts as success, which gives a frame without a view.
BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* context)
{
    if (!context || !context->m_newView)
        return TRUE;
    CView* view = context->m_newView();
    if (!view)
        return FALSE;
    // The empty rectangle is enough, as the main window sizes its central widget itself. Passing
    // the context on lets CView::OnCreate attach the view to its document.
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, AFX_IDW_PANE_FIRST,
                      context)) {
        // A view normally deletes itself in PostNcDestroy. This path deletes it by hand, so
        // ForgetNcDestroy has to come first, while the pointer is still valid.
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

// The view is updated and the title set before the window is shown, so its first appearance
// already has both.
void CFrameWnd::InitialUpdateFrame(CDocument* document, BOOL makeVisible)
{
    if (CView* view = GetActiveView())
        view->OnInitialUpdate();
    UpdateFrameTitle(document);
    if (makeVisible && m_hWnd) {
        ShowWindow(SW_SHOW);
        UpdateWindow();
    }
}

// Acts only on frames with FWS_ADDTOTITLE. A document titled "a.txt" in a frame titled "Editor"
// gives "a.txt - Editor". The text is built from m_strTitle and not from the present caption, so a
// second call replaces the document name instead of adding another.
void CFrameWnd::UpdateFrameTitle(CDocument* document)
{
    if ((GetStyle() & FWS_ADDTOTITLE) && document)
        SetWindowText(document->GetTitle() + " - " + m_strTitle);
}

namespace {
// Help goes through the application when there is one, so its WinHelp decides; the frame's own
// WinHelp serves only without an application.
void FrameHelp(CFrameWnd* frame, DWORD_PTR data, UINT command)
{
    if (CWinApp* app = AfxGetApp())
        app->WinHelp(data, command);
    else
        frame->WinHelp(data, command);
}
} // namespace

void CFrameWnd::OnHelpIndex() { FrameHelp(this, 0, HELP_INDEX); }
void CFrameWnd::OnHelpFinder() { FrameHelp(this, 0, HELP_FINDER); }
// The help context is the frame's resource id shifted by HID_BASE_RESOURCE, so frames with
// different resources get different topics.
void CFrameWnd::OnHelp() { FrameHelp(this, HID_BASE_RESOURCE + m_nIDHelp, HELP_CONTEXT); }
void CFrameWnd::OnContextHelp() { FrameHelp(this, HID_BASE_RESOURCE + m_nIDHelp, HELP_CONTEXT); }

void CFrameWnd::UpdateControlBars()
{
    // Walks a copy, so that an update handler that adds or removes a bar does not invalidate the
    // loop.
    const std::vector<CControlBar*> bars = m_bars;
    for (CControlBar* bar : bars) {
        if (bar->m_hWnd)
            bar->OnUpdateCmdUI(this, TRUE);
    }
}

void CFrameWnd::RecalcLayout(BOOL) {}

// Offers the command to the active view (which passes it on to its document), then the frame, then
// the application, and stops at the first that takes it. A handler in the view therefore hides one
// for the same id in the frame.
BOOL CFrameWnd::OnCmdMsg(UINT id, CCmdUI* pCmdUI)
{
    if (CView* view = GetActiveView()) {
        if (view->OnCmdMsg(id, pCmdUI))
            return TRUE;
    }
    if (CCmdTarget::OnCmdMsg(id, pCmdUI))
        return TRUE;
    CWinApp* app = AfxGetApp();
    if (app && app->OnCmdMsg(id, pCmdUI))
        return TRUE;
    // The key indicators of the status bar show while their lock is on.
    if (pCmdUI && id >= ID_INDICATOR_CAPS && id <= ID_INDICATOR_SCRL) {
        // The low bit of GetKeyState is the toggle state of a lock key, unlike the high bit, which
        // tells whether the key is held down.
        const int key = id == ID_INDICATOR_CAPS ? VK_CAPITAL : id == ID_INDICATOR_NUM ? VK_NUMLOCK : VK_SCROLL;
        pCmdUI->Enable((GetKeyState(key) & 1) != 0);
        return TRUE;
    }
    return FALSE;
}

// Asks the same targets in the same order as OnCmdMsg without running a handler. Keep the two in
// step, or an item could look available while its command goes nowhere. The key indicators are not
// covered here.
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
    // Arrives before a popup opens, so each item's state is refreshed just before the user sees
    // it.
    if (message == WM_INITMENUPOPUP) {
        CMenu* menu = CMenu::FromHandle(reinterpret_cast<HMENU>(wParam));
        if (menu) {
            for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
                const UINT id = menu->GetMenuItemID(i);
                // Separators have the id 0 and entries that open a submenu have -1; neither is a
                // command to update.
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

// Turns a key press into a WM_COMMAND when it matches an accelerator loaded in CreateWidget. TRUE
// tells the caller that the message is used up; the first matching entry wins.
BOOL CFrameWnd::PreTranslateMessage(MSG* msg)
{
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)
        return FALSE;
    const bool ctrl = GetKeyState(VK_CONTROL) & 0x8000;
    const bool shift = GetKeyState(VK_SHIFT) & 0x8000;
    // WM_SYSKEYDOWN counts as Alt being held, whatever GetKeyState says.
    const bool alt = msg->message == WM_SYSKEYDOWN || (GetKeyState(VK_MENU) & 0x8000);
    for (const auto& a : m_accel) {
        if (!(a.flags & FVIRTKEY) || a.key != msg->wParam)
            continue;
        // The modifiers must match exactly, so Ctrl+Shift+S does not set off an entry for Ctrl+S.
        if (((a.flags & FCONTROL) != 0) != ctrl || ((a.flags & FSHIFT) != 0) != shift ||
            ((a.flags & FALT) != 0) != alt)
            continue;
        // The 1 in the high word marks the command as coming from an accelerator; the menu bar
        // sends 0 there.
        SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(a.id), 1), 0);
        return TRUE;
    }
    return FALSE;
}

void CFrameWnd::OnClose() { DestroyWindow(); }

// The last call on the frame: it deletes itself, so frames must be created with new and not
// touched after their window is destroyed.
void CFrameWnd::PostNcDestroy()
{
    CWinApp* app = AfxGetApp();
    // Only the end of the main window ends the program. The application's pointer is cleared first
    // so that it does not keep pointing at the deleted frame.
    if (app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    delete this;
}

// ---------------------------------------------------------------- document and view

CDocument::~CDocument()
{
    // Views may outlive the document; clearing their pointer keeps ~CView from calling RemoveView
    // on a document that is gone.
    for (CView* v : m_views)
        v->m_pDocument = nullptr;
}

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    // Cleared after DeleteContents, so that a change flagged while emptying does not leave the new
    // document modified.
    SetModifiedFlag(FALSE);
    if (m_strTitle.IsEmpty())
        m_strTitle = "Untitled";
    return TRUE;
}

// Checks that the path can be opened, then empties the document and takes over path and title. The
// stream serves only as a test; no content is read here, so loading is left to derived classes.
BOOL CDocument::OnOpenDocument(LPCSTR path)
{
    std::ifstream file(path ? path : "", std::ios::binary);
    // The null test comes before is_directory, which needs a real path. Directories are tested
    // separately because on some platforms a stream opens on them without an error. Nothing of the
    // old document has been touched yet when this fails.
    if (!path || !*path || !file || std::filesystem::is_directory(path)) {
        AfxMessageBox("Failed to open document.", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    DeleteContents();
    SetModifiedFlag(FALSE);
    m_strPathName = path;
    // The title is the last part of the path: "/tmp/a.txt" gives "a.txt".
    SetTitle(std::filesystem::path(path).filename().string().c_str());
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

// Drops the view from the list and clears its pointer back, but only if that still points here, so
// a view since attached to another document keeps its link.
void CDocument::RemoveView(CView* view)
{
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    if (view && view->m_pDocument == this)
        view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject)
{
    // A view's update may serve messages that end views (its own among
    // them): each is told only while it is still one of the document's.
    const std::vector<CView*> views = m_views;
    for (CView* v : views) {
        // The sender is skipped because it made the change itself; a null sender reaches all the
        // views.
        if (v != sender && std::find(m_views.begin(), m_views.end(), v) != m_views.end())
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
    // Attaches the view while it is being created, so GetDocument already works when
    // OnInitialUpdate runs. A view created without a context stays without a document.
    if (context && context->m_pCurrentDoc)
        context->m_pCurrentDoc->AddView(this);
    return 0;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(); }
void CView::OnDraw(CDC*) {}

// The paint context must live across OnDraw: its constructor begins the painting and its
// destructor ends it.
void CView::OnPaint()
{
    CPaintDC dc(this);
    OnDraw(&dc);
}

// As with the frame, the view deletes itself after its window is gone, so it must be created with
// new.
void CView::PostNcDestroy() { delete this; }

// The view's own handlers come first, then the document's. As the frame asks the view first,
// document handlers also come before those of the frame.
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
    // Attaches the control on the first exchange only, in whichever direction that runs; later
    // exchanges find its window set and leave it alone.
    if (dx && dx->m_pDlgWnd && !control.m_hWnd)
        control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    if (!dx || !dx->m_pDlgWnd)
        return;
    // When saving, text goes from the control to the variable; otherwise it goes from the variable
    // to the control.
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

// Builds the view from the dialog template m_nIDTemplate. Both lookups come before the widget is
// made, so a missing module or template returns null with nothing to free.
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
    // Templates give their size in dialog units, which are converted here to pixels.
    m_totalSize = CSize(hd::ui::DialogUnitsToPixelsX(it->second.cx), hd::ui::DialogUnitsToPixelsY(it->second.cy));
    BuildControls(it->second, widget, this);
    return widget;
}

// Fills the controls from the variables before the general update, so OnUpdate in a derived class
// finds them filled.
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

// The template owns its document. The frame is not deleted here, since it deletes itself when its
// window ends.
CSingleDocTemplate::~CSingleDocTemplate() { delete m_pDocument; }

// The frame goes first, so its views end while their document still exists. The document is only
// emptied and stays with the template. The frame is found by handle because the user may have
// closed it already.
void CSingleDocTemplate::CloseAllDocuments()
{
    if (CWnd* frame = CWnd::FromHandle(m_frame))
        frame->DestroyWindow();
    if (m_pDocument)
        m_pDocument->OnCloseDocument();
}

// An empty or null path means a new document. The first call makes document and frame; later calls
// reuse both. Returns null when the document cannot be opened or made, or when no frame can be
// created.
CDocument* CSingleDocTemplate::OpenDocumentFile(LPCSTR path, BOOL makeVisible)
{
    const bool open = path && *path;
    bool created = false;
    if (!m_pDocument) {
        m_pDocument = m_newDocument ? m_newDocument() : nullptr;
        if (!m_pDocument)
            return nullptr;
        m_pDocument->m_pDocTemplate = this;
        created = true;
    } else if (open && !m_pDocument->SaveModified()) {
        // SaveModified returned false, so the open is called off and the current document stays as
        // it was.
        return nullptr;
    }
    if (!(open ? m_pDocument->OnOpenDocument(path) : m_pDocument->OnNewDocument())) {
        // Only a document made by this very call is deleted; an older one may still be attached to
        // the views of the open frame.
        if (created) {
            delete m_pDocument;
            m_pDocument = nullptr;
        }
        return nullptr;
    }
    if (auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandle(m_frame))) {
        frame->UpdateFrameTitle(m_pDocument); // one frame per document
        return m_pDocument;
    }
    CFrameWnd* frame = m_newFrame ? m_newFrame() : nullptr;
    if (!frame)
        return nullptr;
    // Lives on the stack, which suffices because the frame and view read it during LoadFrame.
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
    // The first frame becomes the main window when none is set, so closing it ends the program
    // through PostNcDestroy.
    if (CWinApp* app = AfxGetApp(); app && !app->m_pMainWnd)
        app->m_pMainWnd = frame;
    frame->InitialUpdateFrame(m_pDocument, makeVisible);
    return m_pDocument;
}

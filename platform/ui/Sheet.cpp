// Property sheets and their pages.
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace hd::ui::detail;

namespace {

// Shows a tabbed property sheet with OK, Cancel, Apply and Help buttons, modal or modeless, on Qt
// widgets. BuildSheet creates the window with a placeholder in each tab; SetActivePage then has
// MakePage swap in the real page the first time it is needed. Tab clicks arrive through
// OnTabChanged, button presses through OnCommand, and both can be refused by a page whose
// OnKillActive fails. Tab positions must match m_pages, and m_bSwitching marks tab changes made by
// the code itself.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;

// Gives the focus to the first control of a page that Tab reaches (enabled,
// not hidden), as the sheet does when it opens on a page whose
// initialisation left the focus to it.
void FocusFirstTabStop(QWidget* page)
{
    if (!page)
        return;
    // The focus chain is a ring, so the walk ends when it comes back to the page or leaves its
    // descendants.
    for (QWidget* w = page->nextInFocusChain(); w && w != page && page->isAncestorOf(w); w = w->nextInFocusChain()) {
        // The test is isHidden, not isVisible: the first page is built before the sheet is shown,
        // when no control is visible yet.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

class SheetWidget : public QDialog {
public:
    using QDialog::QDialog;
    // Null until BuildSheet sets it after CreateEx; until then reject falls back to QDialog and
    // tab signals find no sheet.
    HWND handle = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* buttonStrip = nullptr;
    std::vector<QWidget*> buttons; // in their order from the left
    // Qt calls this for Escape and for closing the window. Sending IDCANCEL instead lets the pages
    // get their OnCancel and EndDialog choose how to finish; done() does not come back through
    // here.
    void reject() override
    {
        if (CWnd* w = CWnd::FromHandle(handle))
            w->SendMessage(WM_COMMAND, IDCANCEL, 0);
        else
            QDialog::reject();
    }
};

SheetWidget* Sheet(const CWnd* w) { return dynamic_cast<SheetWidget*>(w->Widget()); }

// Searches the module current on the calling thread, at each call. The module that holds the
// page's template must therefore be current when the page's caption is read and when its tab and
// window are made.
const hd::ui::DialogTemplate* FindTemplate(UINT id)
{
    const hd::ui::ResourceModule* module = hd::ui::FindResources(AfxGetResourceHandle());
    if (!module)
        return nullptr;
    auto it = module->dialogs.find(id);
    return it == module->dialogs.end() ? nullptr : &it->second;
}

} // namespace

// ---------------------------------------------------------------- CPropertyPage

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), m_nIDCaption(captionId) {}

// The caption string wins over the template's caption; with no string id, or one that fails to
// load, the template's is used, and without a template the caption is empty.
CString CPropertyPage::GetCaption() const
{
    CString caption;
    if (m_nIDCaption && caption.LoadString(m_nIDCaption))
        return caption;
    const hd::ui::DialogTemplate* t = FindTemplate(m_nIDTemplate);
    return t ? CString(t->caption) : CString();
}

QWidget* CPropertyPage::CreateWidget(const CREATESTRUCT&, QWidget* parent)
{
    const hd::ui::DialogTemplate* t = FindTemplate(m_nIDTemplate);
    if (!t)
        return nullptr;
    auto* page = new QWidget(parent);
    // Template sizes are dialog units. With an average character width of 6 pixels, 200 units
    // across become 200 * 6 / 4 = 300 pixels.
    page->setMinimumSize(hd::ui::DialogUnitsToPixelsX(t->cx), hd::ui::DialogUnitsToPixelsY(t->cy));
    BuildControls(*t, page, this);
    return page;
}

// The first activation comes right after MakePage has run OnInitDialog, so only later ones refill
// the controls from the members.
BOOL CPropertyPage::OnSetActive()
{
    if (m_bFirstSetActive)
        m_bFirstSetActive = FALSE;
    else if (m_hWnd)
        UpdateData(FALSE);
    return TRUE;
}
// Copies the controls into the members. FALSE keeps the page active: SetActivePage and Apply both
// stop on it.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

// Goes through OnOK, which clears the modified mark, so the next Apply passes this page over. When
// the sheet closes with OK, a modified page gets OnOK here and once more from OnCommand.
BOOL CPropertyPage::OnApply()
{
    OnOK();
    return TRUE;
}

// Closes nothing, as a page is only part of the sheet; EndDialog finishes the sheet as a whole.
void CPropertyPage::OnOK() { m_bModified = FALSE; }
void CPropertyPage::OnCancel() {}

// Clearing the mark leaves the Apply button as it is; a successful Apply of the sheet disables it.
void CPropertyPage::SetModified(BOOL changed)
{
    m_bModified = changed;
    if (changed && m_pSheet)
        m_pSheet->PageModified();
}

// ---------------------------------------------------------------- CPropertySheet

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : m_caption(caption ? caption : ""), m_pParentWnd(parent)
{
    m_psh.nStartPage = selectPage;
}

// The pages are not deleted, but must still exist here. Clearing the back pointer keeps a page
// that outlives the sheet from calling it in SetModified.
CPropertySheet::~CPropertySheet()
{
    for (CPropertyPage* page : m_pages)
        page->m_pSheet = nullptr;
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    if (!page)
        return;
    page->m_pSheet = this;
    m_pages.push_back(page);
    // Before the window exists the list is enough, since CreateWidget makes the tabs from it.
    // Afterwards a placeholder is appended, so that the tab index stays equal to the page index.
    if (SheetWidget* sheet = m_hWnd ? Sheet(this) : nullptr) {
        auto* placeholder = new QWidget;
        sheet->tabs->addTab(placeholder, QString::fromLatin1(static_cast<LPCSTR>(page->GetCaption())));
    }
}

void CPropertySheet::RemovePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return;
    CPropertyPage* page = m_pages[static_cast<std::size_t>(index)];
    if (SheetWidget* sheet = m_hWnd ? Sheet(this) : nullptr) {
        // Removing the current tab makes Qt select another and signal it; the flag keeps
        // OnTabChanged from taking that for a click.
        m_bSwitching = TRUE;
        QWidget* tab = sheet->tabs->widget(index);
        sheet->tabs->removeTab(index);
        m_bSwitching = FALSE;
        // removeTab does not delete the widget. A built page's widget goes with its window, while
        // a placeholder has no window and is deleted directly.
        if (page->m_hWnd)
            page->DestroyWindow();
        else
            delete tab;
    }
    page->m_pSheet = nullptr;
    m_pages.erase(m_pages.begin() + index);
    if (m_nActive >= GetPageCount())
        m_nActive = GetPageCount() - 1;
}

// Null outside the range, so GetActivePage gives null while m_nActive is -1 and no page is asked
// to give up activation.
CPropertyPage* CPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(m_nActive); }

void CPropertySheet::SetTitle(LPCSTR title)
{
    m_caption = title ? title : "";
    if (m_hWnd)
        SetWindowText(m_caption.c_str());
}

QWidget* CPropertySheet::CreateWidget(const CREATESTRUCT& cs, QWidget* parent)
{
    auto* sheet = new SheetWidget(parent);
    sheet->setWindowTitle(QString::fromLatin1(cs.lpszName ? cs.lpszName : ""));
    auto* layout = new QVBoxLayout(sheet);
    sheet->tabs = new QTabWidget(sheet);
    layout->addWidget(sheet->tabs);
    // The buttons float over a strip of their height below the pages, so that
    // they can be moved one by one; PlaceButtons sets them right-aligned.
    sheet->buttonStrip = new QWidget(sheet);
    sheet->buttonStrip->setFixedHeight(kButtonHeight);
    layout->addWidget(sheet->buttonStrip);
    int buttonCount = 0;
    for (const auto& [id, label] : {std::pair<int, const char*>{IDOK, "OK"},
                                    {IDCANCEL, "Cancel"},
                                    {static_cast<int>(ID_APPLY_NOW), "&Apply"},
                                    {IDHELP, "Help"}}) {
        if (id == static_cast<int>(ID_APPLY_NOW) && (m_psh.dwFlags & PSH_NOAPPLYNOW))
            continue;
        if (id == IDHELP && !(m_psh.dwFlags & PSH_HASHELP))
            continue;
        auto* wrapper = new CButton;
        Bridge::Impl(wrapper)->temporary = true;
        CREATESTRUCT bcs;
        bcs.style = static_cast<LONG>(WS_CHILD | WS_VISIBLE | (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
        bcs.lpszClass = "BUTTON";
        bcs.lpszName = label;
        bcs.hMenu = reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id));
        bcs.cx = kButtonWidth;
        bcs.cy = kButtonHeight;
        // The parent is the sheet, not the strip, so PlaceButtons works in the sheet's
        // coordinates.
        QWidget* button = MakeControlWidget("BUTTON", label, static_cast<DWORD>(bcs.style), sheet, wrapper);
        button->resize(kButtonWidth, kButtonHeight);
        sheet->buttons.push_back(button);
        ++buttonCount;
        if (!Bridge::CreateFromWidget(wrapper, button, bcs))
            delete wrapper;
        // Apply starts disabled; PageModified enables it.
        if (id == static_cast<int>(ID_APPLY_NOW))
            button->setEnabled(false);
    }
    // Three buttons need 3 * 75 + 2 * 6 = 237 pixels, four need 318. The strip only reserves this
    // room in the layout.
    sheet->buttonStrip->setMinimumWidth(buttonCount * kButtonWidth + (buttonCount - 1) * kButtonGap);
    for (CPropertyPage* page : m_pages) {
        // A placeholder of the page's size, so the sheet is as large as its largest page from the start.
        auto* placeholder = new QWidget;
        if (const hd::ui::DialogTemplate* t = FindTemplate(page->GetTemplateId()))
            placeholder->setMinimumSize(hd::ui::DialogUnitsToPixelsX(t->cx), hd::ui::DialogUnitsToPixelsY(t->cy));
        sheet->tabs->addTab(placeholder, QString::fromLatin1(static_cast<LPCSTR>(page->GetCaption())));
    }
    // Connected after the tabs are added, so that Qt's selection of the first one is not reported.
    // The sheet is looked up by handle at each signal, not captured.
    QObject::connect(sheet->tabs, &QTabWidget::currentChanged, sheet, [sheet](int index) {
        if (auto* self = dynamic_cast<CPropertySheet*>(CWnd::FromHandle(sheet->handle)))
            self->OnTabChanged(index);
    });
    return sheet;
}

// Builds a page's window on first need and puts it in place of its placeholder; a page already
// built is left alone. Does not activate it: that is left to SetActivePage.
BOOL CPropertySheet::MakePage(int index)
{
    CPropertyPage* page = GetPage(index);
    SheetWidget* sheet = Sheet(this);
    if (!page || !sheet)
        return FALSE;
    if (page->m_hWnd)
        return TRUE;
    const hd::ui::DialogTemplate* t = FindTemplate(page->GetTemplateId());
    if (!t)
        return FALSE;
    if (!page->CreateEx(0, "#32770", page->GetCaption(), WS_CHILD | WS_VISIBLE, 0, 0,
                        hd::ui::DialogUnitsToPixelsX(t->cx), hd::ui::DialogUnitsToPixelsY(t->cy), m_hWnd, 0))
        return FALSE;
    m_bSwitching = TRUE;
    QWidget* placeholder = sheet->tabs->widget(index);
    sheet->tabs->removeTab(index);
    delete placeholder;
    sheet->tabs->insertTab(index, page->Widget(), QString::fromLatin1(static_cast<LPCSTR>(page->GetCaption())));
    // m_nActive is still the page being left. Going from page 0 to page 2, the tabs stay on 0 here
    // until SetActivePage moves them.
    sheet->tabs->setCurrentIndex(m_nActive >= 0 ? m_nActive : index);
    m_bSwitching = FALSE;
    // OnInitDialog returns FALSE when the page has set the focus itself. Only the page the sheet
    // opens on gets the focus this way; later tab changes leave it alone.
    if (page->OnInitDialog() && m_nActive < 0)
        FocusFirstTabStop(page->Widget());
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return FALSE;
    // Without a window the index is only remembered, for BuildSheet to start on.
    if (!m_hWnd) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    if (index == m_nActive)
        return TRUE;
    // The old page is asked before anything changes, so a refusal, or a new page that can't be
    // built, leaves m_nActive as it was.
    if (CPropertyPage* old = GetActivePage(); old && old->m_hWnd && !old->OnKillActive())
        return FALSE;
    if (!MakePage(index))
        return FALSE;
    m_nActive = index;
    m_bSwitching = TRUE;
    Sheet(this)->tabs->setCurrentIndex(index);
    m_bSwitching = FALSE;
    GetPage(index)->OnSetActive();
    return TRUE;
}

// A page that is not in the sheet gives FALSE; one added twice is found at its first place.
BOOL CPropertySheet::SetActivePage(CPropertyPage* page)
{
    for (int i = 0; i < GetPageCount(); ++i) {
        if (m_pages[static_cast<std::size_t>(i)] == page)
            return SetActivePage(i);
    }
    return FALSE;
}

void CPropertySheet::OnTabChanged(int index)
{
    if (m_bSwitching || index == m_nActive)
        return;
    // Qt has already moved to the clicked tab when this runs, so a refusal has to move it back.
    const int previous = m_nActive;
    if (!SetActivePage(index)) {
        // The page that was active refused to be left: stay there.
        m_bSwitching = TRUE;
        Sheet(this)->tabs->setCurrentIndex(previous);
        m_bSwitching = FALSE;
    }
}

// The button is missing when the sheet has PSH_NOAPPLYNOW, and there is none before the window
// exists.
void CPropertySheet::PageModified()
{
    if (CWnd* apply = m_hWnd ? GetDlgItem(static_cast<int>(ID_APPLY_NOW)) : nullptr)
        apply->EnableWindow(TRUE);
}

BOOL CPropertySheet::BuildSheet(CWnd* parent)
{
    if (!parent)
        parent = AfxGetMainWnd();
    if (!CreateEx(0, "#32770", m_caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, parent ? parent->m_hWnd : nullptr, 0))
        return FALSE;
    Sheet(this)->handle = m_hWnd;
    // With no active page, SetActivePage can't mistake the start page for the current one, and
    // MakePage knows that the sheet is opening.
    m_nActive = -1;
    // A start page out of range becomes the first: 5 in a sheet of three pages gives 0.
    const int start = m_psh.nStartPage < static_cast<UINT>(GetPageCount()) ? static_cast<int>(m_psh.nStartPage) : 0;
    if (GetPageCount() > 0 && !SetActivePage(start)) {
        DestroyWindow();
        return FALSE;
    }
    // The size must be settled first, as PlaceButtons reckons from the sheet's width and height.
    Widget()->adjustSize();
    PlaceButtons();
    OnInitDialog();
    // An OnInitDialog that ends a modeless sheet destroys the window; the result is then FALSE.
    if (m_hWnd)
        CenterWindow(parent);
    return m_hWnd != nullptr;
}

void CPropertySheet::PlaceButtons()
{
    SheetWidget* sheet = Sheet(this);
    if (!sheet || !sheet->buttonStrip)
        return;
    // Right-aligned on the strip's line, inside the layout's margins (the
    // strip itself may not be laid out yet while the sheet is hidden).
    const QMargins margins = sheet->layout() ? sheet->layout()->contentsMargins() : QMargins();
    const int top = sheet->height() - margins.bottom() - kButtonHeight;
    // Placed from the right, last button first. In a sheet 400 wide with a margin of 9, x starts
    // at 391: Apply lands at 316, Cancel at 235, OK at 154.
    int x = sheet->width() - margins.right();
    for (auto it = sheet->buttons.rbegin(); it != sheet->buttons.rend(); ++it) {
        x -= kButtonWidth;
        (*it)->setGeometry(x, top, kButtonWidth, kButtonHeight);
        (*it)->raise();
        x -= kButtonGap;
    }
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

// Returns the result given to EndDialog, IDCANCEL if the modal state can't begin, or -1 if the
// sheet can't be built. Off the GUI thread the whole call is run over there.
std::intptr_t CPropertySheet::DoModal()
{
    if (!hd::ui::OnGuiThread()) {
        std::intptr_t result = -1;
        hd::ui::RunOnGuiThread([this, &result] { result = DoModal(); });
        return result;
    }
    hd::ui::EnsureApplication();
    m_nResult = IDCANCEL;
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    if (!hd::ui::GetUiService()->BeginModal(owner ? owner->m_hWnd : nullptr, m_caption))
        return IDCANCEL;
    // Set before building, so that an EndDialog during initialisation takes the modal way; the
    // check below then skips the init action.
    m_bModal = TRUE;
    if (!BuildSheet(m_pParentWnd)) {
        m_bModal = FALSE;
        return -1;
    }
    const HWND self = m_hWnd;
    QPointer<QWidget> widget = Widget();
    if (widget && m_bModal)
        hd::ui::detail::RunSheetInitAction(*this);
    hd::ui::detail::RunModalDialog(*this, self, m_bModal, widget, [this](int result) { EndDialog(result); });
    return m_nResult;
}

BOOL CPropertySheet::Create(CWnd* parent)
{
    m_bModal = FALSE;
    if (!BuildSheet(parent))
        return FALSE;
    ShowWindow(SW_SHOW);
    return TRUE;
}

// A modal sheet is finished through QDialog::done, a modeless one by destroying its window. The
// result is stored even when there is no widget.
void CPropertySheet::EndDialog(int result)
{
    m_nResult = result;
    QWidget* widget = Widget();
    if (!widget)
        return;
    if (m_bModal) {
        m_bModal = FALSE;
        static_cast<QDialog*>(widget)->done(result);
    } else {
        DestroyWindow();
    }
}

BOOL CPropertySheet::Apply()
{
    // Only the active page needs the check: the others passed theirs when they were left.
    if (CPropertyPage* active = GetActivePage(); active && active->m_hWnd && !active->OnKillActive())
        return FALSE;
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = GetPage(i);
        // Pages never opened or not modified are skipped. A page that refuses is brought to the
        // front, but those before it have already been applied and stay so.
        if (page->m_hWnd && page->IsModified() && !page->OnApply()) {
            SetActivePage(i);
            return FALSE;
        }
    }
    if (CWnd* apply = GetDlgItem(static_cast<int>(ID_APPLY_NOW)))
        apply->EnableWindow(FALSE);
    return TRUE;
}

// Takes the same path as a click. TRUE means the command was handled, not that the sheet closed:
// OK refused by a page also gives TRUE.
BOOL CPropertySheet::PressButton(int button)
{
    switch (button) {
    case PSBTN_OK: return OnCommand(IDOK, 0);
    case PSBTN_CANCEL: return OnCommand(IDCANCEL, 0);
    case PSBTN_APPLYNOW: return OnCommand(ID_APPLY_NOW, 0);
    default: return FALSE;
    }
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    // A nonzero high word is a control's notification code other than a plain click, which the
    // buttons below don't use.
    if (HIWORD(wParam) != 0)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        // A refusal still counts as handled, and the sheet stays open.
        if (!Apply())
            return TRUE;
        for (CPropertyPage* page : m_pages) {
            if (page->m_hWnd)
                page->OnOK();
        }
        EndDialog(IDOK);
        return TRUE;
    case IDCANCEL:
        for (CPropertyPage* page : m_pages) {
            if (page->m_hWnd)
                page->OnCancel();
        }
        EndDialog(IDCANCEL);
        return TRUE;
    case ID_APPLY_NOW:
        Apply();
        return TRUE;
    default: return FALSE;
    }
}

// Closing the window counts as Cancel, so the built pages get their OnCancel.
void CPropertySheet::OnClose() { OnCommand(IDCANCEL, 0); }

// Dialogs from templates, modal and modeless.
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"

#include <QDialog>

using namespace hd::ui::detail;

namespace {

// Builds a window and its controls from a dialog template and runs it as a modal or modeless
// dialog. DoModal and Create both go through BuildDialog, then OnInitDialog, which fills the
// controls, then the init action if the dialog is still there. OK and Cancel arrive as WM_COMMAND
// in OnCommand and reach EndDialog by way of OnOK or OnCancel; Escape takes the same path because
// reject sends IDCANCEL. EndDialog stores the result that DoModal returns, and m_bModal tells it
// whether to finish the QDialog or only hide it.
class DialogWidget : public QDialog {
public:
    using QDialog::QDialog;
    // Filled in by BuildDialog once CreateEx has succeeded; reject looks the dialog up by it each
    // time instead of keeping a pointer.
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
    // With base units of 6 by 13, a template of 200 by 100 units becomes 300 by 163 pixels.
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
    // A template marked as a child still becomes a top-level window with a caption.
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
    if (!hd::ui::OnGuiThread()) {
        // A dialog asked for by a worker runs on the user-interface thread while the worker waits.
        std::intptr_t result = -1;
        hd::ui::RunOnGuiThread([this, &result] { result = DoModal(); });
        return result;
    }
    hd::ui::EnsureApplication();
    // Stands as the answer if the dialog closes without EndDialog.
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
    // OnInitDialog may end or destroy the dialog, so the handle and a guarded widget pointer are
    // taken first and tested afterwards; an EndDialog shows by the cleared m_bModal.
    const HWND self = m_hWnd;
    QPointer<QWidget> widget = Widget();
    OnInitDialog();
    if (CWnd::FromHandle(self) == this && widget && m_bModal)
        hd::ui::detail::RunDialogInitAction(*this);
    RunModalDialog(*this, self, m_bModal, widget, [this](int result) { EndDialog(result); });
    return m_nResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_nIDTemplate = templateId;
    m_bModal = FALSE;
    if (!BuildDialog(parent))
        return FALSE;
    OnInitDialog();
    // OnInitDialog, and then showing, can destroy the window, so the handle is tested before each
    // step.
    if (m_hWnd)
        ShowWindow(SW_SHOW);
    if (m_hWnd)
        hd::ui::detail::RunDialogInitAction(*this);
    return m_hWnd != nullptr;
}

void CDialog::EndDialog(int result)
{
    m_nResult = result;
    QWidget* widget = Widget();
    if (!widget)
        return;
    if (m_bModal) {
        // Cleared before done, so a repeated EndDialog finds the dialog no longer modal and only
        // hides it.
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
    // The high word is the notification code. An edit control with id 1 sending EN_CHANGE gives
    // 0x03000001, which must not count as OK.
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

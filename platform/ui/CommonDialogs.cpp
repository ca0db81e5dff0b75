// The open and save-file dialog and the print dialog, through the UI service.
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiService.h"

// Both dialogs only hold their settings until DoModal hands them to the UI service, with the main
// window as owner when no parent was given. After IDOK the file dialog answers its name queries
// from the stored path, and the print dialog holds a device context.
CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExt, LPCSTR fileName, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : m_bOpen(openFileDialog), m_defaultExt(defaultExt), m_fileName(fileName), m_filter(filter), m_pParent(parent)
{
    m_ofn.Flags = flags;
}

std::intptr_t CFileDialog::DoModal()
{
    CWnd* owner = m_pParent ? m_pParent : AfxGetMainWnd();
    const std::string path = hd::ui::GetUiService()->FileDialog(owner ? owner->m_hWnd : nullptr, m_bOpen != FALSE,
                                                               m_defaultExt.str(), m_fileName.str(), m_ofn.Flags,
                                                               m_filter.str());
    if (path.empty())
        return IDCANCEL;
    // Stored only on success, so a cancelled run leaves the earlier path in place.
    m_path = CString(path);
    return IDOK;
}

CString CFileDialog::GetFileName() const
{
    const int slash = m_path.ReverseFind('/');
    return slash >= 0 ? m_path.Mid(slash + 1) : m_path;
}

CString CFileDialog::GetFileExt() const
{
    const CString name = GetFileName();
    const int dot = name.ReverseFind('.');
    return dot >= 0 ? name.Mid(dot + 1) : CString();
}

CString CFileDialog::GetFileTitle() const
{
    const CString name = GetFileName();
    // The last dot divides: "/tmp/a.tar.gz" gives the title "a.tar" and the extension "gz".
    const int dot = name.ReverseFind('.');
    return dot >= 0 ? name.Left(dot) : name;
}

CPrintDialog::CPrintDialog(BOOL printSetupOnly, DWORD flags, CWnd* parent)
    : m_bSetupOnly(printSetupOnly), m_pParent(parent)
{
    m_pd.Flags = flags | PD_RETURNDC;
}

CPrintDialog::~CPrintDialog()
{
    if (m_hDC)
        DeleteDC(m_hDC);
}

std::intptr_t CPrintDialog::DoModal()
{
    if (m_hDC) {
        // A second run must release the context of the first, or it would leak.
        DeleteDC(m_hDC);
        m_hDC = nullptr;
    }
    CWnd* owner = m_pParent ? m_pParent : AfxGetMainWnd();
    m_hDC = hd::ui::GetUiService()->PrintDialog(owner ? owner->m_hWnd : nullptr, m_pd.Flags);
    return m_hDC ? IDOK : IDCANCEL;
}

// The caller takes over the context; clearing the member keeps the destructor from deleting it.
HDC CPrintDialog::DetachPrinterDC()
{
    HDC dc = m_hDC;
    m_hDC = nullptr;
    return dc;
}

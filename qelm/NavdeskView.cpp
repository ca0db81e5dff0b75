#include "qelm/NavdeskView.h"

#include "qelm/MainFrame.h"
#include "qelm/Resource.h"

namespace qelm {

BOOL CNavdeskDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument())
        return FALSE;
    return TRUE;
}

CNavdeskView::CNavdeskView() : CFormView(IDD_NAVDESK_FORM) {}

void CNavdeskView::DoDataExchange(CDataExchange* dx)
{
    CFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_NAVTREE, m_tree);
}

void CNavdeskView::OnInitialUpdate()
{
    CFormView::OnInitialUpdate();
    m_tree.CreateImageLists();
    CRect client;
    GetClientRect(&client);
    OnSize(SIZE_RESTORED, client.Width(), client.Height());
}

void CNavdeskView::OnSize(UINT, int cx, int cy)
{
    if (!m_tree.m_hWnd)
        return;
    CRect r;
    m_tree.GetWindowRect(&r);
    POINT topLeft{r.left, r.top};
    ScreenToClient(&topLeft);
    const int margin = std::max<int>(0, topLeft.y);
    m_tree.SetWindowPos(nullptr, margin, margin, cx - 2 * margin, cy - 2 * margin, SWP_NOMOVE | SWP_NOZORDER);
    if (m_bTreeVisible) {
        if (auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame()))
            frame->SetNavPaneHeight(cy - 2 * margin);
    }
}

void CNavdeskView::OnClose()
{
    // Storage windows open from the tree come with the applet launch; none can be open yet.
}

void CNavdeskView::OnDestroy()
{
    // The records go with the tree's items when the frame closes.
    if (m_tree.m_hWnd)
        m_tree.ReleaseItemRecords(TVI_ROOT, TRUE);
    CFormView::OnDestroy();
}

} // namespace qelm

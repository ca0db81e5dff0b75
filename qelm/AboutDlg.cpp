/*
 * Fills the About box with the product name from the string resources and the version text, and
 * builds the matching menu entry from the same name string.
 */
#include "qelm/AboutDlg.h"

#include "qelm/Resource.h"

namespace qelm {

CAboutDlg::CAboutDlg(CWnd* parent) : CDialog(IDD_ABOUTBOX, parent) {}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CString product;
    product.LoadString(IDS_PRODUCT_NAME);
    SetWindowText("About " + product);
    SetDlgItemText(IDC_ABOUT_VERSION, product + " " + kVersionText);
    return TRUE;
}

CString AboutMenuText()
{
    CString product, text;
    product.LoadString(IDS_PRODUCT_NAME);
    text.Format("&About %s...", static_cast<LPCSTR>(product));
    return text;
}

} // namespace qelm

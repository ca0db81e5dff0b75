#pragma once
#include "platform/ui/Afx.h"

namespace qelm {

// The About box (dialog 100): the product name and the version.
class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
};

// "&About %s..." with the product name.
CString AboutMenuText();

} // namespace qelm

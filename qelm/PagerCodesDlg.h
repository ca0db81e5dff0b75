#pragma once
// "Pager Codes": the code the event service pages for each kind of fault,
// one "PageCodes" subkey per kind with its status digit position and code,
// and the small entry dialog that changes one code.
#include "platform/ui/Afx.h"

#include <string>

namespace qelm {

// An edit that takes digits and backspace only; anything else beeps.
class CDigitEdit : public CEdit {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CPageCodeEntryDlg : public CDialog {
public:
    explicit CPageCodeEntryDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    // A code text the dialog takes: digits for a number of at most 32 bits
    // (empty counts as 0).
    static bool CodeFits(const std::string& text);

    std::string m_strCode;
    std::string m_strCaption;

private:
    CDigitEdit m_edit;
};

class CPagerCodesDlg : public CDialog {
public:
    explicit CPagerCodesDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // Writes the default table when the "PageCodes" key is missing.
    static void CreateDefaultCodes();
    // Orders rows by their position.
    static int ComparePositions(LPARAM first, LPARAM second, LPARAM sortData);

    void OnEdit();
    CListCtrl* List() const;

    int m_nSelected = -1;
};

} // namespace qelm

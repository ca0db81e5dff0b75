#pragma once
// Dialogs from templates, and property sheets of pages.
#include "platform/ui/AfxFrame.h"

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------- dialogs

// A dialog from a template of the current resource module. Modal with
// DoModal, or modeless with Create. The IDOK and IDCANCEL buttons call OnOK
// and OnCancel.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
    ~CDialog() override;
    virtual std::intptr_t DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* dx);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    UINT GetTemplateId() const { return m_nIDTemplate; }
    BOOL IsModal() const { return m_bModal; }

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    BOOL BuildDialog(CWnd* parent);
    int m_nResult = IDCANCEL;
    BOOL m_bModal = FALSE;
};

namespace hd::ui {
// The innermost modal dialog or property sheet running on the user-interface
// thread (asked there), or null; tests find the dialog they drive with it.
HWND ActiveModalDialog();
} // namespace hd::ui

// ---------------------------------------------------------------- property sheets

constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
// The sheet has a Help button (IDHELP).
constexpr DWORD PSH_HASHELP = 0x0200;
constexpr UINT ID_APPLY_NOW = 0x3021;
constexpr int PSBTN_OK = 1;
constexpr int PSBTN_CANCEL = 2;
constexpr int PSBTN_APPLYNOW = 3;

class CPropertySheet;

// One page of a property sheet, from a dialog template; its window is made
// when the page is first shown. The sheet calls OnSetActive and OnKillActive
// as pages change, OnApply for changed pages on OK and Apply, and OnOK or
// OnCancel of every page made when the sheet ends. Each time a page becomes
// active again, OnSetActive copies its members to its controls.
class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    void OnOK() override;
    void OnCancel() override;
    void SetModified(BOOL changed = TRUE);
    BOOL IsModified() const { return m_bModified; }
    CPropertySheet* GetSheet() const { return m_pSheet; }
    CString GetCaption() const;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;

private:
    friend class CPropertySheet;
    CPropertySheet* m_pSheet = nullptr;
    UINT m_nIDCaption;
    BOOL m_bModified = FALSE;
    BOOL m_bFirstSetActive = TRUE;
};

// Pages on tabs with OK, Cancel, Apply (unless PSH_NOAPPLYNOW) and Help (with
// PSH_HASHELP), right-aligned in that order below the pages. The buttons are
// child windows of the sheet by id: they can be shown, hidden, enabled and
// moved (client coordinates of the sheet). Modal with DoModal; modeless with
// Create, where OK and Cancel end the sheet's window.
class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(LPCSTR caption = nullptr, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;
    void AddPage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_nActive; }
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    void SetTitle(LPCSTR title);
    virtual std::intptr_t DoModal();
    virtual BOOL Create(CWnd* parent = nullptr);
    BOOL PressButton(int button);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    // Enables the Apply button when a page has changes.
    void PageModified();
    // TRUE while the sheet runs modally (until it ends).
    BOOL IsModal() const { return m_bModal; }

    struct {
        DWORD dwFlags = 0;
        UINT nStartPage = 0;
    } m_psh;

protected:
    QWidget* CreateWidget(const CREATESTRUCT& cs, QWidget* parent) override;
    BOOL PaintsItself() const override { return FALSE; }

private:
    BOOL BuildSheet(CWnd* parent);
    BOOL MakePage(int index);
    void PlaceButtons();
    void OnTabChanged(int index);
    BOOL Apply();

    std::string m_caption;
    CWnd* m_pParentWnd;
    std::vector<CPropertyPage*> m_pages;
    int m_nActive = -1;
    int m_nResult = IDCANCEL;
    BOOL m_bModal = FALSE;
    BOOL m_bSwitching = FALSE;
};

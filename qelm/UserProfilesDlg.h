#pragma once
// "User Profile Configuration": the people and devices the event service
// notifies, rows of [Profiles], and the profile sheet with its General,
// Pager, Mail and Script pages.
#include "qelm/RecordListDlg.h"
#include "qelm/db/ConsoleDb.h"

#include "platform/ui/Afx.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace qelm {

class CPgGeneral : public CPropertyPage {
public:
    CPgGeneral();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Whether the name typed (or given, before the page is shown) is one.
    bool HasName() const;

    CString m_strName;
    CString m_strDescription;
    int m_bEditMode = 0;
    LONG m_nProfileId = 0;
};

// A page of one action of the profile: an "Enabled" box that enables the
// page's fields (a click on a box among them, like an edit, changes the
// page), and the flag bit of [Profiles].[Flags] that it stands for.
class CPgProfileAction : public CPropertyPage {
public:
    CPgProfileAction(UINT templateId, UINT enabledId, std::initializer_list<UINT> fields);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL WasShown() const { return m_bShown; }

    int m_bEnabled = 0;

protected:
    // Shows a validation failure on this page; FALSE.
    BOOL Refuse(UINT control, const char* text);

private:
    void EnableFields(BOOL enable);
    UINT m_enabledId;
    std::vector<UINT> m_fields;
    BOOL m_bShown = FALSE;
};

class CPgPager : public CPgProfileAction {
public:
    CPgPager();
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnApply() override;

    // The four low bits of [Flags] that the boxes give.
    LONG FlagBits() const;
    // Start and end in seconds since midnight ("HH:MM" each); both 0 when
    // paging is off.
    std::pair<int, int> ScheduleSeconds() const;
    // Fills the fields from a row.
    void Load(const CDbProfile& row);

    int m_bAlphanumeric = 0;
    int m_bErrors = 0;
    int m_bWarnings = 0;
    int m_bInformation = 0;
    CString m_strPagerNumber;
    CString m_strPagerId;
    CString m_strStartTime = "00:00";
    CString m_strEndTime = "00:00";
    int m_bEditMode = 0;
    LONG m_nProfileId = 0;
};

// The mail that the event service has the messenger send: the login name
// and password of the sender's mailbox and the recipient.
class CPgMail : public CPgProfileAction {
public:
    CPgMail();
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnApply() override;

    void Load(const CDbProfile& row);
    // Writes the mail columns and flag into a row being edited or added.
    void Store(CDbProfile& row) const;

    CString m_strLogin;
    CString m_strPassword;
    CString m_strRecipient;
};

// The program that the event service runs.
class CPgScript : public CPgProfileAction {
public:
    CPgScript();
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnApply() override;

    void Load(const CDbProfile& row);
    void Store(CDbProfile& row) const;

    CString m_strProgram;

private:
    void Browse();
};

// The pages outlive the sheet that refers to them.
struct ProfileSheetPages {
    CPgGeneral m_general;
    CPgPager m_pager;
    CPgMail m_mail;
    CPgScript m_script;
};

class CDlgProfilePropSheet : public ProfileSheetPages, public CPropertySheet {
public:
    CDlgProfilePropSheet(LPCSTR caption, CWnd* parent = nullptr, UINT firstPage = 0);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

class CUserProfilesDlg : public CRowListDlg<CDbProfile> {
public:
    // The dialog opens a database of its own on `databasePath`.
    explicit CUserProfilesDlg(std::string databasePath, CWnd* parent = nullptr);

    void OnNew() override;
    void OnEdit() override;
};

} // namespace qelm

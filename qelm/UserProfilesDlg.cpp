/*
 * Edits the rows of [Profiles] through a sheet of four pages. For a new profile a fresh row is
 * filled from the pages; for an existing one the row is copied into the pages, and after OK it is
 * fetched again and written back. Three pages share the row's m_Flags, so each one replaces its
 * own bits and keeps the rest. The pages check their fields in OnApply, while the sheet itself
 * checks the name. Database writes run in a transaction, and the list box is changed only after it
 * has ended.
 */
#include "qelm/UserProfilesDlg.h"

#include "qelm/EventSetupResource.h"
#include "qelm/db/EventSettings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qelm {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "HH:MM" of digits.
bool IsClockText(const std::string& t)
{
    return t.size() == 5 && IsDigit(t[0]) && IsDigit(t[1]) && t[2] == ':' && IsDigit(t[3]) && IsDigit(t[4]);
}

// Needs a text that passed IsClockText, as it reads fixed positions unchecked: "17:45" gives 1 *
// 10 + 7 = 17.
int Hours(const std::string& t)
{
    return (t[0] - '0') * 10 + (t[1] - '0');
}

// The same precondition holds as for Hours; "17:45" gives 45.
int Minutes(const std::string& t)
{
    return (t[3] - '0') * 10 + (t[4] - '0');
}

// Shows a validation failure on a page of the sheet: the page comes to the
// front, the program beeps, the control gets the focus and the message is
// shown with a stop icon; FALSE, so the sheet stays open.
BOOL RefuseOnPage(CPropertyPage& page, UINT control, const char* text)
{
    // The page comes forward first because a control on a hidden page can't usefully take the
    // focus.
    if (CPropertySheet* sheet = page.GetSheet())
        sheet->SetActivePage(&page);
    return RefuseField(page, control, text);
}

// Turns seconds since midnight into the form IsClockText accepts, dropping odd seconds: 63000 is
// 1050 minutes, which gives "17:30".
std::string ClockOfSeconds(int seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", (seconds / 60) / 60, (seconds / 60) % 60);
    return text;
}

// Seconds since midnight of a time text read as "%d:%d"; 0 when it is not one.
int SecondsOfClock(const std::string& t)
{
    int hours = 0, minutes = 0;
    if (std::sscanf(t.c_str(), "%d:%d", &hours, &minutes) != 2)
        return 0;
    // The reverse of ClockOfSeconds: "17:30" gives (17 * 60 + 30) * 60 = 63000. Ranges are not
    // checked here; CPgPager::OnApply does that for an enabled pager.
    return (hours * 60 + minutes) * 60;
}

} // namespace

// ---------------------------------------------------------------- General

CPgGeneral::CPgGeneral() : CPropertyPage(IDD_PROFILE_GENERAL) {}

BOOL CPgGeneral::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    return TRUE;
}

void CPgGeneral::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, IDC_PROFILE_NAME, m_strName);
    DDX_Text(dx, IDC_PROFILE_DESCRIPTION, m_strDescription);
}

bool CPgGeneral::HasName() const
{
    CString name = m_strName;
    // The sheet asks before the edit control has been copied into m_strName, so the control's own
    // text counts. Without a window the member is all there is.
    if (m_hWnd)
        GetDlgItemText(IDC_PROFILE_NAME, name);
    return !IsBlankName(name);
}

BOOL CPgGeneral::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (HIWORD(wParam) == EN_CHANGE)
        SetModified();
    return CPropertyPage::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- Pager

CPgPager::CPgPager()
    : CPgProfileAction(IDD_PROFILE_PAGER, IDC_PAGER_ENABLED,
                       {IDC_PAGER_NUMBER, IDC_PAGER_START, IDC_PAGER_END, IDC_PAGER_ALPHANUMERIC, IDC_PAGER_ID,
                        IDC_PAGER_INFORMATION, IDC_PAGER_WARNINGS, IDC_PAGER_ERRORS})
{
}

void CPgPager::Load(const CDbProfile& row)
{
    // The bit is reduced to 1 or 0 because the member holds a check box state, not a mask.
    m_bEnabled = (row.m_Flags & evw::kProfilePaging) ? 1 : 0;
    m_bErrors = (row.m_Flags & evw::kProfileErrors) ? 1 : 0;
    m_bWarnings = (row.m_Flags & evw::kProfileWarnings) ? 1 : 0;
    m_bInformation = (row.m_Flags & evw::kProfileInformation) ? 1 : 0;
    m_bAlphanumeric = row.m_PagerAlphanumeric ? 1 : 0;
    m_strPagerId = row.m_PagerId.c_str();
    m_strPagerNumber = row.m_PagerDialString.c_str();
    // Midnight stands in both fields when paging is off or the stored schedule can't be parsed.
    m_strStartTime = "00:00";
    m_strEndTime = "00:00";
    if (m_bEnabled) {
        if (const auto schedule = evw::ParsePagerSchedule(row.m_PagerSchedule)) {
            m_strStartTime = ClockOfSeconds(schedule->first).c_str();
            m_strEndTime = ClockOfSeconds(schedule->second).c_str();
        }
    }
}

// Gives only the bits of this page's own boxes, so a caller with an existing row has to merge them
// with the other pages' bits.
LONG CPgPager::FlagBits() const
{
    return (m_bEnabled ? evw::kProfilePaging : 0) | (m_bErrors ? evw::kProfileErrors : 0) |
           (m_bWarnings ? evw::kProfileWarnings : 0) | (m_bInformation ? evw::kProfileInformation : 0);
}

std::pair<int, int> CPgPager::ScheduleSeconds() const
{
    // With paging off the time fields were never checked, so they are ignored and the schedule
    // becomes 0 to 0.
    if (!m_bEnabled)
        return {0, 0};
    return {SecondsOfClock(m_strStartTime.str()), SecondsOfClock(m_strEndTime.str())};
}

void CPgPager::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_PAGER_ENABLED, m_bEnabled);
    DDX_Check(dx, IDC_PAGER_ALPHANUMERIC, m_bAlphanumeric);
    DDX_Check(dx, IDC_PAGER_ERRORS, m_bErrors);
    DDX_Check(dx, IDC_PAGER_WARNINGS, m_bWarnings);
    DDX_Check(dx, IDC_PAGER_INFORMATION, m_bInformation);
    DDX_Text(dx, IDC_PAGER_NUMBER, m_strPagerNumber);
    DDX_Text(dx, IDC_PAGER_ID, m_strPagerId);
    DDX_Text(dx, IDC_PAGER_START, m_strStartTime);
    DDX_Text(dx, IDC_PAGER_END, m_strEndTime);
}

BOOL CPgPager::OnApply()
{
    // Without a window there are no controls to read, and the checks run on the values the members
    // already hold.
    if (m_hWnd)
        UpdateData(TRUE);
    // A disabled pager may hold anything. The shape is tested before the range because Hours and
    // Minutes rely on it: "7:30" fails the shape, "24:00" the range, and "23:59" is the latest
    // time accepted. Start and end are not compared, so 22:00 to 06:00 passes.
    if (m_bEnabled) {
        const std::string start = m_strStartTime.str();
        const std::string end = m_strEndTime.str();
        if (m_strPagerNumber.str().empty())
            return Refuse(IDC_PAGER_NUMBER, "Pager number required");
        if (!IsClockText(start))
            return Refuse(IDC_PAGER_START, "24 Hour [HH]:[MM] time format required  for Start Time.");
        if (Hours(start) > 23 || Minutes(start) > 59)
            return Refuse(IDC_PAGER_START, "Invalid Start Time value.");
        if (!IsClockText(end))
            return Refuse(IDC_PAGER_END, "24 Hour [HH]:[MM] time format required  for End Time.");
        if (Hours(end) > 23 || Minutes(end) > 59)
            return Refuse(IDC_PAGER_END, "Invalid End Time value.");
    }
    return CPropertyPage::OnApply();
}

// ---------------------------------------------------------------- Every action page; Mail, Script

CPgProfileAction::CPgProfileAction(UINT templateId, UINT enabledId, std::initializer_list<UINT> fields)
    : CPropertyPage(templateId), m_enabledId(enabledId), m_fields(fields)
{
}

BOOL CPgProfileAction::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    m_bShown = TRUE;
    // Has to follow the base call, so that the fields match the enabled state the page was loaded
    // with.
    EnableFields(m_bEnabled);
    if (CWnd* enabled = GetDlgItem(static_cast<int>(m_enabledId)))
        enabled->SetFocus();
    // FALSE tells the dialog manager that the focus has been set here; TRUE would let it move the
    // focus to its own default control.
    return FALSE;
}

void CPgProfileAction::EnableFields(BOOL enable)
{
    for (UINT id : m_fields)
        if (CWnd* control = GetDlgItem(static_cast<int>(id)))
            control->EnableWindow(enable);
}

BOOL CPgProfileAction::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (id == m_enabledId && code == BN_CLICKED) {
        SetModified();
        // The box is asked directly because m_bEnabled changes only at the next data exchange.
        EnableFields(IsDlgButtonChecked(static_cast<int>(m_enabledId)) == 1);
        return TRUE;
    }
    // BN_CLICKED is 0, a code that other commands can carry too, so a click counts as a change
    // only when it comes from one of the page's fields.
    if (code == EN_CHANGE ||
        (code == BN_CLICKED && std::find(m_fields.begin(), m_fields.end(), id) != m_fields.end()))
        SetModified();
    return CPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPgProfileAction::Refuse(UINT control, const char* text)
{
    return RefuseOnPage(*this, control, text);
}

CPgMail::CPgMail()
    : CPgProfileAction(IDD_PROFILE_MAIL, IDC_MAIL_ENABLED, {IDC_MAIL_LOGIN, IDC_MAIL_PASSWORD, IDC_MAIL_RECIPIENT})
{
}

void CPgMail::Load(const CDbProfile& row)
{
    m_bEnabled = (row.m_Flags & evw::kProfileMail) ? 1 : 0;
    m_strLogin = row.m_EmailLoginName.c_str();
    m_strPassword = row.m_EmailPassword.c_str();
    m_strRecipient = row.m_EmailRecepient.c_str();
}

void CPgMail::Store(CDbProfile& row) const
{
    // Clears this page's bit, then sets it again if the box is checked; paging and script bits
    // pass through. The texts are stored even with mail off, so they are still there when it is
    // switched on again.
    row.m_Flags = (row.m_Flags & ~evw::kProfileMail) | (m_bEnabled ? evw::kProfileMail : 0);
    row.m_EmailLoginName = m_strLogin.str();
    row.m_EmailPassword = m_strPassword.str();
    row.m_EmailRecepient = m_strRecipient.str();
}

void CPgMail::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_MAIL_ENABLED, m_bEnabled);
    DDX_Text(dx, IDC_MAIL_LOGIN, m_strLogin);
    DDX_Text(dx, IDC_MAIL_PASSWORD, m_strPassword);
    DDX_Text(dx, IDC_MAIL_RECIPIENT, m_strRecipient);
}

BOOL CPgMail::OnApply()
{
    if (m_hWnd)
        UpdateData(TRUE);
    if (m_bEnabled) {
        const std::string recipient = m_strRecipient.str();
        // Tested first because front() below needs at least one character.
        if (recipient.empty())
            return Refuse(IDC_MAIL_RECIPIENT, "Recipient required");
        // One address: the messenger's command line ends each value at a switch.
        if (recipient.find_first_of(" \t\r\n") != std::string::npos || recipient.find('@') == std::string::npos ||
            recipient.front() == '-')
            return Refuse(IDC_MAIL_RECIPIENT, "Invalid Recipient address.");
        // An empty login passes, since it contains none of these characters.
        if (m_strLogin.str().find_first_of(" \t\r\n") != std::string::npos)
            return Refuse(IDC_MAIL_LOGIN, "Invalid Login name.");
    }
    return CPropertyPage::OnApply();
}

CPgScript::CPgScript() : CPgProfileAction(IDD_PROFILE_SCRIPT, IDC_SCRIPT_ENABLED, {IDC_SCRIPT_PROGRAM, IDC_SCRIPT_BROWSE})
{
}

void CPgScript::Load(const CDbProfile& row)
{
    m_bEnabled = (row.m_Flags & evw::kProfileScript) ? 1 : 0;
    m_strProgram = row.m_ScriptFilename.c_str();
}

void CPgScript::Store(CDbProfile& row) const
{
    // Works as in CPgMail::Store: only the script bit changes, and the path is kept while the
    // script is off.
    row.m_Flags = (row.m_Flags & ~evw::kProfileScript) | (m_bEnabled ? evw::kProfileScript : 0);
    row.m_ScriptFilename = m_strProgram.str();
}

void CPgScript::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_SCRIPT_ENABLED, m_bEnabled);
    DDX_Text(dx, IDC_SCRIPT_PROGRAM, m_strProgram);
}

void CPgScript::Browse()
{
    CString current;
    // The dialog starts from what is typed now, which may not have reached m_strProgram yet.
    GetDlgItemText(IDC_SCRIPT_PROGRAM, current);
    CFileDialog dialog(TRUE, nullptr, current.str().empty() ? nullptr : current.str().c_str(),
                       OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, "Programs (*)|*||", this);
    if (dialog.DoModal() != IDOK)
        return;
    SetDlgItemText(IDC_SCRIPT_PROGRAM, dialog.GetPathName().str().c_str());
    SetModified();
}

BOOL CPgScript::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Caught before the base class, which has the button among its fields and would mark the page
    // modified even if the file dialog is cancelled.
    if (LOWORD(wParam) == IDC_SCRIPT_BROWSE && HIWORD(wParam) == BN_CLICKED) {
        Browse();
        return TRUE;
    }
    return CPgProfileAction::OnCommand(wParam, lParam);
}

BOOL CPgScript::OnApply()
{
    if (m_hWnd)
        UpdateData(TRUE);
    if (m_bEnabled) {
        // The execute test alone isn't enough: directories normally carry that permission as well,
        // so they are ruled out separately. The access check uses the rights of the user running
        // the console.
        const std::string program = m_strProgram.str();
        if (program.empty())
            return Refuse(IDC_SCRIPT_PROGRAM, "Program required");
        // The event service starts it by its path, with no shell and no search.
        if (program.front() != '/' || ::access(program.c_str(), X_OK) != 0 || std::filesystem::is_directory(program))
            return Refuse(IDC_SCRIPT_PROGRAM, "The program must be given by its full path and be executable.");
    }
    return CPropertyPage::OnApply();
}

// ---------------------------------------------------------------- sheet

CDlgProfilePropSheet::CDlgProfilePropSheet(LPCSTR caption, CWnd* parent, UINT firstPage)
    : CPropertySheet(caption, parent, firstPage)
{
    // There is no Apply button, so the database is written only after the sheet has closed with
    // OK.
    m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_HASHELP;
    // The order of these calls sets the tab order and what firstPage counts: 0 is General, 3 is
    // Script. The pages are members of the sheet, so their values can still be read after DoModal.
    AddPage(&m_general);
    AddPage(&m_pager);
    AddPage(&m_mail);
    AddPage(&m_script);
}

BOOL CDlgProfilePropSheet::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDHELP && HIWORD(wParam) == 0) {
        WinHelp(HIDD_USER_PROFILES, HELP_CONTEXT);
        return TRUE;
    }
    // Checked here, before the base class handles OK, so a blank name is caught whichever page is
    // in front. Returning TRUE swallows the click and keeps the sheet open.
    if (LOWORD(wParam) == IDOK && HIWORD(wParam) == 0 && !m_general.HasName()) {
        RefuseOnPage(m_general, IDC_PROFILE_NAME,
                     "Name required. The profile is listed and chosen for notification lists by its name.");
        return TRUE;
    }
    return CPropertySheet::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- dialog

CUserProfilesDlg::CUserProfilesDlg(std::string databasePath, CWnd* parent)
    : CRowListDlg(IDD_USER_PROFILES,
                  {IDC_PROFILE_LIST, IDC_PROFILE_NEW, IDC_PROFILE_EDIT, IDC_PROFILE_REMOVE, HIDD_USER_PROFILES},
                  {.sql = "SELECT * FROM [Profiles]",
                   .linkColumn = "ProfileId",
                   .hiddenRow = std::nullopt,
                   .keptRow = std::nullopt,
                   .chooseFirstLeft = false},
                  std::move(databasePath), parent)
{
}

void CUserProfilesDlg::OnNew()
{
    // AddListed uses the list box without a null check, so a missing one has to stop the method
    // before a row is written.
    if (!List())
        return;
    CDlgProfilePropSheet sheet("New Profile", this);
    if (sheet.DoModal() != IDOK)
        return;
    const CPgGeneral& general = sheet.m_general;
    const CPgPager& pager = sheet.m_pager;
    const auto [start, end] = pager.ScheduleSeconds();
    LONG id = 0;
    InTransaction(*m_db, [&] {
        m_rs->AddNew();
        m_rs->m_Name = general.m_strName.str();
        m_rs->m_Description = general.m_strDescription.str();
        // Sets the whole flag value and so has to come before the two Store calls, which add their
        // bits to it; run later, it would wipe out mail and script.
        m_rs->m_Flags = pager.FlagBits();
        m_rs->m_PagerAlphanumeric = pager.m_bAlphanumeric ? TRUE : FALSE;
        m_rs->m_PagerId = pager.m_strPagerId.str();
        m_rs->m_PagerDialString = pager.m_strPagerNumber.str();
        m_rs->m_PagerSchedule = evw::FormatPagerSchedule(start, end);
        sheet.m_mail.Store(*m_rs);
        sheet.m_script.Store(*m_rs);
        m_rs->Update();
        // After Update a DAO recordset is not on the row just added. Moving to the last modified
        // bookmark makes that row current, so that m_Id is the new key.
        m_rs->SetBookmark(m_rs->GetLastModifiedBookmark());
        id = m_rs->m_Id;
    });
    // A failed transaction throws past this line, so a row that was rolled back is not listed.
    AddListed(general.m_strName.str(), id);
}

void CUserProfilesDlg::OnEdit()
{
    int sel = -1;
    LONG id = 0;
    // A double click in the list also ends up here, so the Edit button's state is no proof of a
    // selection.
    if (!ChosenRow(sel, id))
        return;
    CString listName;
    List()->GetText(sel, listName);

    CDlgProfilePropSheet sheet("Edit Profile", this);
    sheet.m_general.m_bEditMode = sheet.m_pager.m_bEditMode = 1;
    sheet.m_general.m_nProfileId = sheet.m_pager.m_nProfileId = id;
    {
        // The block closes this recordset before the sheet opens, so no row is held while the user
        // types.
        CDbProfile row(m_db.get());
        row.Open(dbOpenDynaset, "SELECT * FROM [Profiles] WHERE Id = ?", 0, {id});
        if (row.IsEOF())
            return;
        sheet.m_general.m_strName = listName;
        sheet.m_general.m_strDescription = row.m_Description.c_str();
        sheet.m_pager.Load(row);
        sheet.m_mail.Load(row);
        sheet.m_script.Load(row);
    }
    if (sheet.DoModal() != IDOK)
        return;
    const CPgGeneral& general = sheet.m_general;
    const CPgPager& pager = sheet.m_pager;
    InTransaction(*m_db, [&] {
        // The row is fetched again because it may have changed or gone while the sheet was open;
        // if it is gone, nothing is written.
        CDbProfile row(m_db.get());
        row.Open(dbOpenDynaset, "SELECT * FROM [Profiles] WHERE Id = ?", 0, {id});
        if (row.IsEOF())
            return;
        row.Edit();
        row.m_Name = general.m_strName.str();
        row.m_Description = general.m_strDescription.str();
        // A page never shown writes nothing: its fields are the row's own.
        if (pager.WasShown()) {
            const auto [start, end] = pager.ScheduleSeconds();
            // The mask takes out the pager page's bits and leaves the others, so switching paging
            // off doesn't disturb mail or script.
            row.m_Flags = (row.m_Flags & ~evw::kProfilePagerBits) | pager.FlagBits();
            row.m_PagerAlphanumeric = pager.m_bAlphanumeric ? TRUE : FALSE;
            row.m_PagerId = pager.m_strPagerId.str();
            row.m_PagerDialString = pager.m_strPagerNumber.str();
            row.m_PagerSchedule = evw::FormatPagerSchedule(start, end);
        }
        if (sheet.m_mail.WasShown())
            sheet.m_mail.Store(row);
        if (sheet.m_script.WasShown())
            sheet.m_script.Store(row);
        row.Update();
        row.Close();
    });
    // An unchanged name keeps its item, so the list is touched only for a rename.
    if (general.m_strName.str() != listName.str())
        Relist(sel, general.m_strName.str(), id);
    UpdateButtons();
}

} // namespace qelm

#pragma once
// "Properties..." of a folder, host or subsystem of the navigation tree: the
// modal item property sheet and its pages. Each page writes its own columns
// of the console database when the sheet ends with OK.
#include "qelm/HelpTopic.h"

#include "platform/ui/Afx.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDaoDatabase;

namespace qelm {

class CNavTree;

// Page templates and controls of the item property sheet.
constexpr UINT IDD_PROP_SYSTEM_GENERAL = 175;
constexpr UINT IDD_PROP_EVENT_NOTIFICATION = 176;
constexpr UINT IDD_PROP_SUBSYSTEM_GENERAL = 177;
constexpr UINT IDD_PROP_NOTES = 178;
constexpr UINT IDD_PROP_FOLDER_GENERAL = 179;
constexpr UINT IDD_PROP_FOLDER_EVENT = 185; // 180 is the Insert Object dialog's
constexpr UINT IDD_PROP_ERRORS = 305;

constexpr UINT IDC_PROP_NAME = 1059;
constexpr UINT IDC_PROP_STATE = 1012;
constexpr UINT IDC_PROP_AGENTS = 1020;
constexpr UINT IDC_PROP_TCPIP_NAME = 1001;
constexpr UINT IDC_PROP_TCPIP_ADDRESS = 1016;
constexpr UINT IDC_PROP_OPERATING_SYSTEM = 1017;
constexpr UINT IDC_PROP_PRODUCT = 1018;
constexpr UINT IDC_PROP_FIRMWARE = 1019;
constexpr UINT IDC_PROP_PAGER_NUMBER = 1015;
constexpr UINT IDC_PROP_PROCEDURE = 1014;
constexpr UINT IDC_PROP_PROCEDURE_TEXT = 1058;
constexpr UINT IDC_PROP_NUMBER_NOTE = 1060; // a host's number shared or unset
constexpr UINT IDC_PROP_NOTES = 1013;
constexpr UINT IDC_PROP_ERRORS = 1031;
// The state pictures, one per state code 0-4.
constexpr UINT IDC_PROP_IMAGE_GOOD = 1025;
constexpr UINT IDC_PROP_IMAGE_UNKNOWN = 1026;
constexpr UINT IDC_PROP_IMAGE_WARNING = 1023;
constexpr UINT IDC_PROP_IMAGE_FAILED = 1024;
constexpr UINT IDC_PROP_IMAGE_ROOT = 1027;
// Bitmaps of the states: folder 240-243, system 244-247, subsystem 248-251,
// the root folder 252.
constexpr UINT IDB_STATE_FOLDER = 240;
constexpr UINT IDB_STATE_SYSTEM = 244;
constexpr UINT IDB_STATE_SUBSYSTEM = 248;
constexpr UINT IDB_STATE_ROOT = 252;
constexpr UINT_PTR kStateTimer = 1;
constexpr UINT kStateTimerMs = 1000; // of the process clock
constexpr UINT kStatePollMs = 100;

// The picture control of a state code (0 when there is none).
UINT StateImageControl(int stateCode);
// "Good", "Unknown", "Warning", "Critical" of codes 0-3; empty for others.
const char* StateWord(int stateCode);
// The text of the notes edit as stored: each line followed by "\r\n".
std::string NotesForStorage(const std::string& editText);

// What the General pages share: the state picture and its refresh.
class CPgStateGeneral : public CPropertyPage {
public:
    using CPropertyPage::CPropertyPage;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    CString m_strName;
    CString m_strState;
    int m_nStateCode = 1;
    CNavTree* m_pTree = nullptr;
    HTREEITEM m_hItem = nullptr;
    // Whether the refresh timer runs (not for the root folder).
    BOOL TimerRunning() const { return m_bTimer; }

protected:
    void ShowState(int stateCode);
    // The system page also rewrites its state text on each tick.
    virtual void OnStateTick(int /*stateCode*/) {}
    BOOL m_bTimer = FALSE;
    std::uint64_t m_nextTick = 0;
};

class CPgSystemGeneral : public CPgStateGeneral {
public:
    CPgSystemGeneral();
    BOOL OnInitDialog() override;
    // Refuses a name the monitor list cannot hold; the page stays up.
    BOOL OnKillActive() override;
    BOOL OnApply() override;

    std::vector<std::string> m_agents;
    CString m_strTcpName;
    CString m_strTcpAddress;
    CString m_strOperatingSystem;
    DWORD m_dwAddress = 0;
    CDaoDatabase* m_db = nullptr;

protected:
    void OnStateTick(int stateCode) override;
};

class CPgSubsystemGeneral : public CPgStateGeneral {
public:
    CPgSubsystemGeneral();
    BOOL OnInitDialog() override;

    CString m_strProduct;
    CString m_strFirmware;
};

class CPgFolderGeneral : public CPgStateGeneral {
public:
    CPgFolderGeneral();
    BOOL OnInitDialog() override;
    BOOL OnApply() override;

    LONG m_nFolderId = 0;
    CDaoDatabase* m_db = nullptr;
};

// The notification list of an item; the host and subsystem page also keeps
// the item's pager identification number.
class CPgEventNotification : public CPropertyPage {
public:
    explicit CPgEventNotification(UINT templateId = IDD_PROP_EVENT_NOTIFICATION);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnApply() override;

    LONG m_nProcedureId = 0;
    LONG m_nNumber = 0;  // the item's [Number]
    DWORD m_dwKind = 0;  // kind mask of the item
    DWORD m_dwIdentifier = 0; // host address, subsystem or folder Id
    CDaoDatabase* m_db = nullptr;

protected:
    void ShowDescription(LONG procedureId);
    // A host's page tells when its number is unset or another host holds it.
    void ShowNumberNote();
    // The Id of the chosen list; -1 when none is chosen.
    LONG ChosenProcedure() const;
    BOOL m_bFilling = FALSE;
};

class CPgFolderEvent : public CPgEventNotification {
public:
    CPgFolderEvent();
};

class CPgNotes : public CPropertyPage {
public:
    CPgNotes();
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnApply() override;

    std::string m_strNotes;
    DWORD m_dwKind = 0;
    DWORD m_dwIdentifier = 0;
    CDaoDatabase* m_db = nullptr;

private:
    BOOL m_bFilling = FALSE;
};

class CPgErrors : public CPropertyPage {
public:
    CPgErrors();
    BOOL OnInitDialog() override;
    CString m_strErrors;
};

// The pages outlive the sheet that refers to them.
struct NavPropPages {
    std::vector<std::unique_ptr<CPropertyPage>> m_ownedPages;
};

class CDlgNavPropSheet : public NavPropPages, public CHelpTopicWnd<CPropertySheet> {
public:
    explicit CDlgNavPropSheet(LPCSTR caption, CWnd* parent = nullptr);
    template <class Page> Page& Add()
    {
        auto page = std::make_unique<Page>();
        Page& made = *page;
        m_ownedPages.push_back(std::move(page));
        AddPage(&made);
        return made;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

// Builds the item's sheet (title and pages by its kind, fields from the tree,
// the tree's database and, for a host or a subsystem, a fresh discovery of the
// host) and runs it. The discovery runs off the window's thread: the call
// returns at once and the sheet opens when the host has answered.
void ShowNavPropertySheet(CNavTree& tree, HTREEITEM item);

// Adds the sheet's templates and state bitmaps to the console's resources.
void AddNavPropResources(hd::ui::ResourceModule& module);

} // namespace qelm

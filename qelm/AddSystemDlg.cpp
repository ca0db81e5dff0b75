/*
 * Runs the Add System dialog, which stays open while one host after another is added to the
 * navigation tree. Apply, or Enter, starts a discovery through the owner's tree and returns; the
 * answer arrives later in a callback that hands it to Found. Found adds the subsystems to the
 * folder chosen at the time of Apply, or tells the user why nothing could be added. The owner
 * supplies the tree and is told when the dialog is cancelled.
 */
#include "qelm/AddSystemDlg.h"

#include "qelm/HostSystem.h"
#include "qelm/NavTree.h"
#include "qelm/Resource.h"

namespace qelm {

CAddSystemDlg::CAddSystemDlg() : CDialog(IDD_ADDSYSTEM) {}

BOOL CAddSystemDlg::Create(AddSystemOwner* owner, CWnd* parent, const std::string& folder)
{
    // Both members are set before the window is created, because OnInitDialog runs during the
    // creation and shows m_folder.
    m_owner = owner;
    m_folder = folder;
    return CDialog::Create(IDD_ADDSYSTEM, parent);
}

BOOL CAddSystemDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_ADDSYS_FOLDER, m_folder.c_str());
    for (UINT id : {IDC_ADDSYS_RESOLVED_LABEL, IDC_ADDSYS_ADDRESS})
        if (CWnd* control = GetDlgItem(static_cast<int>(id)))
            control->ShowWindow(SW_HIDE);
    if (CWnd* edit = GetDlgItem(IDC_ADDSYS_HOST))
        edit->SetFocus();
    return FALSE; // the focus is set
}

void CAddSystemDlg::SetInsertFolder(const std::string& folder)
{
    m_folder = folder;
    // Without a window the text is only stored, and OnInitDialog shows it later.
    if (m_hWnd)
        SetDlgItemText(IDC_ADDSYS_FOLDER, folder.c_str());
}

BOOL CAddSystemDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDC_ADDSYS_APPLY: OnApply(); return TRUE;
    case IDC_ADDSYS_HELP: AfxGetApp()->WinHelp(IDD_ADDSYSTEM, HELP_CONTEXT); return TRUE;
    default: return CDialog::OnCommand(wParam, lParam);
    }
}

// Enter presses Apply: the dialog stays open for the next host.
void CAddSystemDlg::OnOK() { OnApply(); }

// Hides the window and does not call the base class, whose EndDialog is meant for modal dialogs.
void CAddSystemDlg::OnCancel()
{
    if (m_owner)
        m_owner->AddSystemClosed();
    ShowWindow(SW_HIDE);
}

// The host of a name was in the tree before and nothing of it was added: the
// user is told under which name and in which folder the tree shows it (the
// name may differ from the one typed: another name of the same address, or a
// label the user gave it).
void CAddSystemDlg::TellKnownHost(CNavTree& tree, const std::string& hostText, DWORD address)
{
    // Searches the whole tree by address, not by name, so a host listed under another name is
    // found too.
    HTREEITEM item = tree.FindNavItem(TVI_ROOT, kNavHost, address);
    if (!item)
        return;
    const std::string label = tree.GetItemText(item).str();
    HTREEITEM folder = tree.GetParentItem(item);
    CString text;
    if (folder)
        text.Format("%s is already in the navigation tree as \"%s\" in the folder \"%s\".", hostText.c_str(),
                    label.c_str(), tree.GetItemText(folder).str().c_str());
    else
        text.Format("%s is already in the navigation tree as \"%s\".", hostText.c_str(), label.c_str());
    MessageBox(text, "Add System", MB_OK | MB_ICONINFORMATION);
}

void CAddSystemDlg::OnApply()
{
    CNavTree* tree = m_owner ? m_owner->AddSystemTree() : nullptr;
    if (!tree)
        return;
    SetDlgItemText(IDCANCEL, "Close");
    CString hostText;
    GetDlgItemText(IDC_ADDSYS_HOST, hostText);
    const std::string host = hostText.str();
    // The host goes under the folder that "Insert under:" shows now; the
    // dialog and the window answer while the host is asked.
    const NavItemRecord* folder = tree->Record(tree->SelectedFolder());
    // The callback keeps the folder's identifier and not its tree item, since the tree can change
    // before the host answers. 0 stands for no folder record.
    const DWORD folderId = folder ? folder->identifier : 0;
    tree->DiscoverHost(host, 0, host, [this, tree, host, folderId](CHostSystem& system) {
        // The answer may come when the window no longer exists; it is then dropped.
        if (m_hWnd)
            Found(*tree, host, folderId, system);
    });
    // Selects the whole host text so that typing the next name replaces it.
    if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(IDC_ADDSYS_HOST)))
        edit->SetSel(0, -1);
}

void CAddSystemDlg::Found(CNavTree& tree, const std::string& host, DWORD folderId, CHostSystem& system)
{
    auto showResolved = [this](bool show) {
        for (UINT id : {IDC_ADDSYS_RESOLVED_LABEL, IDC_ADDSYS_ADDRESS})
            if (CWnd* control = GetDlgItem(static_cast<int>(id)))
                control->ShowWindow(show ? SW_SHOW : SW_HIDE);
    };
    system.ShowNotices();
    if (system.m_state == kDiscoveryFound || system.m_state == kDiscoveryFoundLoginRefused) {
        SetDlgItemText(IDC_ADDSYS_ADDRESS, system.m_dotted.c_str());
        showResolved(true);
        // Must be asked before the loop below adds anything, or a host added just now would count
        // as known.
        const bool known = tree.FindNavItem(TVI_ROOT, kNavHost, system.m_address) != nullptr;
        HTREEITEM folder = tree.FindNavItem(TVI_ROOT, kNavFolder, folderId);
        // The folder may have been removed since Apply; the one selected now takes its place.
        if (!folder)
            folder = tree.SelectedFolder();
        bool added = false;
        // AddSystem stands left of the || so that it runs for each entry, even after one was
        // added. Results of false, true, false leave added true.
        for (const auto& entry : system.m_entries)
            added = tree.AddSystem(CSubsystemInfo(system, *entry), folder, TRUE) || added;
        if (known && !added)
            TellKnownHost(tree, host, system.m_address);
        // A refused login does not undo the additions: what was found stays in the tree, and this
        // message comes on top.
        if (system.m_state == kDiscoveryFoundLoginRefused) {
            CString format, text;
            format.LoadString(IDS_NOT_ALL_AGENTS);
            text.Format(format, host.c_str());
            MessageBox(text, nullptr, MB_OK | MB_ICONINFORMATION);
        }
    } else {
        showResolved(false);
        SetDlgItemText(IDC_ADDSYS_ADDRESS, "");
        // Stays null for states without a case below, and then no message is shown.
        const char* text = nullptr;
        switch (system.m_state) {
        case kDiscoveryInvalidHost: text = "Cannot locate host.  Please verify name and try again."; break;
        case kDiscoveryNoAnswer: text = "No agent running on specified host."; break;
        case kDiscoveryNothingFound: text = "Access denied.  You do not have permission to access this host."; break;
        default: break;
        }
        if (text)
            MessageBox(text, "Add System Error", MB_OK | MB_ICONEXCLAMATION);
    }
}

} // namespace qelm

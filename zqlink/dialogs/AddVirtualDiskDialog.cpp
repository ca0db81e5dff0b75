/*
 * Runs the dialog in which a new virtual disk is put together, either by clicking one of seven
 * vertices or by moving storage between two lists. A vertex click makes the model pick a
 * candidate; its size limits, best storage choice and RAID levels then fill the controls. Moving
 * rows or changing the RAID level by hand drops the vertex and marks the work as advanced changes.
 * The model holds the selection that OK acts on, so every list change has to be matched there.
 * Sizes are kept in MB whatever unit is shown.
 */
#include "zqlink/dialogs/AddVirtualDiskDialog.h"

#include "platform/registry/Profile.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/dialogs/AddVirtualDiskOptions.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/model/MOStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The position is the vertex number used by the model, so the order is a mapping: vertex 0 is
// button 8515 and vertex 2 is button 8517.
constexpr int kVertexButtons[7] = {8515, 8519, 8517, 8520, 8516, 8518, 8521};
// The order in which a focused frame looks for an enabled vertex.
constexpr int kCapacityControls[] = {avd::IDC_CAPACITY_GROUP, avd::IDC_CAPACITY,      avd::IDC_UNIT_MB,
                                     avd::IDC_UNIT_GB,        avd::IDC_MINIMUM_LABEL, avd::IDC_MAXIMUM_LABEL,
                                     avd::IDC_MINIMUM,        avd::IDC_MAXIMUM,       avd::IDC_MINIMUM_UNIT,
                                     avd::IDC_MAXIMUM_UNIT,   avd::IDC_EDIT_UNIT};
// The mode switches show or hide these as one block. A control added to the lower part of the
// dialog belongs here, or it stays visible in basic mode.
constexpr int kAdvancedControls[] = {avd::IDC_TARGET_LABEL, avd::IDC_TARGET_LIST, avd::IDC_AVAILABLE_LABEL,
                                     avd::IDC_AVAILABLE_LIST, avd::IDC_ADD,        avd::IDC_REMOVE,
                                     avd::IDC_OPTIONS,        avd::IDC_RAID_LABEL, avd::IDC_RAID_COMBO,
                                     avd::IDC_MEMBERS_LABEL,  avd::IDC_MEMBERS};

// Copies by length into a string of its own, so the result can outlive a temporary FNCString
// returned by the model.
std::string Str(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// Reading and writing the mode both go through this one profile, so they cannot drift apart.
hd::RegistryProfile Profile() { return hd::RegistryProfile("Tavimor", "Helmdeck"); }

// Holds the applet context for as long as the box is open and returns the button pressed, which
// the question boxes depend on.
int Box(CWnd* owner, const std::string& text, UINT type)
{
    AppletContextLock lock;
    return owner->MessageBox(text.c_str(), nullptr, type);
}

// Compares byte by byte: upper case sorts before lower case, and a name ending in 10 sorts before
// the same name ending in 2.
int CompareName(const StorageListItem& a, const StorageListItem& b)
{
    return std::strcmp(a.name.Data(), b.name.Data());
}

// Compares instead of subtracting, because with unsigned values 1 - 2 would wrap to a large
// positive number.
template <typename T>
int Compare(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Callback for SortItems: the first two arguments are the rows' item data and the third is the
// clicked column. A row without a record counts as equal to its neighbour. A channel or target of
// 255, shown as blank, sorts behind smaller numbers.
int CompareRows(LPARAM first, LPARAM second, LPARAM column)
{
    const auto* a = reinterpret_cast<const StorageListItem*>(first);
    const auto* b = reinterpret_cast<const StorageListItem*>(second);
    if (!a || !b)
        return 0;
    switch (column) {
    case 0: return CompareName(*a, *b);
    case 1: return Compare(a->channel, b->channel);
    case 2: return Compare(a->target, b->target);
    case 3: return Compare(a->capacityMB, b->capacityMB);
    default: return 0;
    }
}

} // namespace

namespace avd {
// Gives 0 for a vertex outside 0 to 6, so callers can pass the result to GetDlgItem and test for a
// missing button.
int VertexButton(int vertex) { return vertex >= 0 && vertex < 7 ? kVertexButtons[vertex] : 0; }
// The reverse of VertexButton: 8517 gives 2, and an ID that is not a vertex button gives -1.
int VertexOfButton(int id)
{
    for (int v = 0; v < 7; ++v) {
        if (kVertexButtons[v] == id)
            return v;
    }
    return -1;
}
} // namespace avd

// ---------------------------------------------------------------- subclassed controls

LRESULT CapacityEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Characters below 32 are control keys such as backspace (8); they must reach the edit control
    // unfiltered or editing would stop working.
    if (message != WM_CHAR || wParam < 32)
        return CEdit::WindowProc(message, wParam, lParam);
    const char c = static_cast<char>(wParam);
    if (!(c >= '0' && c <= '9') && c != '.') {
        MessageBeep(MB_OK);
        return 0;
    }
    // Unit 0 is MB, which is entered in whole numbers; a decimal point makes sense in GB only.
    if (c == '.' && unit == 0) {
        MessageBeep(MB_OK);
        return 0;
    }
    // The edit control applies the key first and the result is judged afterwards, since the caret
    // may be anywhere and the key may replace a selection. Typing 6 after 12.345 gives four
    // decimals, so the text from before the key is put back.
    CString before;
    GetWindowText(before);
    const LRESULT result = CEdit::WindowProc(message, wParam, lParam);
    CString after;
    GetWindowText(after);
    const std::string text = static_cast<LPCSTR>(after);
    const std::size_t point = text.find('.');
    if (point != std::string::npos && point >= 1 && text.size() - point - 1 > 3) {
        {
            AppletContextLock lock;
            MessageBox(avd::Text(8015, "Please limit the precision to three decimal places.").Data(), nullptr,
                       MB_OK | MB_ICONEXCLAMATION);
        }
        // Restoring the text reports a change again, so OnCapacityChange also picks up the
        // restored size.
        SetWindowText(before);
    }
    return result;
}

// The list handles the focus message first, so the dialog's choice of a row comes after the
// control's own focus work.
LRESULT StorageList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CListCtrl::WindowProc(message, wParam, lParam);
    if (message == WM_SETFOCUS && dialog)
        dialog->OnListFocus(*this);
    return result;
}

// Focus on the frame can select a vertex: the dialog then acts as if the first enabled button had
// been clicked.
LRESULT CharacteristicFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CButton::WindowProc(message, wParam, lParam);
    if (message == WM_SETFOCUS && dialog)
        dialog->OnCharacteristicFocus();
    return result;
}

// ---------------------------------------------------------------- dialog

AddVirtualDiskDialog::AddVirtualDiskDialog(VirtualDiskConfigModel* model, ModeSwitch* modes, CWnd* parent)
    : CDialog(avd::IDD_ADD_VIRTUAL_DISK, parent), model_(model), modes_(modes)
{
    avd::RegisterResources();
    // The controls report focus through these pointers, so they are set before OnInitDialog
    // attaches the controls to their windows.
    available_.dialog = this;
    target_.dialog = this;
    frame_.dialog = this;
    // The texts and the accelerators come from this library's resources.
    AppletContextLock lock;
    // The index here is a position, not a RAID level. FillRaidCombo maps the level codes to it,
    // for example code 6 to entry 2 and code 7 to entry 4, so both must change together.
    raidNames_[0] = avd::Text(8021, "Striped Device Group (RAID 0)");
    raidNames_[1] = avd::Text(8022, "Mirrored Device Group (RAID 1)");
    raidNames_[2] = avd::Text(8023, "Striped Mirrored Device Group (RAID 0+1)");
    raidNames_[3] = avd::Text(8203, "Striped Parity Device Group (RAID 5)");
    raidNames_[4] = avd::Text(8026, "JBOD (single disk selected)");
    accelerators_ = LoadAcceleratorsA(ZqlinkResourceHandle(), avd::IDD_ADD_VIRTUAL_DISK);
}

AddVirtualDiskDialog::~AddVirtualDiskDialog()
{
    // Covers a dialog that goes away in the middle of a drag; after a finished drop the pointer is
    // null and this does nothing.
    delete dragImage_;
}

std::intptr_t AddVirtualDiskDialog::DoModal()
{
    // Lives until the modal loop returns, so the context covers creation of the dialog as well as
    // its message handling.
    AppletContextLock lock;
    return CDialog::DoModal();
}

// The item data of a row is a pointer to the StorageListItem that the row owns. It is null while
// MoveSelectedRows is taking the record out, so callers test it.
StorageListItem* AddVirtualDiskDialog::Item(StorageList& list, int row) const
{
    return reinterpret_cast<StorageListItem*>(list.GetItemData(row));
}

// Works in a fixed order: attach the controls, measure the two heights while the full template is
// laid out, reset the model, build the columns, connect the handlers, and only then enter a mode
// and fill the list. The mode switch needs the heights and the attached lists.
BOOL AddVirtualDiskDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Any nonzero stored value counts as basic mode, which is also the default when nothing is
    // stored.
    basicMode_ = Profile().GetProfileInt("AVD", "mode", 1) != 0 ? 1 : 0;
    ModifyStyleEx(0, WS_EX_CONTEXTHELP);
    // Until they are subclassed the member objects have no window, so the calls on them below have
    // to come later.
    capacity_.SubclassDlgItem(avd::IDC_CAPACITY, this);
    available_.SubclassDlgItem(avd::IDC_AVAILABLE_LIST, this);
    target_.SubclassDlgItem(avd::IDC_TARGET_LIST, this);
    frame_.SubclassDlgItem(avd::IDC_CHARACTERISTIC, this);
    raid_.SubclassDlgItem(avd::IDC_RAID_COMBO, this);
    capacity_.LimitText(15);
    // Must agree with the MB button checked further down and with unit_, since the edit control
    // filters keys by its own copy.
    capacity_.unit = 0;

    CString title;
    GetWindowText(title);
    title_ = static_cast<LPCSTR>(title);
    // The two modes' sizes are those of the client area: the window's frame
    // (which a window manager gives it only once it is shown) is added when a
    // mode is applied.
    const int margin = 3 * GetSystemMetrics(SM_CYFRAME);
    CRect client;
    GetClientRect(&client);
    CRect label;
    GetDlgItem(avd::IDC_TARGET_LABEL)->GetWindowRect(&label);
    // GetWindowRect answers in screen coordinates, while the heights are measured from the top of
    // the client area.
    POINT labelTop{label.left, label.top};
    ScreenToClient(&labelTop);
    CRect members;
    GetDlgItem(avd::IDC_MEMBERS)->GetWindowRect(&members);
    POINT membersBottom{members.left, members.bottom};
    ScreenToClient(&membersBottom);
    fullWidth_ = client.Width();
    // Basic mode ends just above the target label, which cuts off the advanced part; advanced mode
    // ends below the members box. With a margin of 12 and the label at 200, the basic height is
    // 188.
    basicHeight_ = labelTop.y - margin;
    advancedHeight_ = membersBottom.y + margin;

    vertex_ = 0;
    writeBack_ = 0;
    initialize_ = 0;
    // Cache mode 3 is what OnOptions sets for write-back off, so the model starts in step with
    // writeBack_ and initialize_.
    model_->SetCacheMode(3);
    model_->SetInitialize(0);
    const std::string controller = Str(model_->GetControllerName());
    SetDlgItemText(avd::IDC_CONTROLLER, controller.c_str());
    SetWindowText((title_ + Str(model_->GetSystemName()) + " ,  " + controller).c_str());
    GetDlgItem(avd::IDC_SELECT_CONTROLLER)->ShowWindow(SW_HIDE);
    // Index 7 is one past the vertices 0 to 6: the text shown until a vertex is chosen.
    description_ = Str(model_->GetDescription(7));

    // Both lists share these 16-pixel images, with pure green as the transparent colour. Device
    // rows use image 4 and group rows image 2.
    images_.Create(avd::IDB_STORAGE_IMAGES, 16, 0, RGB(0, 255, 0));
    available_.SetImageList(&images_, LVSIL_SMALL);
    target_.SetImageList(&images_, LVSIL_SMALL);
    CClientDC dc(this);
    // Widths are measured with the dialog's device context instead of being fixed. The name column
    // gets 16 more, the width of a row image.
    const int nameWidth = dc.GetTextExtent("xxxxxxxxxxx").cx + 16;
    const int capacityWidth = dc.GetTextExtent("xxxxxxxxxxxxx").cx;
    for (StorageList* list : {&available_, &target_}) {
        list->InsertColumn(0, Str(model_->GetColumnHeading(0)).c_str(), LVCFMT_LEFT, nameWidth);
        for (int c = 1; c <= 2; ++c) {
            const std::string heading = Str(model_->GetColumnHeading(c));
            list->InsertColumn(c, heading.c_str(), LVCFMT_LEFT, dc.GetTextExtent(heading.c_str()).cx + 12);
        }
        list->InsertColumn(3, Str(model_->GetColumnHeading(3)).c_str(), LVCFMT_LEFT, capacityWidth);
    }

    // Commands and notifications.
    MapNotify(avd::IDC_ADD, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnAdd(); });
    MapNotify(avd::IDC_REMOVE, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnRemove(); });
    MapNotify(avd::IDC_MODE, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnToggleMode(); });
    MapNotify(avd::IDC_OPTIONS, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnOptions(); });
    MapNotify(avd::IDC_HELP_BUTTON, BN_CLICKED,
              [this](NMHDR*, LRESULT*) { ShowHelp(avd::IDD_ADD_VIRTUAL_DISK, HELP_CONTEXT); });
    // The vertex number is captured by value, so each button keeps its own instead of sharing the
    // loop variable.
    for (int v = 0; v < 7; ++v)
        MapNotify(kVertexButtons[v], BN_CLICKED, [this, v](NMHDR*, LRESULT*) { OnVertexButton(v); });
    MapNotify(avd::IDC_UNIT_MB, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnUnitChange(0); });
    MapNotify(avd::IDC_UNIT_GB, BN_CLICKED, [this](NMHDR*, LRESULT*) { OnUnitChange(1); });
    MapNotify(avd::IDC_CAPACITY, EN_CHANGE, [this](NMHDR*, LRESULT*) { OnCapacityChange(); });
    MapNotify(avd::IDC_RAID_COMBO, CBN_SELCHANGE, [this](NMHDR*, LRESULT*) { OnRaidLevelChange(); });
    for (StorageList* list : {&available_, &target_}) {
        // Source 1 marks the available list; the drag code relies on the same value to find the
        // opposite list.
        const int id = list->source == 1 ? avd::IDC_AVAILABLE_LIST : avd::IDC_TARGET_LIST;
        MapNotify(id, LVN_ITEMCHANGED, [this, list](NMHDR* h, LRESULT*) {
            const auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
            // The notification also comes when a row loses its selection, and with item -1 for
            // changes to all rows; neither says which members to show.
            if (nm && nm->iItem >= 0 && (nm->uNewState & (LVIS_SELECTED | LVIS_FOCUSED)))
                OnRowChanged(*list, nm->iItem);
        });
        MapNotify(id, LVN_COLUMNCLICK, [this, list](NMHDR* h, LRESULT*) {
            OnColumnClick(*list, reinterpret_cast<NMLISTVIEW*>(h)->iSubItem);
        });
        MapNotify(id, LVN_BEGINDRAG, [this, list](NMHDR* h, LRESULT*) {
            const auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
            OnBeginDrag(*list, nm->iItem, nm->ptAction);
        });
    }
    // During a drag the dialog has the mouse capture, so moves and the button release arrive here
    // and not at the list where the drag began.
    MapMessage(WM_MOUSEMOVE, [this](WPARAM flags, LPARAM l) -> LRESULT {
        if (dragSource_ && (flags & MK_LBUTTON))
            OnDragMove({GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM l) -> LRESULT {
        if (dragSource_)
            OnDrop({GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return 0;
    });
    // Drawing along with the background puts the triangle behind the vertex buttons.
    MapMessage(WM_ERASEBKGND, [this](WPARAM w, LPARAM) -> LRESULT {
        DrawTriangle(CDC::FromHandle(reinterpret_cast<HDC>(w)));
        return TRUE;
    });
    MapMessage(WM_HELP, [this](WPARAM, LPARAM l) -> LRESULT {
        const auto* info = reinterpret_cast<const HELPINFO*>(l);
        const int id = info ? info->iCtrlId : 0;
        // The help button opens help by itself when clicked, so a help request on it shows nothing
        // more.
        if (id == avd::IDC_HELP_BUTTON)
            return TRUE;
        ShowHelp(id > 0 ? static_cast<std::uintptr_t>(id) : avd::IDD_ADD_VIRTUAL_DISK, HELP_CONTEXTPOPUP);
        return TRUE;
    });
    MapMessage(WM_COMMANDHELP, [this](WPARAM, LPARAM l) -> LRESULT {
        ShowHelp(l ? static_cast<std::uintptr_t>(l) : avd::IDD_ADD_VIRTUAL_DISK, HELP_CONTEXT);
        return TRUE;
    });

    CheckDlgButton(avd::IDC_UNIT_MB, 1);
    Refresh();
    // Goes through modes_ instead of calling the switch methods directly, as OnToggleMode does.
    if (basicMode_)
        modes_->EnterBasicMode();
    else
        modes_->EnterAdvancedMode();
    for (int b : kVertexButtons)
        CheckDlgButton(b, 0);
    // Focus is placed by hand, and FALSE tells the framework to leave it there. On the
    // characteristic frame it would select a vertex at once.
    GetDlgItem(avd::IDC_CONTROLLER)->SetFocus();
    FillAvailableList();
    return FALSE;
}

void AddVirtualDiskDialog::ShowHelp(std::uintptr_t topic, UINT command) { ShowAvdHelp(topic, command); }

// ---------------------------------------------------------------- sizes and units

std::string AddVirtualDiskDialog::RowCapacityText(std::uint32_t mb) const
{
    char text[64];
    // A GB counts as 1000 MB here, so 18432 MB reads 18.432. The trailing space in both formats
    // separates the number from the unit text.
    if (unit_) {
        const FNCString format = avd::Text(8030, "%1.3f ");
        std::snprintf(text, sizeof text, "%1.3f ", mb / 1000.0);
        (void)format;
    } else {
        std::snprintf(text, sizeof text, "%u ", mb);
    }
    return std::string(text) + Str(model_->GetUnitText(unit_));
}

// Writes the stored sizes, description and members to the controls. It changes no state of its
// own, so it can be called after any update.
void AddVirtualDiskDialog::Refresh()
{
    SetDlgItemText(avd::IDC_DESCRIPTION, description_.c_str());
    SetDlgItemText(avd::IDC_MINIMUM, avd::FormatCapacity(minimum_, unit_).c_str());
    SetDlgItemText(avd::IDC_MAXIMUM, avd::FormatCapacity(maximum_, unit_).c_str());
    const std::string unitText = Str(model_->GetUnitText(unit_));
    for (int id : {avd::IDC_MINIMUM_UNIT, avd::IDC_MAXIMUM_UNIT, avd::IDC_EDIT_UNIT})
        SetDlgItemText(id, unitText.c_str());
    const std::string capacity = avd::FormatCapacity(requested_, unit_);
    CString shown;
    capacity_.GetWindowText(shown);
    // Setting the text reports a change and starts OnCapacityChange, so an equal text is left
    // alone. OnCapacityChange itself does not call Refresh, which keeps a half-typed number from
    // being reformatted.
    if (capacity != static_cast<LPCSTR>(shown))
        capacity_.SetWindowText(capacity.c_str());
    SetDlgItemText(avd::IDC_MEMBERS, members_.c_str());
}

// Caps the maximum at the limit for any virtual disk but leaves requested_ as it was, so callers
// follow up with SetRequestedSize.
void AddVirtualDiskDialog::SetSizeLimits(std::int32_t minimum, std::int32_t maximum)
{
    minimum_ = minimum;
    maximum_ = std::min(maximum, VirtualDiskConfigModel::kMaxSizeMB);
    Refresh();
}

// Caps the size, but does not check it against the displayed minimum and maximum; OnOK does that.
// The best choice for the current candidate is updated before Refresh, so the change reported by
// the edit box finds it already in place. The lists are not refilled here.
void AddVirtualDiskDialog::SetRequestedSize(std::int32_t size)
{
    requested_ = std::min(size, VirtualDiskConfigModel::kMaxSizeMB);
    model_->SetRequestedSize(requested_);
    if (VertexCandidate* candidate = model_->GetCurrentCandidate())
        VirtualDiskConfigModel::FindBestFitGroup(candidate, requested_);
    Refresh();
}

void AddVirtualDiskDialog::EnableCapacityControls(bool on)
{
    for (int id : kCapacityControls) {
        if (CWnd* w = GetDlgItem(id))
            w->EnableWindow(on);
    }
}

// Parses the box in the current unit. On failure requested_ keeps its value and false is returned,
// with a message only if report is set.
bool AddVirtualDiskDialog::ReadCapacity(bool report)
{
    CString text;
    capacity_.GetWindowText(text);
    std::string value = static_cast<LPCSTR>(text);
    value = value.substr(0, 63);
    std::int32_t mb = 0;
    if (!avd::ParseCapacity(value, unit_, mb)) {
        // No number at all (an empty box, a lone point): what is missing is a
        // size of at least the minimum, not a smaller one.
        if (report)
            Box(this, Str(avd::Text(8225, "Please enter a size value greater than or equal to the minimum displayed. ")),
                MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    requested_ = mb;
    return true;
}

void AddVirtualDiskDialog::OnCapacityChange()
{
    // Once the dialog is closing, a change in the box must no longer reach the model.
    if (ending_)
        return;
    CString text;
    capacity_.GetWindowText(text);
    std::int32_t mb = 0;
    // Text that is no number counts as 0 while typing, without a message; OnOK refuses a size
    // below 1.
    if (!avd::ParseCapacity(std::string(static_cast<LPCSTR>(text)).substr(0, 63), unit_, mb))
        mb = 0;
    requested_ = mb;
    model_->SetRequestedSize(mb);
    VertexCandidate* candidate = model_->GetCurrentCandidate();
    // After manual changes there is no candidate, so the size is stored and the chosen storage
    // stays as it is.
    if (!candidate)
        return;
    StorageChoice* before = candidate->best;
    VirtualDiskConfigModel::FindBestFitGroup(candidate, mb);
    // The lists are rebuilt only when the new size leads to another storage choice, so ordinary
    // typing does not disturb them.
    if (candidate->best != before) {
        model_->ClearSelection();
        // Order matters: the available list is filled with everything, then loses the rows of the
        // best choice, which go to the target list. Otherwise the same storage would appear in
        // both.
        FillAvailableList();
        RemoveBestChoiceRows(candidate);
        FillTargetList(candidate);
        FillRaidLevels(true, candidate);
    }
}

void AddVirtualDiskDialog::OnUnitChange(int unit)
{
    // The box must be read before unit_ changes. A typed 2 in GB would otherwise be taken as 2 MB.
    ReadCapacity(true);
    unit_ = unit;
    // The edit control decides by this copy whether a decimal point may be typed.
    capacity_.unit = unit;
    SetRequestedSize(requested_);
    // Row records keep their capacity in MB, so just the text of the capacity column is written
    // again.
    for (StorageList* list : {&available_, &target_}) {
        for (int row = 0; row < list->GetItemCount(); ++row) {
            if (StorageListItem* item = Item(*list, row))
                list->SetItemText(row, 3, RowCapacityText(item->capacityMB).c_str());
        }
    }
}

// ---------------------------------------------------------------- modes

void AddVirtualDiskDialog::SizeClientArea(int cx, int cy)
{
    // The frame is the difference between window and client size. If the window is 410 wide around
    // a client area of 400, asking for 400 sets 410. The position stays, so the zeros passed for
    // it have no effect.
    CRect window;
    GetWindowRect(&window);
    CRect client;
    GetClientRect(&client);
    SetWindowPos(nullptr, 0, 0, cx + window.Width() - client.Width(), cy + window.Height() - client.Height(),
                 SWP_NOMOVE | SWP_NOZORDER);
}

// Remembers the mode for the next time and leaves the model's selection alone, so switching modes
// loses no choice.
void AddVirtualDiskDialog::SwitchToBasicMode()
{
    basicMode_ = 1;
    Profile().WriteProfileInt("AVD", "mode", 1);
    EnableCapacityControls(model_->GetCurrentCandidate() != nullptr);
    // Hiding the controls, rather than just cutting them off, also takes them out of the Tab
    // order.
    for (int id : kAdvancedControls)
        GetDlgItem(id)->ShowWindow(SW_HIDE);
    GetDlgItem(avd::IDC_MEMBERS_LABEL)->EnableWindow(FALSE);
    GetDlgItem(avd::IDC_MEMBERS)->EnableWindow(FALSE);
    // A vertex can be clicked only if the model has a candidate for it.
    for (int v = 0; v < 7; ++v)
        GetDlgItem(kVertexButtons[v])->EnableWindow(model_->FindCandidate(v) != nullptr);
    // The button names the mode it leads to, not the current one.
    SetDlgItemText(avd::IDC_MODE, Str(model_->GetAdvancedButtonText()).c_str());
    SizeClientArea(fullWidth_, basicHeight_);
}

void AddVirtualDiskDialog::SwitchToAdvancedMode()
{
    basicMode_ = 0;
    Profile().WriteProfileInt("AVD", "mode", 0);
    // The window grows before the controls are shown, so they appear in an area that already
    // exists.
    SizeClientArea(fullWidth_, advancedHeight_);
    for (int id : kAdvancedControls)
        GetDlgItem(id)->ShowWindow(SW_SHOW);
    // Only device groups have members to list; with none chosen the label and box are greyed.
    if (model_->ChosenPartitions().IsEmpty()) {
        GetDlgItem(avd::IDC_MEMBERS_LABEL)->EnableWindow(FALSE);
        GetDlgItem(avd::IDC_MEMBERS)->EnableWindow(FALSE);
    }
    // Size, RAID level and options describe the target list's storage, so they are usable only
    // when it has rows.
    const bool any = target_.GetItemCount() > 0;
    for (int id : {avd::IDC_OPTIONS, avd::IDC_RAID_LABEL, avd::IDC_RAID_COMBO})
        GetDlgItem(id)->EnableWindow(any);
    EnableCapacityControls(any);
    SetDlgItemText(avd::IDC_MODE, Str(model_->GetBasicButtonText()).c_str());
    GetDlgItem(avd::IDC_ADD)->EnableWindow(TRUE);
    GetDlgItem(avd::IDC_REMOVE)->EnableWindow(TRUE);
    for (int v = 0; v < 7; ++v)
        GetDlgItem(kVertexButtons[v])->EnableWindow(model_->FindCandidate(v) != nullptr);
}

void AddVirtualDiskDialog::OnToggleMode()
{
    if (basicMode_)
        modes_->EnterAdvancedMode();
    else
        modes_->EnterBasicMode();
}

// ---------------------------------------------------------------- vertices

void AddVirtualDiskDialog::OnVertexButton(int vertex)
{
    const int id = avd::VertexButton(vertex);
    CWnd* button = GetDlgItem(id);
    if (!button)
        return;
    // A disabled vertex has no candidate, so its check mark is taken back and nothing else
    // happens.
    if (!button->IsWindowEnabled()) {
        CheckDlgButton(id, 0);
        return;
    }
    // The seven buttons are kept exclusive by hand: the clicked one is checked and the others are
    // cleared.
    for (int b : kVertexButtons)
        CheckDlgButton(b, b == id ? 1 : 0);
    if (advancedChanges_) {
        const std::string question = "Selecting a new vertex will reset all changes made in the advanced mode.";
        if (Box(this, question, MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) {
            // Advanced changes had already cleared the vertex, so unchecking this button restores
            // the state before the click.
            CheckDlgButton(id, 0);
            return;
        }
    }
    ApplyVertex(vertex);
}

void AddVirtualDiskDialog::ApplyVertex(int vertex)
{
    advancedChanges_ = false;
    model_->SelectVertex(vertex);
    VertexCandidate* candidate = model_->GetCurrentCandidate();
    // If the model did not move to this vertex, the controls keep showing what they had.
    if (!candidate || candidate->vertex != vertex)
        return;
    vertex_ = vertex;
    description_ = Str(model_->GetDescription(vertex));
    Refresh();
    EnableCapacityControls(true);
    // The limits come first because the requested size is taken from the new, capped maximum. The
    // lists follow, since the best choice depends on that size.
    SetSizeLimits(candidate->minimumMB, candidate->maximumMB);
    SetRequestedSize(maximum_);
    FillAvailableList();
    RemoveBestChoiceRows(candidate);
    FillTargetList(candidate);
    FillRaidLevels(true, candidate);
    if (model_->GetSelectionKind() == 1 && candidate->best && candidate->best->kind == StorageChoice::DeviceSet) {
        std::uint32_t previous = 0;
        bool first = true;
        for (CMOPhyDevice* device : candidate->best->devices) {
            MOStatusHandle s;
            const std::uint32_t capacity = device ? device->GetCapacity(s) : 0;
            // Comparing neighbours is enough to find a difference: 4000, 4000, 8000 is noticed at
            // the third device, and one message covers the whole set. The flag keeps the first
            // device from being compared with the initial 0.
            if (!first && capacity != previous) {
                Box(this,
                    "Devices of different sizes have been selected for this virtual disk\nin order to meet the "
                    "criteria you have specified.  If you create this\ndisk you will not be using all of the "
                    "available physical space on the\nselected devices.",
                    MB_OK | MB_ICONEXCLAMATION);
                break;
            }
            previous = capacity;
            first = false;
        }
    }
}

// Drops the vertex but keeps the lists and the chosen storage, so that the user can go on by hand.
// Without a candidate, later size changes no longer replace the target rows.
void AddVirtualDiskDialog::DeselectVertex()
{
    vertex_ = -1;
    description_.clear();
    model_->ClearCurrentCandidate();
    for (int b : kVertexButtons)
        CheckDlgButton(b, 0);
    Refresh();
}

// Acts only while no vertex is checked. Going through OnVertexButton means that the question about
// advanced changes is asked here too.
void AddVirtualDiskDialog::OnCharacteristicFocus()
{
    for (int b : kVertexButtons) {
        if (IsDlgButtonChecked(b))
            return;
    }
    for (int v = 0; v < 7; ++v) {
        CWnd* button = GetDlgItem(kVertexButtons[v]);
        if (button && button->IsWindowEnabled()) {
            OnVertexButton(v);
            return;
        }
    }
}

// ---------------------------------------------------------------- storage lists

int AddVirtualDiskDialog::InsertRow(StorageList& list, StorageListItem* item)
{
    // The list takes ownership of the record through the row's item data. If the row cannot be
    // inserted the record is deleted, so callers must not use it after this call.
    const int row = list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, list.GetItemCount(), item->name.Data(), 0, 0,
                                    item->image, reinterpret_cast<LPARAM>(item));
    if (row < 0) {
        delete item;
        return row;
    }
    SetRowTexts(list, row);
    return row;
}

void AddVirtualDiskDialog::SetRowTexts(StorageList& list, int row)
{
    const StorageListItem* item = Item(list, row);
    if (!item)
        return;
    char text[16];
    // 255 means that the row has no channel or target, as for a device group; its cell stays
    // blank.
    if (item->channel != 255) {
        std::snprintf(text, sizeof text, "%u ", item->channel);
        list.SetItemText(row, 1, text);
    }
    if (item->target != 255) {
        std::snprintf(text, sizeof text, "%u ", item->target);
        list.SetItemText(row, 2, text);
    }
    list.SetItemText(row, 3, RowCapacityText(item->capacityMB).c_str());
}

void AddVirtualDiskDialog::DeleteRow(StorageList& list, int row)
{
    // The record is freed first, because the pointer to it is found through the row.
    delete Item(list, row);
    list.DeleteItem(row);
}

// Deletes row 0 until none is left, freeing every record. Calling it on an empty list does
// nothing, so the closing paths may each clear the lists.
void AddVirtualDiskDialog::ClearList(StorageList& list)
{
    while (list.GetItemCount() > 0)
        DeleteRow(list, 0);
}

// Turns a choice into rows: one for each device, one for each partition's group, or a single one
// for a group. Null entries are skipped, and a null choice adds nothing.
void AddVirtualDiskDialog::InsertChoiceRows(StorageChoice* choice, StorageList& list)
{
    if (!choice)
        return;
    MOStatusHandle s;
    if (choice->kind == StorageChoice::DeviceSet) {
        for (CMOPhyDevice* device : choice->devices) {
            if (!device)
                continue;
            auto* item = new StorageListItem;
            item->name = device->GetName(s);
            item->channel = device->GetChannel(s);
            item->target = device->GetTarget(s);
            // Capacity is counted in blocks, 2048 to a MB: 4,194,304 blocks become 2048 MB.
            item->capacityMB = device->GetCapacity(s) >> 11;
            item->image = 4;
            // The index leads OnRowChanged back to the model's choice; a negative one means there
            // is none.
            item->choice = model_->FindChoiceIndexByName(item->name);
            InsertRow(list, item);
        }
    } else if (choice->kind == StorageChoice::PartitionSet) {
        for (CMOPartition* partition : choice->partitions) {
            CMODriveGroup* group = partition ? partition->GetDriveGroup(s) : nullptr;
            if (!group)
                continue;
            auto* item = new StorageListItem;
            item->name = group->GetName(s);
            // The partition size is multiplied by the number of devices in the group. The 64-bit
            // first factor matters: 8 * 1,000,000,000 blocks would not fit in 32 bits.
            const std::uint64_t blocks = std::uint64_t{group->GetPhyDeviceCount(s)} * partition->GetSize(s);
            item->capacityMB = static_cast<std::uint32_t>(BlocksToMB(blocks));
            item->image = 2;
            item->choice = model_->FindChoiceIndexByName(item->name);
            InsertRow(list, item);
        }
    } else if (choice->group) {
        auto* item = new StorageListItem;
        item->name = choice->group->GetName(s);
        item->capacityMB = static_cast<std::uint32_t>(choice->usableMB);
        item->image = 2;
        item->choice = model_->FindChoiceIndexByName(item->name);
        InsertRow(list, item);
    }
}

// Lists every choice, including the one in use. Callers that show a candidate run
// RemoveBestChoiceRows afterwards.
void AddVirtualDiskDialog::FillAvailableList()
{
    ClearList(available_);
    const StorageChoiceList& choices = model_->GetStorageChoices();
    // Only reserves room; the final number of rows can be higher, as one device set adds several.
    available_.SetItemCount(static_cast<int>(choices.Size()));
    for (std::size_t i = 0; i < choices.Size(); ++i)
        InsertChoiceRows(choices.At(i), available_);
}

// Names are the link between a choice and its rows, since a row does not point to its device or
// group.
void AddVirtualDiskDialog::RemoveBestChoiceRows(VertexCandidate* candidate)
{
    StorageChoice* best = candidate ? candidate->best : nullptr;
    if (!best)
        return;
    std::vector<FNCString> names;
    MOStatusHandle s;
    if (best->kind == StorageChoice::DeviceSet) {
        for (CMOPhyDevice* d : best->devices)
            if (d)
                names.push_back(d->GetName(s));
    } else if (best->kind == StorageChoice::PartitionSet) {
        for (CMOPartition* p : best->partitions) {
            CMODriveGroup* g = p ? p->GetDriveGroup(s) : nullptr;
            if (g)
                names.push_back(g->GetName(s));
        }
    } else if (best->group) {
        names.push_back(best->group->GetName(s));
    }
    for (const FNCString& name : names) {
        for (int row = 0; row < available_.GetItemCount(); ++row) {
            const StorageListItem* item = Item(available_, row);
            if (item && item->name.Length() == name.Length() && item->name.CompareTo(name) == 0) {
                DeleteRow(available_, row);
                // One row goes for each name, and stopping here also avoids stepping on with a row
                // index that the deletion has shifted.
                break;
            }
        }
    }
}

// Makes the target list and the model's selection match the candidate's best choice. Without a
// best choice it returns before clearing, so the earlier rows and selection stay.
void AddVirtualDiskDialog::FillTargetList(VertexCandidate* candidate)
{
    StorageChoice* best = candidate ? candidate->best : nullptr;
    if (!best)
        return;
    ClearList(target_);
    InsertChoiceRows(best, target_);
    // The choice is the list's rows and nothing else: a fill that comes
    // while another is under way (a capacity rewritten by a vertex click
    // reports its change in between) replaces what that one chose. The
    // member devices shown are those of this choice's group, or none.
    model_->ClearSelection();
    ClearGroupMembers();
    MOStatusHandle s;
    if (best->kind == StorageChoice::DeviceSet) {
        for (CMOPhyDevice* d : best->devices)
            model_->AddSelectedDevice(d);
    } else if (best->kind == StorageChoice::PartitionSet) {
        for (CMOPartition* p : best->partitions) {
            if (!p)
                continue;
            // Each call replaces the member text, so with several partitions the last group's
            // devices remain on show.
            ShowGroupMembers(p->GetDriveGroup(s));
            model_->AddSelectedPartition(p);
        }
    } else if (best->freePartition) {
        ShowGroupMembers(best->group);
        model_->AddSelectedPartition(best->freePartition);
    }
}

// Level codes without a name are left out, so a position in the combo need not match a position in
// the options. Readers therefore go by the code stored with the entry.
void AddVirtualDiskDialog::FillRaidCombo(const RaidOptionList& options)
{
    raid_.ResetContent();
    for (const RaidOption& option : options) {
        int name = -1;
        switch (option.raidLevel) {
        case 0: name = 0; break;
        case 1: name = 1; break;
        case 6: name = 2; break;
        case 5: name = 3; break;
        case 7: name = 4; break;
        default: break;
        }
        if (name < 0)
            continue;
        // The index comes from AddString because a sorted combo may not put the entry at the end.
        const int index = raid_.AddString(raidNames_[name].Data());
        raid_.SetItemData(index, option.raidLevel);
    }
}

// Takes the levels from the controller for the candidate's storage, unlike RefreshRaidLevels,
// which asks the model about a selection made by hand. For a choice that is neither a device set
// nor a partition set, the combo ends up empty.
void AddVirtualDiskDialog::FillRaidLevels(bool select, VertexCandidate* candidate)
{
    StorageChoice* best = candidate ? candidate->best : nullptr;
    if (!best)
        return;
    RaidOptionList options;
    CMOController* controller = model_->GetController();
    MOStatusHandle s;
    if (controller && best->kind == StorageChoice::DeviceSet)
        options = controller->GetRaidOptionsForDevices(best->devices, s);
    else if (controller && best->kind == StorageChoice::PartitionSet)
        options = controller->GetRaidOptionsForPartitions(best->partitions, s);
    FillRaidCombo(options);
    if (select) {
        for (int i = 0; i < raid_.GetCount(); ++i) {
            // If the candidate's level is not offered, the combo is left without a selection.
            if (raid_.GetItemData(i) == candidate->raidCode) {
                raid_.SetCurSel(i);
                break;
            }
        }
    }
    for (int id : {avd::IDC_RAID_LABEL, avd::IDC_RAID_COMBO, avd::IDC_OPTIONS})
        GetDlgItem(id)->EnableWindow(TRUE);
}

// Used after rows were moved by hand. The first level in the combo sets the model's RAID code and
// size range, and the request goes to the maximum. If no level is offered, code and sizes stay as
// they were.
void AddVirtualDiskDialog::RefreshRaidLevels(bool selectFirst)
{
    const RaidOptionList options = model_->CopyRaidOptions();
    FillRaidCombo(options);
    if (selectFirst && raid_.GetCount() > 0)
        raid_.SetCurSel(0);
    if (raid_.GetCount() > 0) {
        const std::uint32_t code = static_cast<std::uint32_t>(raid_.GetItemData(0));
        // The option is looked up by its code, as the first combo entry may not be the first
        // option.
        for (const RaidOption& option : options) {
            if (option.raidLevel == code) {
                model_->SetRaidCode(code);
                SetSizeLimits(1, BlocksToMB(option.capacity));
                SetRequestedSize(maximum_);
                break;
            }
        }
    }
    for (int id : {avd::IDC_RAID_LABEL, avd::IDC_RAID_COMBO, avd::IDC_OPTIONS})
        GetDlgItem(id)->EnableWindow(TRUE);
}

// Runs for a choice made by the user; Windows does not send this notification when the program
// sets the selection, so filling the combo does not count as an advanced change.
void AddVirtualDiskDialog::OnRaidLevelChange()
{
    advancedChanges_ = true;
    DeselectVertex();
    const int selected = raid_.GetCurSel();
    if (selected < 0)
        return;
    const std::uint32_t code = static_cast<std::uint32_t>(raid_.GetItemData(selected));
    for (const RaidOption& option : model_->CopyRaidOptions()) {
        if (option.raidLevel == code) {
            model_->SetRaidCode(code);
            SetSizeLimits(1, BlocksToMB(option.capacity));
            // A different level changes the usable space, so the request starts again at all of
            // it, capped by SetRequestedSize.
            SetRequestedSize(BlocksToMB(option.capacity));
            break;
        }
    }
    GetDlgItem(avd::IDC_OPTIONS)->EnableWindow(TRUE);
}

// Moves the selected rows one at a time, telling the model about each by name, and returns how
// many went over. Limits are not checked here; OnAdd does that beforehand.
int AddVirtualDiskDialog::MoveSelectedRows(StorageList& from, StorageList& to, bool adding)
{
    int moved = 0;
    // The search starts from the top each time, because a deletion shifts the rows below it. Every
    // pass removes one selected row, so the loop ends.
    for (int row = from.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = from.GetNextItem(-1, LVNI_SELECTED)) {
        DeselectVertex();
        auto* item = Item(from, row);
        // The row's record moves with it to the other list.
        from.SetItemData(row, 0);
        from.DeleteItem(row);
        if (!item)
            continue;
        // The name is copied before InsertRow, which deletes the record if the insertion fails.
        const FNCString name = item->name;
        // The copy keeps the row's selection.
        const int copy = InsertRow(to, item);
        if (copy >= 0)
            to.SetItemState(copy, LVIS_SELECTED, LVIS_SELECTED);
        advancedChanges_ = true;
        if (adding)
            model_->AddStorageByName(name);
        else
            model_->RemoveStorageByName(name);
        ++moved;
        // After a removal the members box must show the first partition still chosen, or be
        // emptied when none is left.
        if (!adding) {
            MOStatusHandle s;
            const CMOPartitionList chosen = model_->ChosenPartitions();
            CMODriveGroup* group = chosen.IsEmpty() || !chosen.First() ? nullptr : chosen.First()->GetDriveGroup(s);
            if (group)
                ShowGroupMembers(group);
            else
                ClearGroupMembers();
        }
    }
    return moved;
}

void AddVirtualDiskDialog::OnAdd()
{
    // The rules are tried out on copies of the current selection. Rows move only after every
    // selected one has passed, so a refusal leaves lists and model unchanged.
    CMOPhyDeviceList devices = model_->CopyDeviceList();
    CMOPartitionList partitions = model_->CopyVirtualDiskList();
    for (int row = available_.GetNextItem(-1, LVNI_SELECTED); row >= 0;
         row = available_.GetNextItem(row, LVNI_SELECTED)) {
        const StorageListItem* item = Item(available_, row);
        if (!item)
            continue;
        if (model_->IsDeviceName(item->name)) {
            if (!partitions.IsEmpty()) {
                Box(this, "Cannot combine disks and device groups to create a new virtual disk.", MB_OK);
                return;
            }
            devices.Append(model_->FindDeviceByName(item->name));
            // Devices already in the target count too: with six chosen and three more selected,
            // the ninth is refused.
            if (devices.Entries() > static_cast<FNSize>(VirtualDiskConfigModel::kMaxDevices)) {
                Box(this, "Cannot create a virtual disk on more than 8 physical devices.", MB_OK);
                return;
            }
        } else {
            if (!devices.IsEmpty()) {
                Box(this, "Cannot combine disks and device groups to create a new virtual disk.", MB_OK);
                return;
            }
            // A virtual disk takes one group at most, so a second selected group is refused just
            // like one added to a group already chosen.
            if (!partitions.IsEmpty()) {
                Box(this, "Cannot create a virtual disk on more than one device groups.", MB_OK);
                return;
            }
            partitions.Append(model_->FindPartitionByName(item->name));
        }
    }
    // With nothing selected, nothing will be added, so the question about sizes already in the
    // target is not asked again.
    if (available_.GetSelectedCount() > 0) {
        std::uint32_t previous = 0;
        bool first = true;
        for (CMOPhyDevice* device : devices) {
            MOStatusHandle s;
            const std::uint32_t capacity = device ? device->GetCapacity(s) : 0;
            if (!first && capacity != previous) {
                const int answer = Box(this,
                                       "You have selected devices of different sizes for this virtual disk.\nIf you "
                                       "create a virtual disk with these devices you will not be using\nall of the "
                                       "physical space available on them.\n\nDo you want to use the selected "
                                       "devices?",
                                       MB_YESNO | MB_ICONQUESTION);
                if (answer != IDYES) {
                    // Refusing returns to the list with its selection intact, ready to be
                    // corrected.
                    available_.SetFocus();
                    return;
                }
                break;
            }
            previous = capacity;
            first = false;
        }
    }
    if (MoveSelectedRows(available_, target_, true) > 0) {
        // The RAID levels depend on the complete selection, so they are renewed once after the
        // move and not for each row.
        RefreshRaidLevels(true);
        EnableCapacityControls(true);
        FocusList(target_);
    }
}

void AddVirtualDiskDialog::OnRemove()
{
    MoveSelectedRows(target_, available_, false);
    // Has to come before the test for an empty target, because it always enables the RAID
    // controls, which are then turned off again below.
    RefreshRaidLevels(true);
    if (target_.GetItemCount() == 0) {
        EnableCapacityControls(false);
        // An empty target has no capacity, so the range and the request fall back to 1 MB.
        SetSizeLimits(1, 1);
        SetRequestedSize(1);
        for (int id : {avd::IDC_RAID_LABEL, avd::IDC_RAID_COMBO, avd::IDC_OPTIONS})
            GetDlgItem(id)->EnableWindow(FALSE);
        // With the target empty there is nothing to lose, so the next vertex click asks no
        // question.
        advancedChanges_ = false;
        // Nothing is chosen any more: OK must not create on storage taken back.
        model_->ClearSelection();
    }
    FocusList(available_);
}

void AddVirtualDiskDialog::FocusList(StorageList& list)
{
    // Normally the focus message itself leads to OnListFocus through StorageList::WindowProc.
    list.SetFocus();
    // A dialog not on screen gives no focus: the list shows its selection all the same.
    if (CWnd::GetFocus() != &list)
        OnListFocus(list);
}

// Keeps the text in members_ as well, so that Refresh writes the same list again. A null group
// gives an empty but enabled box.
void AddVirtualDiskDialog::ShowGroupMembers(CMODriveGroup* group)
{
    members_.clear();
    if (group) {
        MOStatusHandle s;
        for (CMOPhyDevice* device : group->GetPhyDevices(s)) {
            if (!device)
                continue;
            if (!members_.empty())
                members_ += ", ";
            members_ += Str(device->GetName(s));
        }
    }
    SetDlgItemText(avd::IDC_MEMBERS, members_.c_str());
    GetDlgItem(avd::IDC_MEMBERS_LABEL)->EnableWindow(TRUE);
    GetDlgItem(avd::IDC_MEMBERS)->EnableWindow(TRUE);
}

void AddVirtualDiskDialog::ClearGroupMembers()
{
    members_.clear();
    SetDlgItemText(avd::IDC_MEMBERS, "");
    GetDlgItem(avd::IDC_MEMBERS_LABEL)->EnableWindow(FALSE);
    GetDlgItem(avd::IDC_MEMBERS)->EnableWindow(FALSE);
}

void AddVirtualDiskDialog::OnRowChanged(StorageList& list, int row)
{
    const StorageListItem* item = Item(list, row);
    if (!item)
        return;
    // A row without a choice has index -1, which would become a huge unsigned number; it is raised
    // to 0 for the lookup.
    const StorageChoice* choice = model_->GetStorageChoices().At(static_cast<std::size_t>(std::max(item->choice, 0)));
    // A group row shows its members. A row of the available list that is no group clears the box,
    // while a target row backed by a partition set leaves what FillTargetList showed.
    if (item->choice >= 0 && choice && choice->kind == StorageChoice::DeviceGroup) {
        ShowGroupMembers(choice->group);
    } else if (list.source == 1 || (choice && choice->kind == StorageChoice::DeviceSet)) {
        ClearGroupMembers();
    }
}

void AddVirtualDiskDialog::OnListFocus(StorageList& list)
{
    if (list.GetSelectedCount() == 0) {
        // lastSelected is a row number, not a record, so it may lie past the end after rows have
        // gone; the test below then leaves the list without a selection.
        const int row = list.lastSelected >= 0 ? list.lastSelected : 0;
        if (row < list.GetItemCount())
            list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
        // Visits the selected rows from top to bottom, so the lowest one is remembered.
        for (int row = list.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = list.GetNextItem(row, LVNI_SELECTED))
            list.lastSelected = row;
    }
    // Each row rewrites the members box, so with several selected the last one decides what it
    // shows.
    for (int row = list.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = list.GetNextItem(row, LVNI_SELECTED))
        OnRowChanged(list, row);
}

void AddVirtualDiskDialog::OnColumnClick(StorageList& list, int column)
{
    if (column < 0 || column > 3)
        return;
    // Sorts by the rows' records and not their texts, so capacities order by MB in either unit.
    // Records travel with their rows.
    list.SortItems(CompareRows, static_cast<DWORD_PTR>(column));
}

// ---------------------------------------------------------------- drag and drop

void AddVirtualDiskDialog::OnBeginDrag(StorageList& list, int row, POINT at)
{
    // Frees an image left from an earlier drag. If no new one can be made, dragSource_ stays unset
    // and mouse moves are not treated as a drag.
    delete dragImage_;
    POINT origin{};
    dragImage_ = list.CreateDragImage(row, &origin);
    if (!dragImage_)
        return;
    dragImage_->BeginDrag(0, CPoint(8, 8));
    POINT screen = at;
    // The point arrives relative to the list, but dragging without a lock window works in screen
    // coordinates.
    list.ClientToScreen(&screen);
    CImageList::DragEnter(nullptr, CPoint(screen.x, screen.y));
    dragSource_ = list.source;
    // Windows counts these calls, so OnDrop must show the cursor exactly once for each time it was
    // hidden here.
    ShowCursor(FALSE);
    SetCapture();
}

void AddVirtualDiskDialog::OnDragMove(POINT client)
{
    POINT screen = client;
    ClientToScreen(&screen);
    CImageList::DragMove(CPoint(screen.x, screen.y));
}

void AddVirtualDiskDialog::OnDrop(POINT client)
{
    // The drag is undone completely before anything is moved, since OnAdd may open a message box
    // that needs the cursor and the mouse.
    ShowCursor(TRUE);
    CImageList::DragLeave(nullptr);
    CImageList::EndDrag();
    ReleaseCapture();
    POINT screen = client;
    ClientToScreen(&screen);
    StorageList& other = dragSource_ == 1 ? target_ : available_;
    CRect r;
    other.GetWindowRect(&r);
    const bool inside = screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom;
    // The source is kept in a local and the member reset first, so mouse messages handled during a
    // message box do not look like a drag.
    const int source = dragSource_;
    dragSource_ = 0;
    delete dragImage_;
    dragImage_ = nullptr;
    if (!inside)
        return;
    // A drop does what the buttons do: it moves all selected rows, not just the one under the
    // cursor when the drag began.
    if (source == 1)
        OnAdd();
    else
        OnRemove();
}

// ---------------------------------------------------------------- triangle, keys, OK

bool AddVirtualDiskDialog::DrawTriangle(CDC* dc)
{
    if (!dc)
        return false;
    // Finds the centre of a button in client coordinates. A missing button gives 0, 0 instead of
    // failing.
    auto middle = [this](int id) {
        POINT p{0, 0};
        CWnd* button = GetDlgItem(id);
        if (!button)
            return p;
        CRect r;
        button->GetWindowRect(&r);
        POINT topLeft{r.left, r.top};
        POINT bottomRight{r.right, r.bottom};
        ScreenToClient(&topLeft);
        ScreenToClient(&bottomRight);
        r = CRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
        p.x = r.right - (r.right - r.left) / 2;
        p.y = r.bottom - (r.bottom - r.top) / 2;
        return p;
    };
    const POINT centre = middle(8517);
    const POINT top = middle(8515);
    const POINT left = middle(8516);
    const POINT right = middle(8521);
    // One line through eight points draws the three sides and the three spokes to the centre. That
    // is seven strokes for six lines, as the stroke from top to left is drawn twice.
    const POINT line[] = {centre, top, left, centre, right, top, left, right};
    CPen pen(PS_SOLID, 9, RGB(0, 180, 200));
    CPen* old = dc->SelectObject(&pen);
    dc->Polyline(line, 8);
    // The old pen goes back before the local one is destroyed; a pen still selected into a device
    // context must not be deleted.
    dc->SelectObject(old);
    return true;
}

// Alt with a letter jumps to a field here, before the accelerators and the normal handling see the
// key. Letters arrive as upper-case key codes, so the cases cover both typed forms.
BOOL AddVirtualDiskDialog::PreTranslateMessage(MSG* msg)
{
    if (msg && msg->message == WM_SYSKEYDOWN) {
        switch (msg->wParam) {
        case 'G':
            if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(avd::IDC_MEMBERS))) {
                edit->SetSel(0, -1);
                edit->SetFocus();
            }
            return TRUE;
        case 'C':
            capacity_.SetSel(0, -1);
            capacity_.SetFocus();
            return TRUE;
        case 'R': raid_.SetFocus(); return TRUE;
        case 'F': target_.SetFocus(); return TRUE;
        case 'S': available_.SetFocus(); return TRUE;
        default: break;
        }
    }
    if (accelerators_ && TranslateAcceleratorA(m_hWnd, accelerators_, msg))
        return TRUE;
    return CWnd::PreTranslateMessage(msg);
}

void AddVirtualDiskDialog::OnOptions()
{
    VirtualDiskOptionsDialog options(this);
    // The options dialog starts from the present values, and they are copied back only on OK, so
    // cancelling changes nothing.
    options.writeBack = writeBack_;
    options.initialize = initialize_;
    if (options.DoModal() != IDOK)
        return;
    writeBack_ = options.writeBack;
    initialize_ = options.initialize;
    // Cache mode 2 stands for write-back on and 3 for off.
    model_->SetCacheMode(writeBack_ ? 2 : 3);
    model_->SetInitialize(initialize_);
}

void AddVirtualDiskDialog::OnOK()
{
    // Asks the model and not the rows of the target list, because the disk is made from the
    // model's selection.
    if (model_->ChosenDevices().IsEmpty() && model_->ChosenPartitions().IsEmpty()) {
        Box(this, Str(avd::Text(22148, "Cannot create a logical drive. No devices were selected.")), MB_OK);
        return;
    }
    // Testing for less than 1 catches the 0 that an unreadable entry leaves, even where the
    // minimum is 0.
    if (requested_ < 1 || requested_ < minimum_) {
        Box(this,
            Str(avd::Text(8225, "Please enter a size value greater than or equal to the minimum displayed. ")),
            MB_OK);
        return;
    }
    // Must come before the test against maximum_. That value never exceeds the overall limit, so
    // the later test would catch these sizes first and give the less exact message.
    if (requested_ > VirtualDiskConfigModel::kMaxSizeMB) {
        const FNCString format = avd::Text(
            8163, "You cannot create a virtual disk larger than %d MB.  Please specify a smaller size for the virtual "
                  "disk.");
        // The largest size this dialog could make: its own maximum where
        // that is below the limit of every virtual disk.
        char text[512];
        std::snprintf(text, sizeof text, "%d",
                      std::min<std::int32_t>(std::max<std::int32_t>(maximum_, 1), VirtualDiskConfigModel::kMaxSizeMB));
        // The number is put in by text replacement, so a resource text without the placeholder, or
        // with other percent signs, is still shown unharmed.
        std::string message = Str(format);
        const std::size_t at = message.find("%d");
        if (at != std::string::npos)
            message.replace(at, 2, text);
        Box(this, message, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (requested_ > maximum_) {
        Box(this,
            Str(avd::Text(8013, "Please enter a size value that is less than or equal to the maximum displayed.")),
            MB_OK);
        return;
    }
    // An agent that went while the dialog was up answered none of its
    // questions: there is nothing sound to confirm, and nothing to make.
    if (ControllerNode* node = model_->GetControllerNode(); node && node->AgentGone()) {
        Box(this, Str(node->AgentGoneText()), MB_OK | MB_ICONEXCLAMATION);
        OnCancel();
        return;
    }
    AddVirtualDiskConfirmDialog confirm(model_, unit_, this);
    if (confirm.DoModal() == IDOK) {
        // The box is read once more after confirmation, so the model gets the size as shown. If it
        // cannot be read, the dialog stays open.
        if (!ReadCapacity(true))
            return;
        model_->SetRequestedSize(requested_);
        // Set before the dialog ends, so that changes reported while it closes do not reach the
        // model.
        ending_ = true;
        EndDialog(IDOK);
        ClearList(available_);
        ClearList(target_);
        return;
    }
    // Reason 1 closes this dialog too; after any other the user is back here with the choices
    // unchanged.
    if (confirm.LeaveReason() == 1)
        OnCancel();
}

// Frees the row records when the window goes without OK or Cancel. This happens before the base
// class call, while the list controls still exist to be asked for their rows.
void AddVirtualDiskDialog::OnDestroy()
{
    ClearList(available_);
    ClearList(target_);
    CDialog::OnDestroy();
}

// Also called from OnOK when the agent has gone or the confirmation was left for good. It sets
// ending_ first, for the same reason as there.
void AddVirtualDiskDialog::OnCancel()
{
    ending_ = true;
    EndDialog(IDCANCEL);
    ClearList(available_);
    ClearList(target_);
}

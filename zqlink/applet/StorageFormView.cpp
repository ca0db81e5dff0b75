/*
 * Builds and runs the form for one controller. CreateForm makes the window, binds the controls and
 * measures the template; Initialize then attaches the view controller, sizes the grid and gives
 * the controller picture the focus. The cells_ records tie device names to grid cells, and
 * drawing, selection and marks look devices up there, asking the controller for pictures and
 * relations. Input from the controls arrives through the forwarding classes and changes the
 * selection, while posted update codes refresh the pictures through ApplyFormUpdate. Row 0 and
 * column 0 are headers, so a selected cell of 0, 0 means none.
 */
#include "zqlink/applet/StorageFormView.h"

#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/OperationWatches.h"
#include "zqlink/applet/StorageLegend.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePictures.h"
#include "zqlink/applet/StorageViewController.h"
#include "zqlink/applet/StorageViewText.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

constexpr DWORD kStaticCenter = 0x0001;
// Without the notify style a static control lets mouse messages fall through to its parent, and
// the picture's mouse moves would never reach ForwardingStatic.
constexpr DWORD kStaticNotify = 0x0100;
constexpr DWORD kStaticCenterImage = 0x0200;
constexpr DWORD kStaticRealSizeImage = 0x0800;

// Formats a count for a caption beside a label: 3 gives "(3):".
std::string Count(std::size_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%d):", static_cast<int>(n));
    return text;
}

} // namespace

std::vector<std::string> NameStrings(const FNCStringList& list)
{
    std::vector<std::string> out;
    for (const FNCString& text : list)
        out.emplace_back(text.Data());
    return out;
}

SelectionKind SelectionKindOfControl(int controlId)
{
    switch (controlId) {
    case IDC_DEVICE_GRID: return SelectionKind::Device;
    case IDC_VIRTUAL_DISK_LIST: return SelectionKind::VirtualDisk;
    case IDC_CONTROLLER_PICTURE: return SelectionKind::Controller;
    default: return SelectionKind::None;
    }
}

// The macros read the coordinates as signed values, so a point left of or above the control stays
// negative.
void ForwardingStatic::Forward(ForwardedInput& owner, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MOUSEMOVE)
        owner.OnForwardedMouseMove(*this, static_cast<UINT>(wParam),
                                   CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
}

// Acts on the release of a key, so holding an arrow key down moves the selection by one step when
// it is let go.
void ForwardingFlexGrid::Forward(ForwardedInput& owner, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    if (message == WM_KEYUP)
        owner.OnForwardedKeyUp(*this, static_cast<UINT>(wParam));
}

StorageFormView::StorageFormView(HWND owner) : CFormView(IDD_STORAGE_FORM), owner_(owner) {}

// Defined here because StorageLegend is only declared in the header, and the unique_ptr member
// needs the complete type to delete it.
StorageFormView::~StorageFormView() = default;

// Registers once per process, however many forms are made; CreateForm calls it before it asks for
// the template.
void StorageFormView::RegisterResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace hd::ui;
        ZqlinkResourceHandle();
        ResourceModule m;
        m.name = "zqlink";
        m.strings[8320] = "Storage Page for %1,%2";
        DialogTemplate form;
        form.cx = 355;
        form.cy = 232;
        // There is no WS_VISIBLE here or in CreateForm's Create call, so the form stays hidden
        // until ShowForm.
        form.style = WS_CHILD;
        form.controls = {
            rc::Control("", IDC_CONTROLLER_PICTURE, "STATIC",
                        SS_ICON | kStaticNotify | kStaticCenterImage | kStaticRealSizeImage | WS_TABSTOP, 14, 16, 18,
                        20),
            rc::LText("&Virtual disks", 9466, 50, 5, 40, 8),
            rc::Control("List2", IDC_VIRTUAL_DISK_LIST, "SysListView32",
                        LVS_ICON | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 49, 16, 299, 61),
            rc::LText("&Devices", 9467, 51, 90, 27, 8),
            rc::Control("", IDC_DEVICE_GRID, "MSFlexGrid", WS_TABSTOP, 49, 102, 298, 118),
            rc::Control("", IDC_CONTROLLER_CAPTION, "STATIC", kStaticCenter, 7, 44, 37, 13),
            rc::LText("", IDC_VIRTUAL_DISK_COUNT, 90, 5, 39, 8),
            rc::LText("", IDC_DEVICE_COUNT, 80, 90, 39, 8),
            rc::LText("TARGET ID", 8548, 175, 90, 42, 8),
            rc::LText("C H A N N E  L  ", 8549, 37, 140, 8, 57),
        };
        m.dialogs[IDD_STORAGE_FORM] = form;
        hd::ui::RegisterResources(std::move(m));
        RegisterStoragePictures();
    });
}

// Returns false when the window can't be made, before any picture list or message handler is set
// up.
bool StorageFormView::CreateForm(CWnd* parent)
{
    RegisterResources();
    ZqlinkResourceScope resources;
    CRect area(0, 0, 600, 400);
    if (!Create(nullptr, "", WS_CHILD, area, parent, IDD_STORAGE_FORM))
        return false;
    // Runs DoDataExchange, which binds list_, grid_ and picture_ to their windows. The image list
    // and the measuring below need those windows.
    UpdateData(FALSE);
    devicePictures_.Create(IDB_DEVICE_PICTURES, 32, 4, kPictureBackground);
    virtualDiskPictures_.Create(IDB_VIRTUAL_DISK_PICTURES, 32, 4, kPictureBackground);
    legendPictures_.Create(IDB_LEGEND_PICTURES, 32, 4, kPictureBackground);
    controllerPictures_.Create(IDB_CONTROLLER_PICTURES, 32, 4, kPictureBackground);
    MakeSelectedControllerPictures();
    list_.SetImageList(&virtualDiskPictures_, LVSIL_NORMAL);
    // Gives a control's rectangle in the form's client coordinates: the top left corner is
    // converted from the screen and the size is carried over unchanged.
    auto placeOf = [this](const CWnd& control) {
        CRect r;
        control.GetWindowRect(&r);
        CPoint topLeft(r.left, r.top);
        ScreenToClient(&topLeft);
        return CRect(topLeft.x, topLeft.y, topLeft.x + r.Width(), topLeft.y + r.Height());
    };
    // Both places are taken while the controls still have their template sizes. Measured after a
    // resize, they would give OnSize the wrong margins and minimum sizes.
    listPlace_ = placeOf(list_);
    gridPlace_ = placeOf(grid_);
    // The template is 355 by 232 dialog units; the grid 298 by 118 of them.
    templateArea_ = CRect(0, 0, gridPlace_.Width() * 355 / 298, gridPlace_.Height() * 232 / 118);
    // Watch messages go to the view controller once there is one; before that, the attached page
    // takes them directly. With neither, the message is dropped but still answered with 1.
    MapMessage(WM_STORAGE_OBJECT_UPDATE, [this](WPARAM token, LPARAM index) -> LRESULT {
        if (controller_)
            controller_->OnWatchMessage(token, index);
        else if (page_)
            page_->OnWatchMessage(static_cast<std::uint32_t>(token), static_cast<std::uint32_t>(index));
        return 1;
    });
    MapMessage(WM_STORAGE_FORM_UPDATE, [this](WPARAM kind, LPARAM) -> LRESULT {
        ApplyFormUpdate(static_cast<std::uint32_t>(kind));
        return 1;
    });
    InstallInput();
    UpdateCountCaptions();
    return true;
}

void StorageFormView::DoDataExchange(CDataExchange* dx)
{
    CFormView::DoDataExchange(dx);
    DDX_Control(dx, IDC_VIRTUAL_DISK_LIST, list_);
    DDX_Control(dx, IDC_DEVICE_GRID, grid_);
    DDX_Control(dx, IDC_CONTROLLER_PICTURE, picture_);
}

// With 2 channels, 15 targets and a base of 1, the grid gets 3 rows and 16 columns; channel 0 sits
// in row 1 under the header "1", target 0 in column 1 under "0". channels_ and targets_ then bound
// the cell loops and range checks of the other methods.
void StorageFormView::SetGeometry(std::int32_t channels, std::int32_t targetsPerChannel, std::int32_t channelBase)
{
    channels_ = channels;
    targets_ = targetsPerChannel;
    grid_.SetRows(channels + 1);
    grid_.SetCols(targetsPerChannel + 1);
    grid_.SetTopRow(1);
    grid_.SetLeftCol(1);
    grid_.SetColWidth(0, 250);
    grid_.SetRowHeight(0, 250);
    char text[16];
    for (std::int32_t t = 0; t < targetsPerChannel; ++t) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(t));
        grid_.SetTextMatrix(0, t + 1, text);
        grid_.SetFixedAlignment(t + 1, flexAlignCenterCenter);
    }
    for (std::int32_t c = 0; c < channels; ++c) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(c + channelBase));
        grid_.SetTextMatrix(c + 1, 0, text);
    }
    LayOutCells();
}

// Can be called before the window exists: the names and the title are kept, and only the window
// texts and the picture wait for m_hWnd. System "A" with controller "B" gives "Storage Page for
// A,B".
void StorageFormView::SetIdentity(const std::string& controllerName, int controllerPicture,
                                  const std::string& systemName)
{
    controllerName_ = controllerName;
    controllerPicture_ = controllerPicture;
    systemName_ = systemName;
    std::string title = LoadZqlinkString(8320).Data();
    if (const auto at = title.find("%1"); at != std::string::npos)
        title.replace(at, 2, systemName);
    if (const auto at = title.find("%2"); at != std::string::npos)
        title.replace(at, 2, controllerName);
    title_ = title;
    if (m_hWnd) {
        SetWindowText(title_.c_str());
        SetDlgItemText(IDC_CONTROLLER_CAPTION, controllerName_.c_str());
        DrawControllerSelected(kind_ == SelectionKind::Controller);
    }
}

// Items are matched by their exact text, so calling again with the same name changes the picture
// and never adds a second item.
bool StorageFormView::SetVirtualDisk(int stateRow, const std::string& name, int raidColumn)
{
    // The pictures lie in rows of five, one row per state: state row 2 with RAID column 3 is
    // picture 13. An index at or past the end of the picture set becomes -1.
    const int picture = stateRow * 5 + raidColumn;
    const int image = picture < kVirtualDiskPictureCount ? picture : -1;
    for (int i = 0; i < list_.GetItemCount(); ++i) {
        if (std::string(list_.GetItemText(i, 0)) == name) {
            list_.SetItemImage(i, image);
            UpdateCountCaptions();
            return false;
        }
    }
    list_.InsertItem(list_.GetItemCount(), name.c_str(), image);
    UpdateCountCaptions();
    return true;
}

// Draws first and records after: a cell enters cells_ only when the grid took the picture, so the
// device count covers placed devices alone.
bool StorageFormView::PlaceDevice(std::int32_t channel, std::int32_t target, int pictureIndex, const std::string& name)
{
    if (channel < 0 || channel >= channels_ || target < 0 || target >= targets_)
        return false;
    if (pictureIndex < 0 || pictureIndex >= devicePictures_.GetImageCount())
        return false;
    // The grid sets a picture on its current cell, so the current cell is moved to the target and
    // put back afterwards, on failure too.
    const long row = grid_.GetRow();
    const long col = grid_.GetCol();
    grid_.SetRow(channel + 1);
    grid_.SetCol(target + 1);
    grid_.SetCellPictureAlignment(flexAlignCenterCenter);
    const BOOL set = grid_.SetCellPicture(&devicePictures_, pictureIndex);
    grid_.SetRow(row);
    grid_.SetCol(col);
    if (!set)
        return false;
    cells_.push_back({name, channel + 1, target + 1});
    UpdateCountCaptions();
    return true;
}

// Answers an empty string for a cell without a record. Callers use that as the test for a cell
// holding no device.
std::string StorageFormView::DeviceAt(std::int32_t row, std::int32_t col) const
{
    for (const DeviceCell& cell : cells_)
        if (cell.row == row && cell.col == col)
            return cell.name;
    return {};
}

void StorageFormView::UpdateCountCaptions()
{
    if (!m_hWnd)
        return;
    SetDlgItemText(IDC_VIRTUAL_DISK_COUNT, Count(static_cast<std::size_t>(list_.GetItemCount())).c_str());
    SetDlgItemText(IDC_DEVICE_COUNT, Count(cells_.size()).c_str());
}

// ------------------------------------------------------------ the view controller's form

bool StorageFormView::Initialize(StorageViewController& controller)
{
    // GetGridSize fills in targets before channels, while SetGeometry takes channels first. The
    // owners are set before the focus moves below, because the picture's focus message has to
    // reach this form to select the controller.
    controller_ = &controller;
    page_ = &controller.GetPage();
    grid_.SetOwner(this);
    picture_.SetOwner(this);
    std::int32_t targets = 0;
    std::int32_t channels = 0;
    controller.GetGridSize(targets, channels);
    SetGeometry(channels, targets, controller.GetControllerMode());
    if (CWnd* parent = GetParent()) {
        CRect area;
        parent->GetClientRect(&area);
        MoveWindow(area.left, area.top, area.Width(), area.Height(), FALSE);
    }
    picture_.SetFocus();
    page_->SetFormWindow(m_hWnd);
    return true;
}

// The margins right of and below the controls stay as in the template, and the template size is
// the minimum. With a template 710 wide and a grid from 98 to 694, the right margin is 16; a
// client width of 900 gives a grid of 900 - 16 - 98 = 786, while one of 500 keeps 596.
void StorageFormView::OnSize(UINT type, int cx, int cy)
{
    CFormView::OnSize(type, cx, cy);
    // Size messages can come while the window is being made, before the controls are bound or
    // their places measured.
    if (!list_.m_hWnd || !grid_.m_hWnd || gridPlace_.IsRectEmpty())
        return;
    const int right = templateArea_.Width() - gridPlace_.right;
    const int bottom = templateArea_.Height() - gridPlace_.bottom;
    const int listRight = templateArea_.Width() - listPlace_.right;
    const int gridWidth = std::max(gridPlace_.Width(), cx - right - gridPlace_.left);
    const int gridHeight = std::max(gridPlace_.Height(), cy - bottom - gridPlace_.top);
    const int listWidth = std::max(listPlace_.Width(), cx - listRight - listPlace_.left);
    list_.MoveWindow(listPlace_.left, listPlace_.top, listWidth, listPlace_.Height());
    CRect now;
    grid_.GetClientRect(&now);
    // An unchanged grid size needs no new cell layout.
    if (now.Width() == gridWidth && now.Height() == gridHeight)
        return;
    grid_.MoveWindow(gridPlace_.left, gridPlace_.top, gridWidth, gridHeight);
    LayOutCells();
}

// The page's window is cleared only if it is still this one, so another form that has registered
// since keeps its entry. The controller hears of the end before the pointer to it is dropped.
void StorageFormView::OnDestroy()
{
    if (page_ && page_->GetFormWindow() == m_hWnd)
        page_->SetFormWindow(nullptr);
    if (controller_)
        controller_->FormDestroyed(this);
    controller_ = nullptr;
    CFormView::OnDestroy();
}

void StorageFormView::ShowForm()
{
    UpdateData(FALSE);
    ShowWindow(SW_SHOW);
    grid_.ShowWindow(SW_SHOW);
    if (selectedRow_ > 0 && selectedCol_ > 0)
        DrawCellPlain(selectedRow_, selectedCol_);
    grid_.EnableWindow(TRUE);
}

void StorageFormView::HideForm() { ShowWindow(SW_HIDE); }

// Codes 0 and 9 empty the grid before refilling it, because PlaceDevice appends records and would
// otherwise list devices twice. The other codes keep the records and only renew pictures.
void StorageFormView::ApplyFormUpdate(std::uint32_t kind)
{
    {
        // The inner block ends before the message is posted, so the grid's redraw is back on by
        // then.
        GridRedrawOff off(grid_);
        switch (kind) {
        case 0:
            list_.DeleteAllItems();
            EmptyGrid();
            if (controller_) {
                controller_->FillVirtualDisks();
                controller_->FillDevices();
            }
            UpdateCountCaptions();
            break;
        case 1: RefreshControllerPicture(); break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7: RefreshVirtualDiskPictures(); break;
        case 8: RefreshDevicePictures(); break;
        case 9:
            EmptyGrid();
            if (controller_)
                controller_->FillDevices();
            UpdateCountCaptions();
            break;
        default:
            RefreshControllerPicture();
            RefreshVirtualDiskPictures();
            RefreshDevicePictures();
            break;
        }
        // Refreshing draws plain pictures over the marked cells, so the marks have to follow it.
        ReapplyMarks();
    }
    PostMessage(WM_PAINT, 0, 0);
}

// Walks the cells inside the headers, clearing each picture through the current cell, which is
// restored at the end. Records and marks go with the pictures, since a mark left behind would
// point at an empty cell.
void StorageFormView::EmptyGrid()
{
    const long row = grid_.GetRow();
    const long col = grid_.GetCol();
    for (std::int32_t r = 1; r <= channels_; ++r) {
        for (std::int32_t c = 1; c <= targets_; ++c) {
            grid_.SetRow(r);
            grid_.SetCol(c);
            grid_.SetCellPicture(static_cast<const CBitmap*>(nullptr));
        }
    }
    grid_.SetRow(row);
    grid_.SetCol(col);
    cells_.clear();
    marked_.clear();
}

// Unlike update code 0, this doesn't empty the list before asking the controller to fill it.
void StorageFormView::RefreshVirtualDiskPictures()
{
    if (!m_hWnd || !controller_)
        return;
    controller_->FillVirtualDisks();
    UpdateCountCaptions();
}

// With selectedOnly and no cell selected, DrawCellPlain gets 0, 0 and returns without drawing.
void StorageFormView::RefreshDevicePictures(bool selectedOnly)
{
    if (selectedOnly) {
        DrawCellPlain(selectedRow_, selectedCol_);
    } else {
        for (const DeviceCell& cell : cells_)
            DrawCellPlain(cell.row, cell.col);
    }
    UpdateCountCaptions();
}

void StorageFormView::RefreshControllerPicture()
{
    if (!controller_)
        return;
    controllerPicture_ = controller_->ControllerImage();
    DrawControllerSelected(kind_ == SelectionKind::Controller);
}

// Asks the controller for the device's picture afresh, so the same call both renews a changed
// state and removes a highlight or mark. A cell outside the grid, without a device or without a
// valid picture is left as it is.
void StorageFormView::DrawCellPlain(std::int32_t row, std::int32_t col)
{
    if (row <= 0 || col <= 0 || row > channels_ || col > targets_)
        return;
    const std::string name = DeviceAt(row, col);
    if (name.empty() || !controller_)
        return;
    const int picture = controller_->DeviceImageByLabel(FNCString(name.c_str()));
    if (picture < 0 || picture >= devicePictures_.GetImageCount())
        return;
    const long savedRow = grid_.GetRow();
    const long savedCol = grid_.GetCol();
    grid_.SetRow(row);
    grid_.SetCol(col);
    grid_.SetCellPicture(&devicePictures_, picture);
    grid_.SetRow(savedRow);
    grid_.SetCol(savedCol);
}


// ------------------------------------------------------------ selection and marks

std::string StorageFormView::GetSelectedVirtualDisk() const
{
    if (selectedItem_ < 0 || selectedItem_ >= list_.GetItemCount())
        return {};
    return std::string(list_.GetItemText(selectedItem_, 0));
}

std::string StorageFormView::GetSelectedDevice() const { return DeviceAt(selectedRow_, selectedCol_); }

// selectedRow_ and selectedCol_ are kept, so the grid can return to the same cell when it next
// gets the focus.
void StorageFormView::SelectController()
{
    GridRedrawOff off(grid_);
    RemoveAllMarks();
    kind_ = SelectionKind::Controller;
    DrawControllerSelected(true);
}

bool StorageFormView::SelectDeviceCell(std::int32_t row, std::int32_t col)
{
    if (row < 1 || col < 1 || row > channels_ || col > targets_)
        return false;
    GridRedrawOff off(grid_);
    // The previous cell is drawn plain while its position is still stored; the next lines
    // overwrite it.
    if (selectedRow_ > 0 && selectedCol_ > 0)
        DrawCellPlain(selectedRow_, selectedCol_);
    selectedRow_ = row;
    selectedCol_ = col;
    grid_.SetRow(row);
    grid_.SetCol(col);
    DrawControllerSelected(false);
    // Marks have to go before the highlight is drawn: if the new cell was marked as a member
    // device, removing its mark afterwards would draw it plain again.
    RemoveAllMarks();
    DrawCellHighlighted(row, col);
    kind_ = SelectionKind::Device;
    focused_ = grid_.m_hWnd;
    selectedName_ = DeviceAt(row, col);
    // An empty cell can be selected too, but then there is no device whose virtual disks could be
    // marked.
    if (!selectedName_.empty() && controller_)
        MarkVirtualDisks(NameStrings(controller_->VirtualDisksOfDevice(FNCString(selectedName_.c_str()))));
    return true;
}

bool StorageFormView::SelectDevice(const std::string& label)
{
    for (const DeviceCell& cell : cells_)
        if (cell.name == label)
            return SelectDeviceCell(cell.row, cell.col);
    return false;
}

bool StorageFormView::SelectVirtualDisk(const std::string& name)
{
    for (int i = 0; i < list_.GetItemCount(); ++i) {
        if (std::string(list_.GetItemText(i, 0)) != name)
            continue;
        GridRedrawOff off(grid_);
        // Comes before the item is selected, because removing the list marks deselects every
        // selected item.
        RemoveAllMarks();
        selectedItem_ = i;
        selectedName_ = name;
        list_.SetItemState(i, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
        kind_ = SelectionKind::VirtualDisk;
        focused_ = list_.m_hWnd;
        DrawControllerSelected(false);
        if (controller_)
            MarkMemberDevices(NameStrings(controller_->DevicesOfVirtualDisk(FNCString(name.c_str()))));
        return true;
    }
    return false;
}

// Keeps the cell and item positions; only the kind says that nothing is selected.
void StorageFormView::ClearSelection()
{
    GridRedrawOff off(grid_);
    RemoveAllMarks();
    kind_ = SelectionKind::None;
}

void StorageFormView::RemoveAllMarks()
{
    RemoveDeviceMarks();
    RemoveListMarks();
}

void StorageFormView::RemoveDeviceMarks()
{
    for (const auto& [row, col] : marked_)
        DrawCellPlain(row, col);
    marked_.clear();
}

void StorageFormView::RemoveListMarks()
{
    // A state of 0 under a mask of both bits clears selection and focus together.
    for (int i = 0; i < list_.GetItemCount(); ++i)
        if (list_.GetItemState(i, LVIS_SELECTED))
            list_.SetItemState(i, 0, LVIS_FOCUSED | LVIS_SELECTED);
}

// Sets only the selected bit and leaves selectedItem_ alone, so marking disks doesn't change what
// GetSelectedVirtualDisk answers.
void StorageFormView::MarkVirtualDisks(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        for (int i = 0; i < list_.GetItemCount(); ++i)
            if (std::string(list_.GetItemText(i, 0)) == name)
                list_.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
}

void StorageFormView::MarkMemberDevices(const std::vector<std::string>& labels)
{
    GridRedrawOff off(grid_);
    for (const std::string& label : labels) {
        for (const DeviceCell& cell : cells_) {
            if (cell.name != label)
                continue;
            const std::pair<std::int32_t, std::int32_t> at{cell.row, cell.col};
            // A cell is recorded once even when it is marked again, and each label marks just the
            // first cell that holds it.
            if (std::find(marked_.begin(), marked_.end(), at) == marked_.end())
                marked_.push_back(at);
            DrawCellMarked(cell.row, cell.col);
            break;
        }
    }
}

// The grid measures in twips, so positions and sizes are divided down to pixels. At 15 twips per
// pixel, a column at 250 that is 600 wide covers pixels 16 to 55; the right and bottom edges
// belong to the next cell.
bool StorageFormView::HitTestCell(CPoint point, std::int32_t& row, std::int32_t& col) const
{
    row = 0;
    col = 0;
    for (std::int32_t r = 1; r <= channels_; ++r) {
        const long top = grid_.GetRowPos(r) / twipsY_;
        const long height = grid_.GetRowHeight(r) / twipsY_;
        for (std::int32_t c = 1; c <= targets_; ++c) {
            const long left = grid_.GetColPos(c) / twipsX_;
            const long width = grid_.GetColWidth(c) / twipsX_;
            if (point.x >= left && point.x < left + width && point.y >= top && point.y < top + height) {
                row = r;
                col = c;
                return true;
            }
        }
    }
    return false;
}

// Searches only along the row or column of the selected cell, passing over empty cells. With
// devices in columns 2 and 5, the right arrow goes from 2 past 3 and 4 to 5. When the edge is
// reached first, or no cell is selected, the selection stays.
void StorageFormView::MoveSelection(UINT key)
{
    std::int32_t dr = 0;
    std::int32_t dc = 0;
    switch (key) {
    case VK_LEFT: dc = -1; break;
    case VK_RIGHT: dc = 1; break;
    case VK_UP: dr = -1; break;
    case VK_DOWN: dr = 1; break;
    default: return; // not an arrow key
    }
    std::int32_t r = selectedRow_ + dr;
    std::int32_t c = selectedCol_ + dc;
    while (r >= 1 && r <= channels_ && c >= 1 && c <= targets_) {
        if (!DeviceAt(r, c).empty()) {
            SelectDeviceCell(r, c);
            return;
        }
        r += dr;
        c += dc;
    }
}

void StorageFormView::OnForwardedSetFocus(CWnd& control)
{
    if (&control == &picture_) {
        focused_ = picture_.m_hWnd;
        SelectController();
        return;
    }
    if (&control != &grid_)
        return;
    // The earlier cell is selected again if it still holds a device; otherwise the first device by
    // row, then column, is taken. An empty grid selects nothing.
    if (!DeviceAt(selectedRow_, selectedCol_).empty()) {
        SelectDeviceCell(selectedRow_, selectedCol_);
        return;
    }
    for (std::int32_t r = 1; r <= channels_; ++r)
        for (std::int32_t c = 1; c <= targets_; ++c)
            if (!DeviceAt(r, c).empty()) {
                SelectDeviceCell(r, c);
                return;
            }
}

// Leaving the grid clears the selection, while leaving the picture only draws it plain and keeps
// the controller as the selected kind.
void StorageFormView::OnForwardedKillFocus(CWnd& control)
{
    if (&control == &grid_)
        ClearSelection();
    else if (&control == &picture_)
        DrawControllerSelected(false);
}

void StorageFormView::OnForwardedMouseMove(CWnd& control, UINT, CPoint)
{
    if (&control == &picture_ && controller_)
        ShowStatusText(controller_->ControllerDescription().Data());
}

void StorageFormView::OnForwardedKeyUp(CWnd& control, UINT key)
{
    if (&control == &grid_)
        MoveSelection(key);
}

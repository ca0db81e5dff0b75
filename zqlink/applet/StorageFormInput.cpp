// The storage form's face towards the user: the grid's cells laid out, the
// selection and the marks drawn, descriptions in the host's status bar,
// popup menus, commands, context help, and the notifications of the list, the
// grid and the controller picture.
#include "zqlink/applet/StorageFormView.h"

#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletInterfaces.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/applet/StoragePictures.h"
#include "zqlink/applet/StorageViewController.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr UINT IDR_CONTROLLER_POPUP = 8568;
constexpr UINT IDR_VIRTUAL_DISK_POPUP = 8569;
constexpr UINT IDR_DEVICE_POPUP = 8570;
constexpr UINT ID_WHATS_THIS = 9029;
constexpr UINT ID_LEGEND = 9028;
constexpr UINT ID_PROPERTIES = 9037;
constexpr UINT ID_PRINT = 9310;
constexpr UINT ID_CLEAR = 9312;
constexpr UINT ID_SAVE = 9313;
// The WM_TIMER handler in InstallInput compares with this id before it shows a description.
constexpr UINT_PTR kDescriptionTimer = 1;

// The commands each popup's items are judged by, in order.
const std::vector<UINT> kControllerCommands = {9201, 9202, 9029};
// Each start command is followed by its stop: 9132 and 9141, 9133 and 9142, 9134 and 9143. 9135
// has no item in the menu registered below, and ShowPopupMenu passes over such commands.
const std::vector<UINT> kVirtualDiskCommands = {9132, 9141, 9133, 9142, 9134, 9143, 9135, 9136, 9029};
const std::vector<UINT> kDeviceCommands = {9301, 9302, 9303, 9304, 9311, 9305, 9307, 9029};

// The controls of the form that a point can fall on, in template order.
constexpr int kControls[] = {IDC_CONTROLLER_PICTURE, 9466, IDC_VIRTUAL_DISK_LIST, 9467, IDC_DEVICE_GRID,
                             IDC_CONTROLLER_CAPTION, IDC_VIRTUAL_DISK_COUNT, IDC_DEVICE_COUNT, 8548, 8549};

void RegisterPopupMenus()
{
    // Both InstallInput and ShowPopupMenu call this, so the flag keeps the menus from being
    // registered twice. An item added here needs its id in the matching command list too, or
    // ShowPopupMenu never judges it and it stays as loaded.
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace hd::ui::rc;
        hd::ui::ResourceModule m;
        m.name = "zqlink";
        ZqlinkResourceHandle();
        m.menus[IDR_CONTROLLER_POPUP] = {Popup("Controller", {Item("  &Add Virtual Disk...", 9201), Separator(),
                                                              Item("  &What's This?", 9029), Separator(),
                                                              Item("  P&roperties", 9202)})};
        m.menus[IDR_VIRTUAL_DISK_POPUP] = {
            Popup("Virtual Disk", {Item("  &Initialize", 9132), Item("  Stop &Initialization", 9141),
                                   Item("  Check Parity Wit&h Repair", 9133),
                                   Item("  Stop Parity Check Wit&h Repair", 9142),
                                   Item("  Check Parity Withou&t Repair", 9134),
                                   Item("  Stop Parity Check Withou&t Repair", 9143), Separator(),
                                   Item("  &What's This?", 9029), Separator(), Item("  P&roperties", 9136)})};
        m.menus[IDR_DEVICE_POPUP] = {
            Popup("Device", {Item("  Make &Available", 9301), Item("  Make &Good", 9302), Item("  Make &Spare", 9303),
                             Item("  Start Re&constructing", 9304), Item("  Stop Re&constructing", 9311),
                             Item("  Make &Failed", 9305), Separator(), Item("  &What's This?", 9029), Separator(),
                             Item("  P&roperties", 9307)})};
        hd::ui::RegisterResources(std::move(m));
    });
}

// A window's rectangle in the client coordinates of another.
CRect RectIn(const CWnd& window, const CWnd& client)
{
    // Callers subtract the result's corner to get from form to control coordinates. With the
    // form's client origin at screen (100,150) and the grid at (300,200), the corner is (200,50),
    // and form point (210,60) is (10,10) in the grid.
    CRect box;
    window.GetWindowRect(&box);
    CPoint topLeft(box.left, box.top);
    CPoint bottomRight(box.right, box.bottom);
    client.ScreenToClient(&topLeft);
    client.ScreenToClient(&bottomRight);
    return CRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

} // namespace

// ------------------------------------------------------------ layout

void StorageFormView::LayOutCells()
{
    // Twips per pixel from the screen's pixels per inch; a screen that cannot
    // tell counts as 96 to the inch, 15 twips a pixel.
    {
        CClientDC dc(&grid_);
        const int dpiX = dc.GetDeviceCaps(LOGPIXELSX);
        const int dpiY = dc.GetDeviceCaps(LOGPIXELSY);
        // 96 pixels to the inch give 15 twips a pixel, 120 give 12 and 144 give 10. Above 1440 the
        // division would yield 0, and the lower bound of 1 keeps the divisions by these values
        // further down valid.
        twipsX_ = dpiX >= 1 ? std::max(1, 1440 / dpiX) : CMSFlexGrid::kTwipsPerPixel;
        twipsY_ = dpiY >= 1 ? std::max(1, 1440 / dpiY) : CMSFlexGrid::kTwipsPerPixel;
    }
    // Without channels or targets (no controller known yet) only the headers show.
    if (channels_ <= 0 || targets_ <= 0)
        return;
    CRect client;
    grid_.GetClientRect(&client);
    // The cells share out what the header row and column leave, all of it
    // within the grid: the last target's column and the last channel's row
    // show whole.
    const long cellWidth = std::max(1L, (client.Width() - grid_.GetColWidth(0) / twipsX_) / targets_);
    // A header of 300 twips at 15 a pixel takes 20 pixels; of a client height of 205 the other 185
    // shared by 2 channels give 92 each, and the odd pixel stays unused. A window smaller than its
    // header still gets cells of 1 pixel.
    const long cellHeight = std::max(1L, (client.Height() - grid_.GetRowHeight(0) / twipsY_) / channels_);
    // The alignment below applies to the grid's current cell, so the loop has to move that cell
    // about. It is remembered here and put back afterwards.
    const long row = grid_.GetRow();
    const long col = grid_.GetCol();
    for (std::int32_t r = 1; r <= channels_; ++r) {
        grid_.SetRowHeight(r, cellHeight * twipsY_);
        for (std::int32_t c = 1; c <= targets_; ++c) {
            grid_.SetRow(r);
            grid_.SetCol(c);
            grid_.SetCellPictureAlignment(flexAlignCenterCenter);
            grid_.SetColWidth(c, cellWidth * twipsX_);
        }
    }
    grid_.SetRow(row);
    grid_.SetCol(col);
    grid_.SetAppearance(flex3D);
}

// ------------------------------------------------------------ drawing

bool StorageFormView::DrawCellDithered(std::int32_t row, std::int32_t col, int systemColour)
{
    // Row 0 and column 0 are headers and hold no device. Because positions outside the grid are
    // refused here, callers can pass a stored row and column without testing them first.
    if (row <= 0 || col <= 0 || row > channels_ || col > targets_ || !controller_)
        return false;
    const std::string name = DeviceAt(row, col);
    if (name.empty())
        return false;
    const int picture = controller_->DeviceImageByLabel(FNCString(name.c_str()));
    if (picture < 0 || picture >= devicePictures_.GetImageCount())
        return false; // the cell stays as it was
    const CSize size = devicePictures_.GetImageSize();
    CBitmap bitmap;
    {
        AppletContextLock lock;
        if (!bitmap.CreateBitmap(size.cx, size.cy))
            return false;
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bitmap);
        // The picture may have transparent parts, so the window colour goes in first; without it
        // they would show whatever the new bitmap happened to contain.
        dc.FillSolidRect(0, 0, size.cx, size.cy, GetSysColor(COLOR_WINDOW));
        // The dithering goes over the finished picture, so the mark becomes part of the cell's
        // picture. Setting a plain picture in the cell later takes the mark away with it.
        devicePictures_.Draw(&dc, picture, CPoint(0, 0), ILD_NORMAL);
        const CRect all(0, 0, size.cx, size.cy);
        const bool dithered = dc.DitherRect(&all, GetSysColor(systemColour)) != FALSE;
        dc.SelectObject(nullptr);
        if (!dithered)
            return false;
    }
    // SetCellPicture works on the current cell, so the grid is moved to the wanted one and then
    // back, leaving its current cell unchanged for the rest of the form.
    const long savedRow = grid_.GetRow();
    const long savedCol = grid_.GetCol();
    grid_.SetRow(row);
    grid_.SetCol(col);
    grid_.SetCellPicture(&bitmap);
    grid_.SetRow(savedRow);
    grid_.SetCol(savedCol);
    return true;
}

bool StorageFormView::DrawCellHighlighted(std::int32_t row, std::int32_t col)
{
    // The highlight colour is for the one device that is selected itself; member devices of a
    // selected virtual disk get the caption colour from DrawCellMarked.
    return DrawCellDithered(row, col, COLOR_HIGHLIGHT);
}

bool StorageFormView::DrawCellMarked(std::int32_t row, std::int32_t col)
{
    return DrawCellDithered(row, col, COLOR_ACTIVECAPTION);
}

void StorageFormView::MakeSelectedControllerPictures()
{
    // The controller pictures as the image list draws them selected.
    const int count = controllerPictures_.GetImageCount();
    const CSize size = controllerPictures_.GetImageSize();
    // An empty source list or a failed Create leaves the selected pictures unfilled, with nothing
    // drawn.
    if (count <= 0 || !selectedControllerPictures_.Create(size.cx, size.cy, ILC_MASK, count, 4))
        return;
    CBitmap strip;
    if (!strip.CreateBitmap(size.cx * count, size.cy))
        return;
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&strip);
    // The fill and the mask passed to Add must be the same colour: pixels the pictures do not
    // cover are then masked out as transparent.
    dc.FillSolidRect(0, 0, size.cx * count, size.cy, kPictureBackground);
    // Picture i goes to x = i * width, and Add cuts the strip up in that order. With pictures 32
    // wide, number 2 lies at x = 64 and gets index 2 again, so controllerPicture_ serves as the
    // index into both lists.
    for (int i = 0; i < count; ++i)
        controllerPictures_.Draw(&dc, i, CPoint(i * size.cx, 0), ILD_SELECTED);
    dc.SelectObject(nullptr);
    selectedControllerPictures_.Add(&strip, kPictureBackground);
}

void StorageFormView::DrawControllerSelected(bool selected)
{
    // Before the control exists nothing is recorded either, so controllerSelected_ changes only
    // together with an attempt to draw.
    if (!picture_.m_hWnd)
        return;
    controllerSelected_ = selected;
    CImageList& pictures = selected ? selectedControllerPictures_ : controllerPictures_;
    // ExtractIcon makes a new icon each time, owned by the caller. The control takes the new one
    // first and hands back the old, which is then destroyed; otherwise each change of selection
    // would leak an icon.
    HICON icon = pictures.ExtractIcon(controllerPicture_);
    if (HICON old = picture_.SetIcon(icon))
        DestroyIcon(old);
}

void StorageFormView::ReapplyMarks()
{
    // What is drawn again follows from the kind of selection: for a device, its virtual disks in
    // the list and its own cell; for a virtual disk, the cells kept in marked_. The selection
    // itself does not change.
    switch (kind_) {
    case SelectionKind::Device:
        if (controller_ && !selectedName_.empty()) {
            MarkVirtualDisks(NameStrings(controller_->VirtualDisksOfDevice(FNCString(selectedName_.c_str()))));
        }
        DrawCellHighlighted(selectedRow_, selectedCol_);
        break;
    case SelectionKind::VirtualDisk:
        for (const auto& [row, col] : marked_)
            DrawCellMarked(row, col);
        break;
    case SelectionKind::Controller: DrawControllerSelected(true); break;
    case SelectionKind::None: break;
    }
}

// ------------------------------------------------------------ the status bar

void StorageFormView::ShowStatusText(const std::string& text)
{
    // While the agent's connection has gone the status bar keeps saying so:
    // what the window shows of its objects may be out of date.
    if (text.empty() || (controller_ && controller_->GetControllerNode().AgentGone()))
        return;
    // Empty texts were turned away above, so moving over a spot without a description leaves the
    // last text standing instead of blanking the bar.
    AppletContextLock lock;
    GetAppletContext().SetStatusText(text.c_str());
}

int StorageFormView::ControlIdAt(CPoint point) const
{
    // The point is in the form's client coordinates. The first visible control that contains it
    // wins, so the array's order settles overlaps; the form's own id is the answer for a point on
    // none of them.
    for (int id : kControls) {
        const CWnd* control = GetDlgItem(id);
        if (control && control->IsWindowVisible() && RectIn(*control, *this).PtInRect(point))
            return id;
    }
    return IDD_STORAGE_FORM;
}

void StorageFormView::TrackGridPoint(CPoint gridPoint)
{
    // The point is in the grid's own pixels. Callers read mouseRow_ and mouseCol_ right afterwards
    // to find the device, so this must run before any DeviceAt on them, or they would look up the
    // cell of an earlier mouse position.
    std::int32_t row = 0, col = 0;
    HitTestCell(gridPoint, row, col);
    mouseRow_ = row;
    mouseCol_ = col;
}

void StorageFormView::ShowDescriptionAt(CPoint point)
{
    const CRect grid = RectIn(grid_, *this);
    // The cell is tracked before the tests below, so mouseRow_ and mouseCol_ are updated even when
    // the point lies outside the form or there is no controller.
    TrackGridPoint(CPoint(point.x - grid.left, point.y - grid.top));
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(point) || !controller_)
        return;
    std::string text;
    {
        // The descriptions are fetched and copied into the text under the lock, which ends before
        // ShowStatusText takes its own.
        AppletContextLock lock;
        const int id = ControlIdAt(point);
        switch (id) {
        case IDC_DEVICE_GRID:
        case IDD_STORAGE_FORM: {
            // The grid and the bare form share this lookup but differ without a device: over the
            // grid the text stays empty and the bar keeps what it had, while over the form the
            // title is shown.
            const std::string name = DeviceAt(mouseRow_, mouseCol_);
            if (!name.empty())
                text = controller_->DeviceDescription(FNCString(name.c_str())).Data();
            else if (id == IDD_STORAGE_FORM)
                text = title_;
            break;
        }
        case IDC_VIRTUAL_DISK_LIST: {
            const CRect list = RectIn(list_, *this);
            const int item = list_.HitTest(CPoint(point.x - list.left, point.y - list.top));
            if (item >= 0)
                text = controller_->VirtualDiskDescription(FNCString(list_.GetItemText(item, 0))).Data();
            break;
        }
        case IDC_CONTROLLER_PICTURE: text = controller_->ControllerDescription().Data(); break;
        default: text = title_; break;
        }
    }
    ShowStatusText(text);
}

// ------------------------------------------------------------ clicks

void StorageFormView::ClickVirtualDiskList(CPoint point)
{
    // The point is in the list's own pixels: the list's notifications pass theirs unchanged, while
    // callers with form coordinates subtract the list's corner first.
    GridRedrawOff off(grid_);
    const int item = list_.HitTest(point);
    if (item < 0) {
        // Off the items: the selected item and its devices are marked again.
        RemoveAllMarks();
        // The list may have become shorter since the item was selected, so the index is checked
        // against the present count before use.
        if (selectedItem_ >= 0 && selectedItem_ < list_.GetItemCount()) {
            // Setting only the selected state does not pass the LVN_ITEMCHANGED filter in
            // InstallInput, which wants focused and selected together, so the member devices are
            // marked here.
            list_.SetItemState(selectedItem_, LVIS_SELECTED, LVIS_SELECTED);
            if (controller_)
                MarkMemberDevices(NameStrings(controller_->DevicesOfVirtualDisk(FNCString(GetSelectedVirtualDisk().c_str()))));
        }
        DrawControllerSelected(false);
        if (selectedItem_ >= 0)
            kind_ = SelectionKind::VirtualDisk;
    } else {
        std::string name;
        {
            AppletContextLock lock;
            // At most the first 80 characters of the name are used to select the disk. The lock
            // covers just this reading and is released before SelectVirtualDisk runs.
            name = std::string(list_.GetItemText(item, 0)).substr(0, 80);
        }
        SelectVirtualDisk(name);
    }
    focused_ = list_.m_hWnd;
}

void StorageFormView::OpenProperties(SelectionKind kind)
{
    // The value of the selection kind is passed on as the context number, so the two numberings
    // must stay in step.
    if (controller_ && kind != SelectionKind::None)
        controller_->ShowPropertiesForContext(static_cast<int>(kind));
}

// ------------------------------------------------------------ popup menus and help

UINT StorageFormView::ShowPopupMenu(CPoint screenPoint)
{
    CPoint point = screenPoint;
    ScreenToClient(&point);
    // The point is kept in form coordinates for the What's This command, which arrives after the
    // user has moved the mouse to the menu item.
    popupPoint_ = point;
    UINT menuId = 0;
    const std::vector<UINT>* commands = nullptr;
    {
        GridRedrawOff off(grid_);
        switch (ControlIdAt(point)) {
        case IDC_CONTROLLER_PICTURE:
            menuId = IDR_CONTROLLER_POPUP;
            commands = &kControllerCommands;
            // The focus has to move before the selection. If the list had it, its NM_KILLFOCUS
            // handler removes all marks and sets the kind to None, which would undo a selection
            // made first.
            picture_.SetFocus();
            SelectController();
            break;
        case IDC_VIRTUAL_DISK_LIST: {
            menuId = IDR_VIRTUAL_DISK_POPUP;
            commands = &kVirtualDiskCommands;
            const CRect list = RectIn(list_, *this);
            ClickVirtualDiskList(CPoint(point.x - list.left, point.y - list.top));
            break;
        }
        case IDC_DEVICE_GRID: {
            menuId = IDR_DEVICE_POPUP;
            commands = &kDeviceCommands;
            const CRect grid = RectIn(grid_, *this);
            TrackGridPoint(CPoint(point.x - grid.left, point.y - grid.top));
            // An empty cell changes no selection, but the menu still opens and its commands are
            // judged by whatever was selected before.
            if (!DeviceAt(mouseRow_, mouseCol_).empty())
                SelectDeviceCell(mouseRow_, mouseCol_);
            break;
        }
        default: return 0; // over nothing: no menu
        }
    }
    RegisterPopupMenus();
    CMenu menu;
    {
        ZqlinkResourceScope library;
        // The menu is loaded anew each time, so items deleted below are back for the next call.
        if (!menu.LoadMenu(menuId))
            return 0;
    }
    CMenu* popup = menu.GetSubMenu(0);
    if (!popup)
        return 0;
    // The kind is read only now because the clicks handled above may just have changed it.
    const int context = static_cast<int>(kind_);
    for (UINT command : *commands) {
        if (popup->GetMenuState(command, MF_BYCOMMAND) == static_cast<UINT>(-1))
            continue; // the menu does not hold it
        // 0 enables the item, 1 greys it, 2 removes it and anything else greys and disables it;
        // without a controller every item counts as 3. If 9133 is answered with 0 and 9142 with 2,
        // the user sees just the start of that pair.
        const int status = controller_ ? controller_->GetCommandStatus(context, command) : 3;
        if (status == 2)
            popup->DeleteMenu(command, MF_BYCOMMAND);
        else
            popup->EnableMenuItem(command, MF_BYCOMMAND | (status == 0   ? MF_ENABLED
                                                           : status == 1 ? MF_GRAYED
                                                                         : MF_GRAYED | MF_DISABLED));
    }
    // The call does not ask for the chosen id, so a choice arrives as WM_COMMAND at this window
    // and is carried out by OnCommand. The returned menu id tells only that a menu was shown, not
    // that something was chosen.
    popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screenPoint.x, screenPoint.y, this);
    return menuId;
}

void StorageFormView::ShowContextHelp(int controlId)
{
    // Control ids double as help topics; zero or a negative id falls back to the form's topic.
    GetAppletContext().ShowHelp(static_cast<std::uintptr_t>(controlId > 0 ? controlId : IDD_STORAGE_FORM),
                                HELP_CONTEXTPOPUP);
}

BOOL StorageFormView::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    // A nonzero lParam means a control sent the message, and a nonzero high word means an
    // accelerator or a notification code. Only plain menu commands go on from here.
    if (lParam != 0 || HIWORD(wParam) != 0)
        return CFormView::OnCommand(wParam, lParam);
    switch (id) {
    case ID_LEGEND: ToggleLegend(); return TRUE;
    case ID_CONTEXT_HELP: {
        CPoint cursor;
        ::GetCursorPos(&cursor);
        ScreenToClient(&cursor);
        // There was no popup menu to leave a point behind, so the cursor's position takes its
        // place and the rest is the same as for What's This.
        popupPoint_ = cursor;
        [[fallthrough]];
    }
    case ID_WHATS_THIS: {
        grid_.EnableWindow(TRUE);
        int control = ControlIdAt(popupPoint_);
        // ControlIdAt passes over hidden controls. This test goes by the rectangle alone, so the
        // picture's topic is shown even while the picture is hidden.
        if (RectIn(picture_, *this).PtInRect(popupPoint_))
            control = IDC_CONTROLLER_PICTURE;
        ShowContextHelp(control);
        return TRUE;
    }
    case ID_PROPERTIES: OpenProperties(kind_); return TRUE;
    // The configuration commands go through the page, which holds the
    // controller's configuration lock around clearing and saving.
    case ID_PRINT:
    case ID_CLEAR:
    case ID_SAVE:
        // Without a page these commands count as handled and do nothing.
        if (page_)
            page_->OnCommand(id);
        return TRUE;
    default: break;
    }
    if (!controller_)
        return CFormView::OnCommand(wParam, lParam);
    // From here on the number range picks the receiver. 9310, 9312 and 9313 lie within the device
    // range below, so the switch above must catch them first; otherwise printing, clearing and
    // saving would go to OnDeviceCommand.
    if (id >= 9100 && id <= 9199) {
        CWaitCursor wait;
        UpdateWindow();
        controller_->OnVirtualDiskCommand(id);
        RefreshVirtualDiskPictures();
        SendMessage(WM_PAINT, 0, 0);
        return TRUE;
    }
    if (id >= 9200 && id <= 9299) {
        CWaitCursor wait;
        UpdateWindow();
        controller_->OnControllerCommand(id);
        SendMessage(WM_PAINT, 0, 0);
        return TRUE;
    }
    if (id >= 9300 && id <= 9399) {
        {
            GridRedrawOff off(grid_);
            CWaitCursor wait;
            UpdateWindow();
            controller_->OnDeviceCommand(id);
            // The order matters: marks are part of the cell pictures, so they can be drawn again
            // only after the pictures have been refreshed.
            RefreshDevicePictures(true);
            ReapplyMarks();
        }
        SendMessage(WM_PAINT, 0, 0);
        return TRUE;
    }
    return CFormView::OnCommand(wParam, lParam);
}

// ------------------------------------------------------------ messages and notifications

void StorageFormView::InstallInput()
{
    RegisterPopupMenus();
    MapMessage(WM_CONTEXTMENU, [this](WPARAM, LPARAM lParam) -> LRESULT {
        CPoint at(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        // The coordinates are read as signed values, which the test for -1 needs and which also
        // keeps points on a monitor left of or above the main one correct.
        if (at.x == -1 && at.y == -1) {
            // From the keyboard: the middle of the control with the focus.
            CWnd* focus = CWnd::FromHandle(focused_);
            CRect box;
            (focus ? focus : static_cast<CWnd*>(this))->GetWindowRect(&box);
            at = box.CenterPoint();
        }
        ShowPopupMenu(at);
        return 0;
    });
    MapMessage(WM_HELP, [this](WPARAM, LPARAM lParam) -> LRESULT {
        const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (!info)
            return TRUE;
        int topic = info->iCtrlId;
        if (info->iContextType == HELPINFO_WINDOW) {
            const CWnd* window = CWnd::FromHandle(info->hItemHandle);
            // The window's own control id comes first, then the id in the message, then the
            // form's. The form itself is left out here, so help asked for on its background takes
            // the later choices.
            const int id = window && window != this ? window->GetDlgCtrlID() : 0;
            topic = id > 0 ? id : (info->iCtrlId > 0 ? info->iCtrlId : IDD_STORAGE_FORM);
        }
        ShowContextHelp(topic);
        return TRUE;
    });
    MapMessage(WM_COMMANDHELP, [this](WPARAM, LPARAM lParam) -> LRESULT {
        // An lParam of zero names no topic, so the grid's is taken if the grid was the last
        // control recorded in focused_, and the form's otherwise.
        const int topic = lParam ? static_cast<int>(lParam)
                                 : (focused_ == grid_.m_hWnd ? IDC_DEVICE_GRID : static_cast<int>(IDD_STORAGE_FORM));
        ShowContextHelp(topic);
        return TRUE;
    });
    MapMessage(WM_HELPHITTEST, [this](WPARAM, LPARAM lParam) -> LRESULT {
        // Values from 1 to 65535 are taken as a topic. Anything else is posted as a command with
        // zero lParam and high word, as OnCommand requires, and runs there with the cursor's
        // position once this handler has returned.
        if (lParam > 0 && lParam < 65536)
            ShowContextHelp(static_cast<int>(lParam));
        else
            PostMessage(WM_COMMAND, ID_CONTEXT_HELP, 0);
        return 0;
    });
    // The click does not activate the window, but it is not swallowed either, so the button
    // handlers below still receive it.
    MapMessage(WM_MOUSEACTIVATE, [](WPARAM, LPARAM) -> LRESULT { return MA_NOACTIVATE; });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM, LPARAM lParam) -> LRESULT {
        ShowDescriptionAt(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    });
    MapMessage(WM_TIMER, [this](WPARAM id, LPARAM) -> LRESULT {
        // Windows timers repeat until they are killed, so stopping it first makes each one fire
        // once. The description is then taken at the cursor's position at that moment.
        KillTimer(id);
        if (id == kDescriptionTimer) {
            CPoint cursor;
            ::GetCursorPos(&cursor);
            ScreenToClient(&cursor);
            ShowDescriptionAt(cursor);
        }
        return 0;
    });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM lParam) -> LRESULT {
        const CPoint point(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        GridRedrawOff off(grid_);
        switch (ControlIdAt(point)) {
        case IDC_DEVICE_GRID: {
            const CRect grid = RectIn(grid_, *this);
            TrackGridPoint(CPoint(point.x - grid.left, point.y - grid.top));
            if (!DeviceAt(mouseRow_, mouseCol_).empty())
                SelectDeviceCell(mouseRow_, mouseCol_);
            else if (kind_ == SelectionKind::Device)
                DrawCellHighlighted(selectedRow_, selectedCol_);
            break;
        }
        case IDC_VIRTUAL_DISK_LIST: {
            const CRect list = RectIn(list_, *this);
            ClickVirtualDiskList(CPoint(point.x - list.left, point.y - list.top));
            break;
        }
        default:
            // Anywhere else the controller is selected.
            RemoveAllMarks();
            picture_.SetFocus();
            SelectController();
            // The keyboard's context menu and command help go by focused_, not by the real focus,
            // so each way of selecting has to record its control.
            focused_ = picture_.m_hWnd;
            break;
        }
        return 0;
    });
    MapMessage(WM_LBUTTONDBLCLK, [this](WPARAM, LPARAM lParam) -> LRESULT {
        // The properties follow the control under the pointer, not the current selection.
        const SelectionKind kind = SelectionKindOfControl(ControlIdAt(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))));
        OpenProperties(kind);
        return 0;
    });

    // The virtual disk list.
    MapNotify(IDC_VIRTUAL_DISK_LIST, NM_CLICK, [this](NMHDR* header, LRESULT*) {
        const auto* nm = reinterpret_cast<const NMITEMACTIVATE*>(header);
        ClickVirtualDiskList(CPoint(nm->ptAction.x, nm->ptAction.y));
    });
    MapNotify(IDC_VIRTUAL_DISK_LIST, NM_DBLCLK, [this](NMHDR* header, LRESULT*) {
        const auto* nm = reinterpret_cast<const NMITEMACTIVATE*>(header);
        ClickVirtualDiskList(CPoint(nm->ptAction.x, nm->ptAction.y));
        // A double click off the items also opens the properties while an item is selected,
        // because ClickVirtualDiskList then restores the kind to VirtualDisk.
        if (kind_ == SelectionKind::VirtualDisk)
            OpenProperties(SelectionKind::VirtualDisk);
    });
    MapNotify(IDC_VIRTUAL_DISK_LIST, LVN_ITEMCHANGED, [this](NMHDR* header, LRESULT*) {
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(header);
        // Only a state change from nothing to focused and selected counts.
        if (nm->uChanged != LVIF_STATE || nm->uOldState != 0 || nm->uNewState != (LVIS_FOCUSED | LVIS_SELECTED) ||
            nm->iItem < 0)
            return;
        // Moving through the list with the arrow keys comes in here without a click, so the stored
        // item, its name and the marked devices are brought along. Deselecting the old item does
        // not pass the filter.
        selectedItem_ = nm->iItem;
        selectedName_ = std::string(list_.GetItemText(nm->iItem, 0));
        GridRedrawOff off(grid_);
        RemoveDeviceMarks();
        if (controller_)
            MarkMemberDevices(NameStrings(controller_->DevicesOfVirtualDisk(FNCString(selectedName_.c_str()))));
    });
    MapNotify(IDC_VIRTUAL_DISK_LIST, NM_SETFOCUS, [this](NMHDR*, LRESULT*) {
        focused_ = list_.m_hWnd;
        const int count = list_.GetItemCount();
        if (count == 0) {
            // An empty list: nothing to select.
            selectedItem_ = -1;
            kind_ = SelectionKind::None;
            return;
        }
        // With 5 items, -1 becomes 0 and 7 becomes 4, so gaining the focus always selects an
        // existing item. The empty list had to be dealt with before, as the upper bound would be
        // -1.
        const int item = std::clamp(selectedItem_, 0, count - 1);
        SelectVirtualDisk(std::string(list_.GetItemText(item, 0)));
        // The selection is made by name, so the row is stored afterwards to hold whatever that
        // call left in selectedItem_.
        selectedItem_ = item;
    });
    MapNotify(IDC_VIRTUAL_DISK_LIST, NM_KILLFOCUS, [this](NMHDR*, LRESULT*) {
        // The kind and the marks go, but this handler leaves selectedItem_ alone, which lets
        // NM_SETFOCUS select the same disk again.
        kind_ = SelectionKind::None;
        GridRedrawOff off(grid_);
        RemoveAllMarks();
    });

    // The controller picture.
    MapNotify(IDC_CONTROLLER_PICTURE, STN_CLICKED, [this](NMHDR*, LRESULT*) { picture_.SetFocus(); });
    MapNotify(IDC_CONTROLLER_PICTURE, STN_DBLCLK, [this](NMHDR*, LRESULT*) {
        picture_.SetFocus();
        OpenProperties(SelectionKind::Controller);
    });

    // The device grid's mouse.
    auto gridPoint = [](NMHDR* header) {
        // The coordinates are relative to the grid. The handlers below capture this helper by
        // copy, since the local variable is gone by the time they run.
        const auto* nm = reinterpret_cast<const NMFLEXGRIDMOUSE*>(header);
        return CPoint(nm->x, nm->y);
    };
    MapNotify(IDC_DEVICE_GRID, FGN_MOUSEDOWN, [this, gridPoint](NMHDR* header, LRESULT*) {
        TrackGridPoint(gridPoint(header));
    });
    MapNotify(IDC_DEVICE_GRID, FGN_MOUSEMOVE, [this, gridPoint](NMHDR* header, LRESULT*) {
        const CPoint at = gridPoint(header);
        const CRect grid = RectIn(grid_, *this);
        // ShowDescriptionAt expects form coordinates and subtracts the grid's corner itself, so
        // the corner is added here: (10,10) in a grid at (200,50) is passed as (210,60).
        ShowDescriptionAt(CPoint(at.x + grid.left, at.y + grid.top));
    });
    MapNotify(IDC_DEVICE_GRID, FGN_CLICK, [this, gridPoint](NMHDR* header, LRESULT*) {
        TrackGridPoint(gridPoint(header));
        if (!DeviceAt(mouseRow_, mouseCol_).empty())
            SelectDeviceCell(mouseRow_, mouseCol_);
        focused_ = grid_.m_hWnd;
    });
    MapNotify(IDC_DEVICE_GRID, FGN_DBLCLICK, [this, gridPoint](NMHDR* header, LRESULT*) {
        TrackGridPoint(gridPoint(header));
        if (!DeviceAt(mouseRow_, mouseCol_).empty())
            SelectDeviceCell(mouseRow_, mouseCol_);
        focused_ = grid_.m_hWnd;
        // The kind is tested, not the cell: a double click on an empty cell opens the properties
        // of the device that is still selected, if there is one.
        if (kind_ == SelectionKind::Device)
            OpenProperties(SelectionKind::Device);
    });
}

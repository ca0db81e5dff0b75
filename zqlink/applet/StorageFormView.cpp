#include "zqlink/applet/StorageFormView.h"

#include "platform/ui/Resources.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/OperationWatches.h"
#include "zqlink/applet/StoragePage.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr UINT IDB_DEVICE_PICTURES = 8564;
constexpr UINT IDB_VIRTUAL_DISK_PICTURES = 8563;
constexpr int kDevicePictures = 14;
constexpr int kVirtualDiskPictures = 30;
constexpr DWORD kStaticCenter = 0x0001;
constexpr DWORD kStaticNotify = 0x0100;
constexpr DWORD kStaticCenterImage = 0x0200;
constexpr DWORD kStaticRealSizeImage = 0x0800;

// A strip of 32 by 32 pictures, each a square of its own shade.
hd::ui::BitmapTemplate Strip(int count)
{
    hd::ui::BitmapTemplate strip;
    strip.cx = 32 * count;
    strip.cy = 32;
    strip.draw = [count](CDC& dc) {
        for (int i = 0; i < count; ++i) {
            const auto shade = static_cast<BYTE>(40 + (i * 200) / count);
            dc.FillSolidRect(i * 32 + 4, 4, 24, 24, RGB(shade, 255 - shade, 128));
        }
    };
    return strip;
}

// Makes the library's resources current for the scope.
class LibraryResources {
public:
    LibraryResources() : previous_(AfxGetResourceHandle()) { AfxSetResourceHandle(ZqlinkResourceHandle()); }
    ~LibraryResources() { AfxSetResourceHandle(previous_); }
    LibraryResources(const LibraryResources&) = delete;
    LibraryResources& operator=(const LibraryResources&) = delete;

private:
    HINSTANCE previous_;
};

std::string Count(std::size_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%d):", static_cast<int>(n));
    return text;
}

} // namespace

LRESULT ForwardingStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CStatic::WindowProc(message, wParam, lParam);
    if (!owner_)
        return result;
    if (message == WM_SETFOCUS)
        owner_->OnForwardedSetFocus(*this);
    else if (message == WM_KILLFOCUS)
        owner_->OnForwardedKillFocus(*this);
    else if (message == WM_MOUSEMOVE)
        owner_->OnForwardedMouseMove(*this, static_cast<UINT>(wParam),
                                     CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
    return result;
}

LRESULT ForwardingFlexGrid::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CMSFlexGrid::WindowProc(message, wParam, lParam);
    if (!owner_)
        return result;
    if (message == WM_SETFOCUS)
        owner_->OnForwardedSetFocus(*this);
    else if (message == WM_KILLFOCUS)
        owner_->OnForwardedKillFocus(*this);
    else if (message == WM_KEYUP)
        owner_->OnForwardedKeyUp(*this, static_cast<UINT>(wParam));
    return result;
}

StorageFormView::StorageFormView(HWND owner) : CFormView(IDD_STORAGE_FORM), owner_(owner) {}

StorageFormView::~StorageFormView() = default;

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
        form.style = WS_CHILD;
        form.controls = {
            rc::Control("", IDC_CONTROLLER_PICTURE, "STATIC",
                        SS_ICON | kStaticNotify | kStaticCenterImage | kStaticRealSizeImage | WS_TABSTOP, 14, 16, 18,
                        20),
            rc::LText("&Virtual disks", 9466, 50, 5, 38, 8),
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
        m.bitmaps[IDB_DEVICE_PICTURES] = Strip(kDevicePictures);
        m.bitmaps[IDB_VIRTUAL_DISK_PICTURES] = Strip(kVirtualDiskPictures);
        hd::ui::RegisterResources(std::move(m));
    });
}

bool StorageFormView::CreateForm(CWnd* parent)
{
    RegisterResources();
    LibraryResources resources;
    CRect area(0, 0, 600, 400);
    if (!Create(nullptr, "", WS_CHILD, area, parent, AFX_IDW_PANE_FIRST))
        return false;
    UpdateData(FALSE);
    devicePictures_.Create(IDB_DEVICE_PICTURES, 32, 4, RGB(255, 255, 255));
    virtualDiskPictures_.Create(IDB_VIRTUAL_DISK_PICTURES, 32, 4, RGB(255, 255, 255));
    list_.SetImageList(&virtualDiskPictures_, LVSIL_NORMAL);
    MapMessage(WM_STORAGE_OBJECT_UPDATE, [this](WPARAM token, LPARAM index) -> LRESULT {
        if (page_)
            page_->OnWatchMessage(static_cast<std::uint32_t>(token), static_cast<std::uint32_t>(index));
        return 1;
    });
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
}

void StorageFormView::SetIdentity(const std::string& controllerName, int, const std::string& systemName)
{
    controllerName_ = controllerName;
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
    }
}

bool StorageFormView::SetVirtualDisk(int stateRow, const std::string& name, int raidColumn)
{
    const int picture = stateRow * 5 + raidColumn;
    const int image = picture < kVirtualDiskPictures ? picture : -1;
    for (int i = 0; i < list_.GetItemCount(); ++i) {
        if (std::string(list_.GetItemText(i, 0)) == name) {
            // The list has no picture setter: the item is made again in its place.
            const UINT state = list_.GetItemState(i, LVIS_SELECTED | LVIS_FOCUSED);
            list_.DeleteItem(i);
            list_.InsertItem(i, name.c_str(), image);
            list_.SetItemState(i, state, LVIS_SELECTED | LVIS_FOCUSED);
            UpdateCountCaptions();
            return false;
        }
    }
    list_.InsertItem(list_.GetItemCount(), name.c_str(), image);
    UpdateCountCaptions();
    return true;
}

bool StorageFormView::PlaceDevice(std::int32_t channel, std::int32_t target, int pictureIndex, const std::string& name)
{
    if (channel < 0 || channel >= channels_ || target < 0 || target >= targets_)
        return false;
    if (pictureIndex < 0 || pictureIndex >= devicePictures_.GetImageCount())
        return false;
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

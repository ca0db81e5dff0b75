#pragma once
// StorageFormView: the storage window's form for one controller: the
// controller picture, the list of virtual disks and the grid of devices by
// channel and target id, with the records of which device sits in which cell.
#include "foundation/FNLists.h"
#include "platform/ui/Afx.h"
#include "platform/ui/AfxGrid.h"
#include "zqlink/applet/OperationWatches.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMOController;
class StorageLegend;
class StoragePage;
class StorageViewController;

// What is selected in the form; the numbers are also the selection contexts
// of the view controller's command states.
enum class SelectionKind : int { Device = 0, VirtualDisk = 1, Controller = 3, None = 4 };
// The kind of a control id: the grid, the virtual disk list, the controller picture.
SelectionKind SelectionKindOfControl(int controlId);

// Keeps a grid's redraw off for a scope and puts it back as it was, so that a
// change of many cells repaints the grid once.
class GridRedrawOff {
public:
    explicit GridRedrawOff(CMSFlexGrid& grid) : grid_(grid), was_(grid.GetRedraw())
    {
        if (was_)
            grid_.SetRedraw(FALSE);
    }
    ~GridRedrawOff()
    {
        if (was_)
            grid_.SetRedraw(TRUE);
    }
    GridRedrawOff(const GridRedrawOff&) = delete;
    GridRedrawOff& operator=(const GridRedrawOff&) = delete;

private:
    CMSFlexGrid& grid_;
    BOOL was_;
};

// Ids of the form's template and controls.
constexpr UINT IDD_STORAGE_FORM = 8544;
constexpr int IDC_CONTROLLER_PICTURE = 8546;
constexpr int IDC_VIRTUAL_DISK_LIST = 8551;
constexpr int IDC_DEVICE_GRID = 8552;
constexpr int IDC_CONTROLLER_CAPTION = 8614;
constexpr int IDC_VIRTUAL_DISK_COUNT = 9468;
constexpr int IDC_DEVICE_COUNT = 9469;

// The device in a grid cell: row = channel + 1, column = target + 1.
struct DeviceCell {
    std::string name;
    std::int32_t row = 0;
    std::int32_t col = 0;
};

// What a forwarding control hands on to its owner, after its own handling.
class ForwardedInput {
public:
    virtual ~ForwardedInput() = default;
    virtual void OnForwardedSetFocus(CWnd& control) = 0;
    virtual void OnForwardedKillFocus(CWnd& control) = 0;
    // The static's mouse moves: the message's flags and client point.
    virtual void OnForwardedMouseMove(CWnd& control, UINT flags, CPoint point) = 0;
    // The grid's key releases: the key code.
    virtual void OnForwardedKeyUp(CWnd& control, UINT key) = 0;
};

// A control of class `Control` that hands its messages on to its owner after
// its own handling: focus gained and lost, and what Forward picks besides.
template <class Control>
class ForwardingControl : public Control {
public:
    void SetOwner(ForwardedInput* owner) { owner_ = owner; }
    ForwardedInput* GetOwner() const { return owner_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT result = Control::WindowProc(message, wParam, lParam);
        if (!owner_)
            return result;
        if (message == WM_SETFOCUS)
            owner_->OnForwardedSetFocus(*this);
        else if (message == WM_KILLFOCUS)
            owner_->OnForwardedKillFocus(*this);
        else
            Forward(*owner_, message, wParam, lParam);
        return result;
    }
    // A message other than the focus ones, handled already, for the owner.
    virtual void Forward(ForwardedInput& owner, UINT message, WPARAM wParam, LPARAM lParam) = 0;

private:
    ForwardedInput* owner_ = nullptr;
};

// A static control that passes focus and mouse moves on to its owner.
class ForwardingStatic : public ForwardingControl<CStatic> {
protected:
    void Forward(ForwardedInput& owner, UINT message, WPARAM wParam, LPARAM lParam) override;
};

// The grid control that passes focus and key releases on to its owner.
class ForwardingFlexGrid : public ForwardingControl<CMSFlexGrid> {
protected:
    void Forward(ForwardedInput& owner, UINT message, WPARAM wParam, LPARAM lParam) override;
};

// The texts of a list of names.
std::vector<std::string> NameStrings(const FNCStringList& list);

// The question before a controller's configuration is cleared: the text with
// the reboot warning (8164) for a controller whose name holds "xcr", else 8136.
UINT ClearConfigurationQuestion(const std::string& controllerName);

// Made on the heap: as a view, the form deletes itself once its window is gone.
class StorageFormView : public CFormView, public ForwardedInput {
public:
    explicit StorageFormView(HWND owner = nullptr);
    ~StorageFormView() override;

    // Registers the form's template, pictures and texts with the library's
    // resources (once).
    static void RegisterResources();

    // Makes the form as a child of the parent and binds its controls.
    bool CreateForm(CWnd* parent);
    // Takes the view controller: the grid laid out for its controller, the
    // form moved over the parent's client area, the focus on the controller
    // picture, and the page told of the form's window.
    bool Initialize(StorageViewController& controller);
    StorageViewController* GetController() const { return controller_; }
    // Lays the grid out for the controller: channel count + 1 rows, targets
    // per channel + 1 columns, headers numbered from 0 (targets) and from the
    // channel number base (channels).
    void SetGeometry(std::int32_t channels, std::int32_t targetsPerChannel, std::int32_t channelBase);

    // The names of the system and the controller; the title "Storage Page for
    // system,controller".
    void SetIdentity(const std::string& controllerName, int controllerPicture, const std::string& systemName);
    const std::string& GetTitle() const { return title_; }
    int GetControllerPicture() const { return controllerPicture_; }

    // Updates the list item of that name or appends one; true when appended.
    bool SetVirtualDisk(int stateRow, const std::string& name, int raidColumn);
    // Puts the device's picture into the cell of channel and target; false
    // (nothing changed) outside the grid or for a picture index without picture.
    bool PlaceDevice(std::int32_t channel, std::int32_t target, int pictureIndex, const std::string& name);

    const std::vector<DeviceCell>& DeviceCells() const { return cells_; }
    // The first device placed in the cell, or empty.
    std::string DeviceAt(std::int32_t row, std::int32_t col) const;

    // The page whose watch messages reach this form (not owned).
    void AttachPage(StoragePage* page) { page_ = page; }

    // Shows the form with its grid; hides it.
    void ShowForm();
    void HideForm();
    bool IsReady() const { return true; }
    // Refreshes the form (what the form update codes ask): 0 refills
    // everything, 1 the controller picture, 2-7 the virtual disk pictures,
    // 8 the device pictures, 9 refills the devices, others 1, 2 and 8.
    void ApplyFormUpdate(std::uint32_t kind);

    // Selection.
    SelectionKind GetSelectionKind() const { return kind_; }
    // The name of the selected list item, or empty.
    std::string GetSelectedVirtualDisk() const;
    // The device of the selected cell, or empty.
    std::string GetSelectedDevice() const;
    std::int32_t SelectedRow() const { return selectedRow_; }
    std::int32_t SelectedCol() const { return selectedCol_; }
    void SelectController();
    // Selects the cell (and marks the virtual disks of its device); false,
    // nothing changed, outside the grid.
    bool SelectDeviceCell(std::int32_t row, std::int32_t col);
    // Selects the list item of that name (and marks its devices); false when
    // there is none.
    bool SelectVirtualDisk(const std::string& name);
    // Selects the device with that label; false when no cell holds it.
    bool SelectDevice(const std::string& label);
    // Selects nothing and takes every mark away.
    void ClearSelection();

    // Marks: the virtual disks of the selected device are selected in the
    // list; the devices of the selected virtual disk are marked cells.
    void RemoveAllMarks();
    void RemoveDeviceMarks();
    void RemoveListMarks();
    void MarkVirtualDisks(const std::vector<std::string>& names);
    void MarkMemberDevices(const std::vector<std::string>& labels);
    const std::vector<std::pair<std::int32_t, std::int32_t>>& MarkedCells() const { return marked_; }

    // The grid cell under a point of the grid's client area; false (0, 0)
    // over no cell.
    bool HitTestCell(CPoint point, std::int32_t& row, std::int32_t& col) const;
    // The selection moves by an arrow key to the next cell with a device.
    void MoveSelection(UINT key);

    // Takes every device off the grid.
    void EmptyGrid();
    void RefreshVirtualDiskPictures();
    void RefreshDevicePictures(bool selectedOnly = false);
    void RefreshControllerPicture();

    // The legend window: made, filled and shown on first use; then hidden and
    // shown in turn. IsLegendVisible answers 8 (the menu's check mark) while
    // it shows, else 0.
    void ToggleLegend();
    int IsLegendVisible() const;
    StorageLegend* Legend() const { return legend_.get(); }

    // The whole controller's configuration: clear it (after asking), print
    // its report, save its two configuration images to a backup file.
    void ClearControllerConfiguration(CMOController* controller);
    void PrintControllerConfiguration(CMOController* controller);
    void SaveControllerConfiguration(CMOController* controller);

    ForwardingFlexGrid& Grid() { return grid_; }
    CListCtrl& VirtualDiskList() { return list_; }
    ForwardingStatic& ControllerPicture() { return picture_; }

    // What lies under a point of the form's client area, described in the
    // host's status bar (the title when nothing is described there).
    void ShowDescriptionAt(CPoint point);
    // The grid cell under the mouse (0, 0 for none).
    std::int32_t MouseRow() const { return mouseRow_; }
    std::int32_t MouseCol() const { return mouseCol_; }
    // The popup menu of the control under a screen point (8568 the controller
    // picture, 8569 the virtual disk list, 8570 the device grid), its items
    // enabled, greyed or removed by the command states of the selection; the
    // menu's id, or 0 when the point is over none of them.
    UINT ShowPopupMenu(CPoint screenPoint);
    // Popup help about a control (the form's own id when it has none).
    void ShowContextHelp(int controlId);
    // The control id under a point of the client area; the form's id over none.
    int ControlIdAt(CPoint point) const;
    // The selected cell dithered in the highlight colour, a member of the
    // selected virtual disk in the active caption's colour; false when the
    // cell holds no device or its picture cannot be made.
    bool DrawCellHighlighted(std::int32_t row, std::int32_t col);
    bool DrawCellMarked(std::int32_t row, std::int32_t col);
    // The controller picture drawn selected (blended with the highlight) or plain.
    void DrawControllerSelected(bool selected);
    bool IsControllerDrawnSelected() const { return controllerSelected_; }

    void OnForwardedSetFocus(CWnd& control) override;
    void OnForwardedKillFocus(CWnd& control) override;
    void OnForwardedMouseMove(CWnd& control, UINT flags, CPoint point) override;
    void OnForwardedKeyUp(CWnd& control, UINT key) override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnDestroy() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // The list and the grid follow the form's size (the grid in both
    // directions), never below their template sizes.
    void OnSize(UINT type, int cx, int cy) override;

private:
    void UpdateCountCaptions();
    void DrawCellPlain(std::int32_t row, std::int32_t col);
    bool DrawCellDithered(std::int32_t row, std::int32_t col, int systemColour);
    // The grid's cells share its client area out among the channels and targets.
    void LayOutCells();
    void InstallInput();
    void MakeSelectedControllerPictures();
    // The marks of the selection drawn again (after pictures were refreshed).
    void ReapplyMarks();
    void ShowStatusText(const std::string& text);
    // A click in the virtual disk list at a point of the list's client area.
    void ClickVirtualDiskList(CPoint point);
    // The grid's cell under a point of the grid's client area becomes the mouse cell.
    void TrackGridPoint(CPoint gridPoint);
    void OpenProperties(SelectionKind kind);

    HWND owner_;
    StoragePage* page_ = nullptr;
    StorageViewController* controller_ = nullptr;
    ForwardingFlexGrid grid_;
    CListCtrl list_;
    ForwardingStatic picture_;
    CImageList devicePictures_;
    CImageList virtualDiskPictures_;
    CImageList legendPictures_;
    CImageList controllerPictures_;
    std::unique_ptr<StorageLegend> legend_;
    std::vector<DeviceCell> cells_;
    std::vector<std::pair<std::int32_t, std::int32_t>> marked_;
    std::int32_t channels_ = 0;
    std::int32_t targets_ = 0;
    std::int32_t selectedRow_ = 0;
    std::int32_t selectedCol_ = 0;
    int selectedItem_ = -1;
    SelectionKind kind_ = SelectionKind::Controller;
    std::string selectedName_;
    int controllerPicture_ = 0;
    CImageList selectedControllerPictures_;
    bool controllerSelected_ = false;
    HWND focused_ = nullptr;     // the window that last had the focus inside the form
    CPoint popupPoint_;          // where the last popup menu opened (client)
    std::int32_t mouseRow_ = 0;  // the grid cell under the mouse
    std::int32_t mouseCol_ = 0;
    long twipsX_ = CMSFlexGrid::kTwipsPerPixel; // twips per pixel
    long twipsY_ = CMSFlexGrid::kTwipsPerPixel;
    // The form's template size and the list's and grid's places in it (pixels),
    // taken when the form is made: what the resizing keeps of the margins.
    CRect templateArea_;
    CRect listPlace_;
    CRect gridPlace_;
    std::string systemName_;
    std::string controllerName_;
    std::string title_;
};

#pragma once
// StorageFormView: the storage window's form for one controller: the
// controller picture, the list of virtual disks and the grid of devices by
// channel and target id, with the records of which device sits in which cell.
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

// A static control that passes focus and mouse moves on to its owner.
class ForwardingStatic : public CStatic {
public:
    void SetOwner(ForwardedInput* owner) { owner_ = owner; }
    ForwardedInput* GetOwner() const { return owner_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    ForwardedInput* owner_ = nullptr;
};

// The grid control that passes focus and key releases on to its owner.
class ForwardingFlexGrid : public CMSFlexGrid {
public:
    void SetOwner(ForwardedInput* owner) { owner_ = owner; }
    ForwardedInput* GetOwner() const { return owner_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    ForwardedInput* owner_ = nullptr;
};

// The question before a controller's configuration is cleared: the text with
// the reboot warning (8164) for a controller whose name holds "xcr", else 8136.
UINT ClearConfigurationQuestion(const std::string& controllerName);

// Made on the heap: as a view, the form deletes itself once its window is gone.
class StorageFormView : public CFormView {
public:
    explicit StorageFormView(HWND owner = nullptr);
    ~StorageFormView() override;

    // Registers the form's template, pictures and texts with the library's
    // resources (once).
    static void RegisterResources();

    // Makes the form as a child of the parent and binds its controls.
    bool CreateForm(CWnd* parent);
    // Lays the grid out for the controller: channel count + 1 rows, targets
    // per channel + 1 columns, headers numbered from 0 (targets) and from the
    // channel number base (channels).
    void SetGeometry(std::int32_t channels, std::int32_t targetsPerChannel, std::int32_t channelBase);

    // The names of the system and the controller; the title "Storage Page for
    // system,controller".
    void SetIdentity(const std::string& controllerName, int controllerPicture, const std::string& systemName);
    const std::string& GetTitle() const { return title_; }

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

    // Takes every device off the grid.
    void EmptyGrid();
    // Takes the marks of related objects away.
    void RemoveAllMarks();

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

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    void UpdateCountCaptions();

    HWND owner_;
    StoragePage* page_ = nullptr;
    ForwardingFlexGrid grid_;
    CListCtrl list_;
    ForwardingStatic picture_;
    CImageList devicePictures_;
    CImageList virtualDiskPictures_;
    CImageList legendPictures_;
    CImageList controllerPictures_;
    std::unique_ptr<StorageLegend> legend_;
    std::vector<DeviceCell> cells_;
    std::int32_t channels_ = 0;
    std::int32_t targets_ = 0;
    std::string systemName_;
    std::string controllerName_;
    std::string title_;
};

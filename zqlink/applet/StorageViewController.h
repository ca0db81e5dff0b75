#pragma once
// StorageViewController: the object behind one open Storage Page. It owns the
// page's form window, answers the form's questions about the controller's
// objects (lookups, pictures, description lines, command states), fills the
// form, opens the property sheets and dialogs, and runs the device,
// virtual-disk and controller commands with their confirmations and the
// watches of the long operations they start.
#include "foundation/FNCString.h"
#include "foundation/FNLists.h"
#include "platform/ui/WinUser.h"
#include "zqlink/applet/OperationWatches.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CMOController;
class CMOLogDrive;
class CMOPhyDevice;
class ControllerNode;
class StorageFormView;
class StoragePage;

// The view a Storage Page drives; the controller below is the one kind.
class StorageView {
public:
    virtual ~StorageView() = default;
    virtual bool Initialize() = 0;
    virtual void Show() = 0;
    virtual bool IsFormReady() = 0;
    virtual void PostFormUpdate(std::uint32_t code) = 0;
    virtual void Close() = 0;
    virtual void RefreshForm() = 0;
    virtual void ToggleLegend() = 0;
    virtual void PrintConfiguration(std::uintptr_t arg) = 0;
    virtual void ClearConfiguration(std::uintptr_t arg) = 0;
    virtual void SaveConfiguration(std::uintptr_t arg) = 0;
    virtual void OnVirtualDiskCommand(DWORD command) = 0;
    virtual void OnDeviceCommand(DWORD command) = 0;
    virtual void ShowProperties() = 0;
    virtual bool AnswerTrue() = 0;
    // 1 enabled, 2 disabled, 3 checked. A start or stop entry that shows the
    // wrong one of its pair is swapped: the other command's text goes to the
    // buffer (cut to its capacity, the NUL included) and its id to newCommand
    // (else -1).
    virtual int GetHostCommandStatus(DWORD command, char* buffer, std::size_t capacity, LONG* newCommand) = 0;
    virtual void IgnoreFlag(DWORD flag) = 0;
    virtual bool AnswerFalse() = 0;
    virtual void OnUpdate(const FNCString& objectName, std::uint32_t updateIndex) = 0;
    // 0 when the agent still accepts this client's changes, 1 when not.
    virtual int VerifyAgentAccess() = 0;
};

class StorageViewController : public StorageView {
public:
    // Null when it cannot be made.
    static std::unique_ptr<StorageViewController> Create(HWND parent, StoragePage& page);

    StorageViewController(HWND parent, StoragePage& page);
    ~StorageViewController() override;
    StorageViewController(const StorageViewController&) = delete;
    StorageViewController& operator=(const StorageViewController&) = delete;

    bool Initialize() override;
    void Show() override;
    bool IsFormReady() override;
    void PostFormUpdate(std::uint32_t code) override;
    void Close() override;
    void RefreshForm() override;
    void ToggleLegend() override;
    void PrintConfiguration(std::uintptr_t arg) override;
    void ClearConfiguration(std::uintptr_t arg) override;
    void SaveConfiguration(std::uintptr_t arg) override;
    void OnVirtualDiskCommand(DWORD command) override;
    void OnDeviceCommand(DWORD command) override;
    void ShowProperties() override;
    bool AnswerTrue() override { return true; }
    int GetHostCommandStatus(DWORD command, char* buffer, std::size_t capacity, LONG* newCommand) override;
    void IgnoreFlag(DWORD) override {}
    bool AnswerFalse() override { return false; }
    void OnUpdate(const FNCString& objectName, std::uint32_t updateIndex) override;
    int VerifyAgentAccess() override;

    // The controller popup's commands: 9201 Add Virtual Disk, 9202 Properties.
    void OnControllerCommand(DWORD command);
    // A watch message that reached the form (GUI thread).
    void OnWatchMessage(std::uintptr_t token, std::intptr_t updateIndex);

    // Popup menu flags of a command for a selection context: 0 enabled,
    // 2 removed, 3 greyed.
    int GetCommandStatus(int context, DWORD command);
    void ShowPropertiesForContext(int context);

    // Lookups: null when nothing matches.
    CMOPhyDevice* FindPhysicalDevice(const FNCString& label);
    CMOLogDrive* FindLogicalDrive(const FNCString& name);
    // The names of the virtual disks on the device, and the labels of the
    // devices of the virtual disk; valid until the next such query.
    const FNCStringList& VirtualDisksOfDevice(const FNCString& label);
    const FNCStringList& DevicesOfVirtualDisk(const FNCString& name);

    // Status-bar lines.
    FNCString DeviceDescription(const FNCString& label);
    FNCString VirtualDiskDescription(const FNCString& name);
    FNCString ControllerDescription();

    // Pictures by name: a virtual disk's RAID column (5 without one), a
    // device's picture (0 without one), a virtual disk's state row (6, no
    // picture, without one), the controller's picture.
    int RaidImageByName(const FNCString& name);
    int DeviceImageByLabel(const FNCString& label);
    int VirtualDiskImageByName(const FNCString& name);
    int ControllerImage();

    // The form's fillers.
    void FillVirtualDisks();
    void FillDevices();
    void FillController();

    ControllerNode& GetControllerNode() const;
    StoragePage& GetPage() const { return page_; }
    CMOController* GetController() const;
    // Targets per channel and channel count of the controller.
    void GetGridSize(std::int32_t& targets, std::int32_t& channels);
    // 1 when the controller numbers its channels from 1.
    int GetControllerMode();

    StorageFormView* GetForm() const { return form_; }
    HWND GetFormWindow() const;
    // Called by the form as its window goes.
    void FormDestroyed(StorageFormView* form);

    // Appends a watch for the object to the page's list; its token.
    std::uint32_t AddWatch(const FNCString& objectName, std::uint32_t kind, std::uint8_t repair);

private:
    bool CreateForm();
    // A confirmation box of the library's string table; its answer. Shown
    // under the applet context lock unless said otherwise.
    int Confirm(UINT textId, UINT flags, bool underContextLock = true);
    void DeviceCommand(DWORD command, CMOPhyDevice* device, const FNCString& label);
    void VirtualDiskCommand(DWORD command, CMOLogDrive* drive);

    StoragePage& page_;
    HWND parent_;
    StorageFormView* form_ = nullptr; // deletes itself with its window
    FNCStringList results_;
};

// Shows the notice of how a watched operation ended, on the page of the view
// controller; false when the notice's code shows nothing.
bool ShowOperationNotice(StorageViewController& view, const OperationNotice& notice);

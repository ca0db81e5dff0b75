#pragma once
// The Add Virtual Disk presenter as the Storage Page uses it: made for a
// controller node and the window that owns the dialog, run once, and read
// after OK for what the user chose. The dialogs library fills the factory
// slot; while it is empty Create answers null, which the page takes as a
// presenter that could not be made.
#include "platform/ui/WinUser.h"
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/model/MOLists.h"

#include <cstdint>

class ControllerNode;

// Cache modes of a new virtual disk.
inline constexpr std::uint32_t kCacheWriteBack = 2;
inline constexpr std::uint32_t kCacheWriteThrough = 3;

// Create(controller node, parent window or null).
class AddVirtualDiskPresenter : public PresenterFactorySlot<AddVirtualDiskPresenter, ControllerNode&, HWND> {
public:
    virtual ~AddVirtualDiskPresenter() = default;

    // Runs the dialog: true when it ended with OK.
    virtual bool Run() = 0;
    // The size the user asked for, in MB.
    virtual std::uint32_t GetCapacityMB() = 0;

    // The choice, read after OK: the devices of a new drive group, or else the
    // partitions whose free space the new virtual disk takes.
    virtual CMOPhyDeviceList CopyDeviceList() const = 0;
    virtual CMOPartitionList CopyVirtualDiskList() const = 0;
    // The RAID code (0, 1, 5, 6 for 0+1, 7 for JBOD).
    virtual std::uint32_t GetRaidCode() const = 0;
    // kCacheWriteBack or kCacheWriteThrough.
    virtual std::uint32_t GetCacheMode() const = 0;
    // Whether the new virtual disk is to be initialised.
    virtual bool GetInitialize() const = 0;
};

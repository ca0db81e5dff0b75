#pragma once
// The presenters of the property sheets that a Storage Page opens: one per
// open sheet, kept in the page's list of open sheets. The applet knows them
// by the object they show (a device by channel and target, a virtual disk by
// name, the controller of the page); the dialogs library makes the sheets
// behind them and fills the factory slots.
//
// Lifetime: a presenter is never deleted inside one of its own handlers, nor
// while another thread holds it (AddUse/ReleaseUse), and the user-interface
// thread never waits for a holder. Retire (Destroy, or the page's end) hides
// the sheet for good and hands the presenter to the user-interface thread,
// which deletes it once the running handler has returned and its last use is
// released.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"
#include "zqlink/applet/StoragePresenters.h"

#include <cstdint>
#include <mutex>

class CMOObject;
class CMOPhyDevice;
class CMOLogDrive;
class ControllerNode;
class StoragePage;

// Sheet kinds.
inline constexpr int kSheetPhysicalDevice = 0;
inline constexpr int kSheetVirtualDisk = 1;
inline constexpr int kSheetController = 2;

// The message a presenter posts to its sheet window to have it refilled on
// the user-interface thread.
inline constexpr UINT WM_SHEET_REFRESH = 0x405;

class SheetObjectRef {
public:
    explicit SheetObjectRef(StoragePage* page);
    virtual ~SheetObjectRef();
    SheetObjectRef(const SheetObjectRef&) = delete;
    SheetObjectRef& operator=(const SheetObjectRef&) = delete;

    // Asks the sheet to refill itself on its own thread (posts the sheet's
    // refresh message); any thread.
    virtual void RequestRefresh() = 0;
    // Refills the sheet from its object, or closes it when the object is gone.
    virtual void Refresh() {}
    virtual int GetKind() const = 0;
    // The sheet ends (closing) or its changes are to be written (save).
    virtual void OnSheetClosed(bool closing, bool save) = 0;
    virtual void ShowSettingsPage() {}
    // Brings the sheet to the front.
    virtual void Activate() = 0;
    // Ends the presenter: it goes later, as Retire says.
    virtual void Destroy() = 0;
    // Whether the sheet shows that object.
    virtual bool IsSameObject(CMOObject* object) = 0;

    StoragePage* GetPage() const { return page_; }

    // Another thread holds the presenter for a while.
    void AddUse();
    void ReleaseUse();
    std::uint32_t UseCount() const;

    // Hides the sheet for good and has the user-interface thread delete the
    // presenter once no use holds it, after the running handler has returned.
    // Further calls do nothing.
    void Retire();
    bool IsRetired() const;

    // The presenters alive in the process (for tests).
    static int LiveCount();

protected:
    // Hides the sheet's window (without deleting it); Retire calls it once.
    virtual void HideSheet() {}

private:
    void ScheduleDeletion();

    StoragePage* page_;
    mutable std::mutex mutex_;
    std::uint32_t useCount_ = 0;
    bool retired_ = false;
    bool deletionScheduled_ = false;
};

// A device's sheet, keyed by the device's channel and target id.
class PhyDevObjectRef : public SheetObjectRef,
                        public PresenterFactorySlot<PhyDevObjectRef, CMOPhyDevice*, StoragePage*, HWND> {
public:
    PhyDevObjectRef(CMOPhyDevice* device, StoragePage* page);
    int GetKind() const override { return kSheetPhysicalDevice; }
    bool IsSameObject(CMOObject* object) override;
    // The device as the page's controller has it now, or null.
    CMOPhyDevice* FindObject() const;
    std::uint8_t GetChannel() const { return channel_; }
    std::uint8_t GetTarget() const { return target_; }

    // The device's open sheet of any of the node's Storage Pages, brought to
    // the front, or a new one listed with the page; null when none can be made.
    static SheetObjectRef* Open(CMOPhyDevice* device, StoragePage* page, HWND window);

private:
    std::uint8_t channel_ = 0;
    std::uint8_t target_ = 0;
};

// A virtual disk's sheet, keyed by the logical drive's name.
class VirtDiskObjectRef : public SheetObjectRef,
                          public PresenterFactorySlot<VirtDiskObjectRef, CMOLogDrive*, StoragePage*, HWND> {
public:
    VirtDiskObjectRef(CMOLogDrive* drive, StoragePage* page);
    int GetKind() const override { return kSheetVirtualDisk; }
    bool IsSameObject(CMOObject* object) override;
    CMOLogDrive* FindObject() const;
    const FNCString& GetName() const { return name_; }

    static SheetObjectRef* Open(CMOLogDrive* drive, StoragePage* page, HWND window);

private:
    FNCString name_;
};

// The controller's sheet.
class ControllerSheetListener
    : public SheetObjectRef,
      public PresenterFactorySlot<ControllerSheetListener, ControllerNode*, StoragePage*, HWND> {
public:
    explicit ControllerSheetListener(StoragePage* page) : SheetObjectRef(page) {}
    int GetKind() const override { return kSheetController; }
    // One controller per page: any controller sheet of the node is the one.
    bool IsSameObject(CMOObject*) override { return true; }

    static SheetObjectRef* Open(ControllerNode* node, StoragePage* page, HWND window);
};

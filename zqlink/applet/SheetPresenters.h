#pragma once
// The presenters of the storage window's property sheets, as the applet core
// sees them. A presenter stands between a Storage Page and one open, modeless
// sheet: it fills the sheet, finds its object again by a key, refills it on
// updates and closes it when the object has gone. The dialogs library makes
// the presenters (their factory slots below); the page keeps the open ones in
// its sheet list.
//
// Lifetime: a presenter is never deleted inside one of its own handlers, nor
// while another thread holds it (AddUse/ReleaseUse). Retire hides it for
// good and hands it to the user-interface thread, which deletes it once the
// handler that retired it has returned and its last use is released.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"
#include "zqlink/applet/StoragePresenters.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMOObject;
class CMOPhyDevice;
class CMOLogDrive;
class ControllerNode;
class MutexObject;
class StoragePage;

// The message a presenter posts to its sheet window to have it refilled on
// the user-interface thread.
constexpr UINT WM_SHEET_REFRESH = 0x405;

// The kinds of sheet.
enum SheetKind : int { SheetPhyDevice = 0, SheetVirtDisk = 1, SheetController = 2 };

class SheetObjectRef {
public:
    SheetObjectRef();
    virtual ~SheetObjectRef();
    SheetObjectRef(const SheetObjectRef&) = delete;
    SheetObjectRef& operator=(const SheetObjectRef&) = delete;

    // Posts WM_SHEET_REFRESH to the sheet (any thread).
    virtual void RequestRefresh() = 0;
    // Refills the sheet from its object, or closes it when the object is gone
    // (user-interface thread).
    virtual void Refresh() {}
    virtual int GetKind() const = 0;
    // From the sheet's buttons: save writes what the user changed; closing
    // takes the presenter off its page's list.
    virtual void OnSheetClosed(int closing, int save) = 0;
    virtual void ShowSettingsPage() {}
    // Shows the sheet and makes it the active window.
    virtual void Activate() = 0;
    // Ends the presenter (it goes later, see Retire).
    virtual void Destroy() = 0;
    // Whether this presenter shows that object (same key). The controller's
    // presenter answers false: it has no such test.
    virtual bool IsSameObject(CMOObject* object);

    // Use counts of other threads that hold the presenter.
    void AddUse();
    void ReleaseUse();
    int UseCount() const;

    // Hides the sheet for good and has the user-interface thread delete the
    // presenter once no use holds it, after the running handler has
    // returned. Further calls do nothing.
    void Retire();
    bool IsRetired() const;

    // The number of presenters alive in the process (for tests).
    static int LiveCount();

protected:
    // Hides the sheet's window (without deleting it); called once by Retire.
    virtual void HideSheet() {}

private:
    void ScheduleDeletion();

    std::unique_ptr<MutexObject> mutex_;
    std::int32_t useCount_ = 0;
    bool retired_ = false;
    bool deletionScheduled_ = false;
};

// A device's sheet: found again by (channel, target) on the page's controller.
class PhyDevObjectRef : public SheetObjectRef {
public:
    PhyDevObjectRef(CMOPhyDevice* device, StoragePage& page);
    int GetKind() const override { return SheetPhyDevice; }
    bool IsSameObject(CMOObject* object) override;
    // The device of the key now, or null when it is gone.
    CMOPhyDevice* FindObject() const;
    StoragePage& GetPage() const { return page_; }
    std::uint8_t GetChannel() const { return channel_; }
    std::uint8_t GetTarget() const { return target_; }

protected:
    StoragePage& page_;
    std::uint8_t channel_ = 0;
    std::uint8_t target_ = 0;
};

// A virtual disk's sheet: found again by the logical drive's name.
class VirtDiskObjectRef : public SheetObjectRef {
public:
    VirtDiskObjectRef(CMOLogDrive* drive, StoragePage& page);
    int GetKind() const override { return SheetVirtDisk; }
    bool IsSameObject(CMOObject* object) override;
    CMOLogDrive* FindObject() const;
    StoragePage& GetPage() const { return page_; }
    const FNCString& GetDriveName() const { return name_; }

protected:
    StoragePage& page_;
    FNCString name_;
};

// The controller's sheet: shows the page's controller node.
class ControllerSheetListener : public SheetObjectRef {
public:
    explicit ControllerSheetListener(StoragePage& page) : page_(page) {}
    int GetKind() const override { return SheetController; }
    StoragePage& GetPage() const { return page_; }

protected:
    StoragePage& page_;
};

// The three presenters. Create (the factory slot, filled by the dialogs
// library) makes one with its sheet open and filled; Open is what the storage
// view calls: it brings an open sheet of the same object to the front, or
// makes a new presenter and enters it in the page's sheet list. Open answers
// null when no presenter could be made.
class PhyDevSheetPresenter : public PhyDevObjectRef,
                             public PresenterFactorySlot<PhyDevSheetPresenter, CMOPhyDevice*, StoragePage*, HWND> {
public:
    PhyDevSheetPresenter(CMOPhyDevice* device, StoragePage& page) : PhyDevObjectRef(device, page) {}
    static SheetObjectRef* Open(CMOPhyDevice* device, StoragePage& page, HWND parent);
};

class VirtDiskSheetPresenter : public VirtDiskObjectRef,
                               public PresenterFactorySlot<VirtDiskSheetPresenter, CMOLogDrive*, StoragePage*, HWND> {
public:
    VirtDiskSheetPresenter(CMOLogDrive* drive, StoragePage& page) : VirtDiskObjectRef(drive, page) {}
    static SheetObjectRef* Open(CMOLogDrive* drive, StoragePage& page, HWND parent);
    // Refills only the state line of the sheet (its progress timer).
    virtual void RefreshState() = 0;
};

class ControllerSheetPresenter
    : public ControllerSheetListener,
      public PresenterFactorySlot<ControllerSheetPresenter, ControllerNode*, StoragePage*, HWND> {
public:
    explicit ControllerSheetPresenter(StoragePage& page) : ControllerSheetListener(page) {}
    static SheetObjectRef* Open(ControllerNode& node, StoragePage& page, HWND parent);
};

// The open sheets of a Storage Page. The list owns its presenters until they
// are removed (the presenter's own closing) or retired (the page's end).
class SheetPresenterList {
public:
    SheetPresenterList();
    ~SheetPresenterList();
    SheetPresenterList(const SheetPresenterList&) = delete;
    SheetPresenterList& operator=(const SheetPresenterList&) = delete;

    void Add(SheetObjectRef* presenter);
    // True when it was listed and has been taken off; never deletes it.
    bool Remove(SheetObjectRef* presenter);
    // Raises the use count of every listed presenter and copies the list;
    // the caller releases each use again (ReleaseUses).
    std::vector<SheetObjectRef*> Copy() const;
    static void ReleaseUses(const std::vector<SheetObjectRef*>& copy);
    // RequestRefresh of every listed presenter.
    void RequestRefreshAll() const;
    // Retires every listed presenter and empties the list.
    void RetireAll();
    std::size_t Count() const;

private:
    std::unique_ptr<MutexObject> mutex_;
    std::vector<SheetObjectRef*> presenters_;
};

#pragma once
// The presenters of the three property sheets: each owns its sheet, fills it
// from the managed objects under the applet context lock, refills it on the
// page's updates, closes it when its object has gone, and (virtual disk)
// writes the cache mode the user chose.
#include "zqlink/applet/SheetPresenters.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/dialogs/ControllerPropSheet.h"
#include "zqlink/dialogs/PhyDevPropSheet.h"
#include "zqlink/dialogs/VirtDiskPropSheet.h"

#include <atomic>
#include <memory>

// What the three presenters share: the sheet, its window for posted
// refreshes, activation, hiding and ending.
template <class Base, class Sheet>
class SheetPresenterBody : public Base {
public:
    using Base::Base;
    ~SheetPresenterBody() override { sheet_.reset(); }

    void RequestRefresh() override
    {
        if (HWND window = window_.load())
            ::PostMessageA(window, WM_SHEET_REFRESH, 0, 0);
    }
    void Activate() override
    {
        if (sheet_ && sheet_->m_hWnd && !this->IsRetired()) {
            sheet_->ShowWindow(SW_SHOW);
            sheet_->SetForegroundWindow();
        }
    }
    void Destroy() override { this->Retire(); }
    Sheet* GetSheet() const { return sheet_.get(); }
    // Whether the sheet's window was made.
    bool IsOpen() const { return sheet_ && sheet_->m_hWnd; }

protected:
    void HideSheet() override
    {
        if (sheet_ && sheet_->m_hWnd)
            sheet_->ShowWindow(SW_HIDE);
    }
    // Makes the sheet's window modeless beside the parent.
    bool OpenSheet(std::unique_ptr<Sheet> sheet, HWND parent)
    {
        sheet_ = std::move(sheet);
        if (!sheet_->Create(CWnd::FromHandle(parent)))
            return false;
        window_.store(sheet_->m_hWnd);
        return true;
    }
    // Takes the presenter off its page's list; a presenter that the page
    // ended is off it already (and the page may be gone).
    void Unregister()
    {
        StoragePage* page = this->GetPage();
        if (page && !this->IsRetired())
            page->RemoveSheetPresenter(this);
    }
    // The object has gone: the sheet closes without a word.
    void CloseGone()
    {
        HideSheet();
        this->OnSheetClosed(true, false);
        Destroy();
    }

    std::unique_ptr<Sheet> sheet_;
    std::atomic<HWND> window_{nullptr};
};

class PhyDevSheetPresenter final : public SheetPresenterBody<PhyDevObjectRef, PhyDevPropSheet> {
public:
    PhyDevSheetPresenter(CMOPhyDevice* device, StoragePage& page, HWND parent);
    void Refresh() override;
    void OnSheetClosed(bool closing, bool save) override;

private:
    void Fill(CMOPhyDevice* device);
};

class VirtDiskSheetPresenter final : public SheetPresenterBody<VirtDiskSheetOwner, VirtDiskPropSheet> {
public:
    VirtDiskSheetPresenter(CMOLogDrive* drive, StoragePage& page, HWND parent);
    void Refresh() override;
    void RefreshState() override;
    void OnSheetClosed(bool closing, bool save) override;
    void ShowSettingsPage() override;

private:
    void Fill(CMOLogDrive* drive);
    void FillState(CMOLogDrive* drive);
    void WriteCacheMode();
};

class ControllerSheetPresenter final : public SheetPresenterBody<ControllerSheetListener, ControllerPropSheet> {
public:
    ControllerSheetPresenter(ControllerNode& node, StoragePage& page, HWND parent);
    void Refresh() override;
    void OnSheetClosed(bool closing, bool save) override;

private:
    void Fill();

    ControllerNode& node_;
};

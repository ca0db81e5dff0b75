// The Add Virtual Disk presenter: the creation model with the dialog's texts
// from the string table, owning the dialog and carrying the mode switches
// between the two. Installed in the factory slot as the library loads.
#include "zqlink/dialogs/AddVirtualDiskPresenterImpl.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/dialogs/AddVirtualDiskDialog.h"
#include "zqlink/dialogs/PresenterRegistration.h"

#include <new>

namespace {

// The presenter hands itself to its dialog twice, as the model and as the mode switch. One
// override of each Enter method serves both bases, so a switch takes the same path whoever asks
// for it.
class AddVirtualDiskPresenterImpl : public AddVirtualDiskPresenter, private AddVirtualDiskDialog::ModeSwitch {
public:
    AddVirtualDiskPresenterImpl(ControllerNode* node, HWND parent) : AddVirtualDiskPresenter(node, parent)
    {
        // Called here because the base constructor cannot reach this override. It runs before the
        // dialog is made, so the dialog finds the loaded texts in its model.
        LoadTexts();
        if (parent)
            parentWindow_ = CWnd::FromHandle(parent);
        dialog_.reset(new (std::nothrow) AddVirtualDiskDialog(this, this, parentWindow_));
    }

    // The dialog holds pointers to this object, so it is destroyed first, while the presenter is
    // still whole.
    ~AddVirtualDiskPresenterImpl() override { dialog_.reset(); }

    bool RunDialog() override { return dialog_ && dialog_->DoModal() == IDOK; }

    std::int32_t GetRequestedCapacity() const override
    {
        return dialog_ ? dialog_->GetCapacityMB() : GetRequestedSize();
    }

    void EnterBasicMode() override
    {
        // The model changes mode before the dialog, so that whatever the dialog then reads from it
        // already belongs to the new mode.
        AddVirtualDiskPresenter::EnterBasicMode();
        if (dialog_)
            dialog_->SwitchToBasicMode();
    }

    void EnterAdvancedMode() override
    {
        AddVirtualDiskPresenter::EnterAdvancedMode();
        if (dialog_)
            dialog_->SwitchToAdvancedMode();
    }

    void LoadTexts() override
    {
        AppletContextLock lock;
        try {
            auto load = [](FNCString& into, UINT id) {
                // The empty default marks a missing text, in which case the word already in the
                // field stays.
                const FNCString text = avd::Text(id, "");
                if (text.Length() > 0)
                    into = text;
            };
            load(basicText_, 8007);
            load(advancedText_, 8008);
            load(mbText_, 8009);
            load(gbText_, 8010);
            // Text ids follow the index: description 3 is text 8003. Slot 7 lies outside that run
            // and holds the prompt to select a characteristic.
            for (int v = 0; v < 7; ++v)
                load(descriptions_[v], 8000 + static_cast<UINT>(v));
            load(descriptions_[7], 8011);
            for (int c = 0; c < 5; ++c)
                load(headings_[c], 8016 + static_cast<UINT>(c));
            load(raidNames_[0], 8021);
            load(raidNames_[1], 8022);
            load(raidNames_[2], 8023);
            load(raidNames_[3], 8203);
            load(raidNames_[4], 8026);
            load(allJbodText_, 8027);
        } catch (const std::bad_alloc&) {
            // The texts not loaded keep their built-in words.
        }
    }

private:
    CWnd* parentWindow_ = nullptr;
    std::unique_ptr<AddVirtualDiskDialog> dialog_;
};

const PresenterRegistration<AddVirtualDiskPresenter> g_registration(MakeAddVirtualDiskPresenter);

} // namespace

std::unique_ptr<AddVirtualDiskPresenter> MakeAddVirtualDiskPresenter(ControllerNode* node, HWND parent)
{
    // A presenter whose dialog could not be allocated is still returned; its RunDialog then gives
    // false.
    return std::unique_ptr<AddVirtualDiskPresenter>(new (std::nothrow) AddVirtualDiskPresenterImpl(node, parent));
}

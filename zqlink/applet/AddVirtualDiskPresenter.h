#pragma once
// The presenter of the Add Virtual Disk dialog, which the Storage Page's
// "&Add Virtual Disk..." command creates: the creation model specialised for
// the dialog. The dialogs library fills the factory when it loads.
//
// Create(controller node, parent window) answers null when no presenter can
// be made. RunDialog answers true for OK; the caller then reads the choice
// from the model part (CopyDeviceList, CopyVirtualDiskList, GetRaidCode,
// GetRequestedSize, GetCacheMode, GetInitialize) and deletes the presenter.
#include "zqlink/applet/StoragePresenters.h"
#include "zqlink/applet/VirtualDiskConfigModel.h"

class ControllerNode;

class AddVirtualDiskPresenter : public VirtualDiskConfigModel,
                                public PresenterFactorySlot<AddVirtualDiskPresenter, ControllerNode*, HWND> {
public:
    using VirtualDiskConfigModel::VirtualDiskConfigModel;
    ~AddVirtualDiskPresenter() override = default;
};

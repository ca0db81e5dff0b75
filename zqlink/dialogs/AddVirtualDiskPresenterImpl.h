#pragma once
// The dialogs library's Add Virtual Disk presenter, as its factory makes it.
#include "zqlink/applet/AddVirtualDiskPresenter.h"

#include <memory>

// Null when it cannot be made.
std::unique_ptr<AddVirtualDiskPresenter> MakeAddVirtualDiskPresenter(ControllerNode* node, HWND parent);

#pragma once
// The device library's own resources (module "zqlink"): the texts of its
// connection management and security checks, keyed by their resource ids.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"

// The module's handle; its resources are registered on the first call.
HINSTANCE ZqlinkResourceHandle();
// A text of the module's string table; empty when the id has none.
FNCString LoadZqlinkString(UINT id);

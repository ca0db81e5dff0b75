#pragma once
// The device library's own resources (module "zqlink"): the texts of its
// connection management and security checks, keyed by their resource ids.
#include "foundation/FNCString.h"
#include "platform/ui/WinUser.h"

// The module's handle; its resources are registered on the first call.
HINSTANCE ZqlinkResourceHandle();
// A text of the module's string table; empty when the id has none.
FNCString LoadZqlinkString(UINT id);

// Makes the library's resources current for the scope (dialog templates,
// menus and pictures load from "zqlink"), and puts the caller's back.
class ZqlinkResourceScope {
public:
    ZqlinkResourceScope();
    ~ZqlinkResourceScope();
    ZqlinkResourceScope(const ZqlinkResourceScope&) = delete;
    ZqlinkResourceScope& operator=(const ZqlinkResourceScope&) = delete;

private:
    HINSTANCE previous_;
};

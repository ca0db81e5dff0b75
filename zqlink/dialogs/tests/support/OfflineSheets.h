#pragma once
// The ground of the property sheets' tests that need no agent: a Storage Page
// of a controller node "ctl0" without a controller, and the owner of the
// sheets the test opens over it, of the test's own kind.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/AppletContext.h"
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/applet/StoragePage.h"
#include "zqlink/dialogs/SheetResources.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace sheettest {

template <class Owner>
class OfflineSheets : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        GetAppletContext().BindResourceHandle(ZqlinkResourceHandle());
        RegisterSheetResources();
        // The sheets' templates are the library's: as the applet's context
        // does, the library is the current resource module while they are up,
        // whatever module a test before made the program's.
        library.emplace();
        node = std::make_unique<ControllerNode>(FNCString("ctl0"), nullptr, nullptr);
        page = std::make_unique<StoragePage>(*node, 0);
        owner = std::make_unique<Owner>(*page);
    }
    void TearDown() override
    {
        hd::ui::ProcessEvents();
        owner.reset();
        page.reset();
        node.reset();
        hd::ui::ProcessEvents();
        library.reset();
    }

    hd::ui::ScopedRecordingUi ui;
    std::optional<ZqlinkResourceScope> library;
    std::unique_ptr<ControllerNode> node;
    std::unique_ptr<StoragePage> page;
    std::unique_ptr<Owner> owner;
};

} // namespace sheettest

// Every dialog template of the device library (the storage form, the legend,
// Add Virtual Disk, the property pages, the prompts and tables) built from
// its template at the dialog font Qt resolves: each text fits its control.
#include "zqlink/applet/AppletResources.h"
#include "zqlink/applet/StorageFormView.h"
#include "zqlink/applet/StorageLegend.h"
#include "zqlink/dialogs/AddVirtualDiskDialog.h"
#include "zqlink/dialogs/PromptResources.h"
#include "zqlink/dialogs/SheetResources.h"
#include "zqlink/dialogs/StateImages.h"

#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"

#include "TextFit.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFitTest, EveryTemplateOfTheDeviceLibraryFitsItsTexts)
{
    hd::ui::EnsureApplication();
    StorageFormView::RegisterResources();
    StorageLegend::RegisterResources();
    avd::RegisterResources();
    promptres::RegisterPromptResources();
    RegisterSheetResources();
    tableimages::RegisterStateImageResources();
    const HINSTANCE module = ZqlinkResourceHandle();
    const hd::ui::ResourceModule* resources = hd::ui::FindResources(module);
    ASSERT_NE(resources, nullptr);
    EXPECT_GE(resources->dialogs.size(), 10u);
    EXPECT_EQ(hdtest::TemplateTextsThatDoNotFit(module), std::vector<std::string>{});
}

} // namespace

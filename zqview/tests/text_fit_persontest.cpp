// Every dialog template of the applet host built from its template at the
// dialog font Qt resolves: each text fits its control.
#include "zqview/ZqviewApp.h"

#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"

#include "TextFit.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFitTest, EveryTemplateOfTheAppletHostFitsItsTexts)
{
    hd::ui::EnsureApplication();
    const HINSTANCE module = RegisterZqviewResources();
    const hd::ui::ResourceModule* resources = hd::ui::FindResources(module);
    ASSERT_NE(resources, nullptr);
    EXPECT_FALSE(resources->dialogs.empty());
    EXPECT_EQ(hdtest::TemplateTextsThatDoNotFit(module), std::vector<std::string>{});
}

} // namespace

// Every dialog template, property page and form view of the console built
// from its template at the dialog font Qt resolves: each text fits its
// control; and the console's status bar, whose counters stand clear of each
// other and of the message pane.
#include "support/Console.h"

#include "qelm/NavdeskApp.h"

#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"

#include "TextFit.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFitTest, EveryTemplateOfTheConsoleFitsItsTexts)
{
    hd::ui::EnsureApplication();
    const HINSTANCE module = qelm::RegisterQelmResources();
    const hd::ui::ResourceModule* resources = hd::ui::FindResources(module);
    ASSERT_NE(resources, nullptr);
    EXPECT_GE(resources->dialogs.size(), 10u);
    EXPECT_EQ(hdtest::TemplateTextsThatDoNotFit(module), std::vector<std::string>{});
}

} // namespace

// The Storage Page's window on a desktop, over the emulated controller with
// five virtual disks, maximised by the window manager: the texts the page
// fills in at run time (the virtual disks' rows, the counts beside their
// labels) fit where they are shown.
#include "support/EmulatedView.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "sim/zq410/Zq410Emulator.h"
#include "zqlink/applet/StorageFormView.h"

#include "QtInput.h"
#include "TextFit.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using hd::zq410::Emulator;

namespace {

class StorageWindowTest : public hosttest::EmulatedViewTest {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        previousUi = hd::ui::SetUiService(ui);
    }
    void TearDown() override
    {
        page.reset();
        CloseView();
        hd::ui::SetUiService(previousUi);
    }
    std::shared_ptr<hd::ui::RecordingUiService> ui = std::make_shared<hd::ui::RecordingUiService>();
    std::shared_ptr<hd::ui::UiService> previousUi;
};

TEST_F(StorageWindowTest, FiveVirtualDisksMaximisedFitTheirTexts)
{
    // The preset's two drives and three more over the disks it leaves free.
    ASSERT_NO_FATAL_FAILURE(OpenView([](Emulator& e) {
        e.SetAutoRebuild(false);
        EXPECT_EQ(e.CreateSystemDrive(1, {{0, 2}, {1, 2}}, 10000), 2);
        EXPECT_EQ(e.CreateSystemDrive(1, {{2, 2}, {0, 3}}, 10000), 3);
        EXPECT_EQ(e.CreateSystemDrive(0, {{1, 3}, {2, 3}}, 10000), 4);
    }));
    StorageFormView* form = view->GetForm();
    ASSERT_NE(form, nullptr);
    page->Show(1);
    form->ShowWindow(SW_SHOWMAXIMIZED);
    ASSERT_TRUE(hd::ui::WaitFor(
        [&] {
            CRect window, client;
            form->GetWindowRect(&window);
            form->GetClientRect(&client);
            return form->Widget()->isMaximized() && window.Height() > client.Height();
        },
        20000));
    hdtest::input::Settle();
    EXPECT_EQ(form->VirtualDiskList().GetItemCount(), 5);
    hd::ui::SaveScreenshotIfAsked(form->m_hWnd, "storage-window-five-virtual-disks-maximised");
    EXPECT_EQ(hdtest::TextsThatDoNotFit(*form), std::vector<std::string>{});
}

} // namespace

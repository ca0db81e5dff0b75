#pragma once
// A test of the console's set-up dialogs on a console database of its own:
// a fresh "<name><n>.mdb" in the test's data root, opened, the console's
// resources registered and a recording UI service.
#include "platform/dao/Dao.h"
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "QtInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qelmtest {

class DatabaseDialogTest : public ::testing::Test {
protected:
    explicit DatabaseDialogTest(std::string name) : m_name(std::move(name)) {}
    void SetUp() override;
    // Ends the dialogs' hooks; windows ended by the dialogs are deleted once
    // their handlers return.
    void TearDown() override;

    // Runs `Dialog` made on the test's database: `drive` gets it once it is
    // up (its template `templateId`), then it is closed with OK.
    template <class Dialog>
    void RunOnDatabase(UINT templateId, std::function<void(CDialog&)> drive)
    {
        hd::ui::OnDialogInitialised(templateId, [=](CDialog& dlg) {
            drive(dlg);
            dlg.SendMessage(WM_COMMAND, IDOK);
        });
        Dialog dlg(path);
        dlg.DoModal();
    }
    // Chooses the entry `name` of the dialog's list box `listId` as a click
    // does: the list tells the dialog of the change.
    static void SelectListed(CDialog& dlg, UINT listId, const std::string& name);

    // A person's keys in the focused field of a window: its text selected
    // and replaced by `text` (none: emptied).
    static void Retype(CWnd& window, const std::string& text)
    {
        hdtest::input::Key(window.m_hWnd, Qt::Key_A, Qt::ControlModifier);
        hdtest::input::Key(window.m_hWnd, Qt::Key_Delete);
        hdtest::input::Type(window.m_hWnd, text);
    }
    // The id of the control with the keyboard focus ("none" when no control has it).
    static std::string FocusedId()
    {
        CWnd* focus = CWnd::GetFocus();
        return focus ? std::to_string(focus->GetDlgCtrlID()) : "none";
    }
    // The one message shown since the recorder was cleared: `text` with a stop icon.
    void ExpectOneStopMessage(const std::string& text)
    {
        const auto boxes = ui->Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_TRUE(boxes[0].type & MB_ICONSTOP);
    }

    std::string path;
    CDaoDatabase db;
    hd::ui::ScopedRecordingUi ui;

private:
    std::string m_name;
};

} // namespace qelmtest

#pragma once
// A test of the console's set-up dialogs on a console database of its own:
// a fresh "<name><n>.mdb" in the test's data root, opened, the console's
// resources registered and a recording UI service.
#include "platform/dao/Dao.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <string>

namespace qelmtest {

class DatabaseDialogTest : public ::testing::Test {
protected:
    explicit DatabaseDialogTest(std::string name) : m_name(std::move(name)) {}
    void SetUp() override;
    // Ends the dialogs' hooks; windows ended by the dialogs are deleted once
    // their handlers return.
    void TearDown() override;

    std::string path;
    CDaoDatabase db;
    hd::ui::ScopedRecordingUi ui;

private:
    std::string m_name;
};

} // namespace qelmtest

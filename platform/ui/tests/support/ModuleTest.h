#pragma once
// A test of the windowing layer over a resource module of its own: the
// application exists and the module is the resource handle before each test;
// after it, the dialog init actions it set are cleared and the events it left
// are delivered.
#include "platform/ui/Afx.h"
#include "platform/ui/Resources.h"

#include <gtest/gtest.h>

namespace uitest {

class ModuleTest : public ::testing::Test {
protected:
    // `module` registers the test's module (once) and answers its handle.
    explicit ModuleTest(HINSTANCE (*module)()) : module_(module) {}

    void SetUp() override
    {
        hd::ui::EnsureApplication();
        AfxSetResourceHandle(module_());
    }
    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        hd::ui::ProcessEvents();
    }

private:
    HINSTANCE (*module_)();
};

} // namespace uitest

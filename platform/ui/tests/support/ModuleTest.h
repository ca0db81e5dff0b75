#pragma once
// A test of the windowing layer over a resource module of its own: the
// application exists and the module is the resource handle before each test;
// after it, the dialog init actions it set are cleared, the events it left
// are delivered and the resource handle it found is put back.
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
        previous_ = AfxGetResourceHandle();
        AfxSetResourceHandle(module_());
    }
    void TearDown() override
    {
        hd::ui::ClearDialogInitActions();
        hd::ui::ProcessEvents();
        AfxSetResourceHandle(previous_);
    }

private:
    HINSTANCE (*module_)();
    HINSTANCE previous_ = nullptr;
};

} // namespace uitest

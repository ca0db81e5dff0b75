#pragma once
// The storage form made on its own, without a page: a child of a hidden
// 700 x 500 window, both destroyed once the test is over.
#include "zqlink/applet/StorageFormView.h"

#include "platform/ui/Afx.h"

#include <gtest/gtest.h>

namespace hosttest {

class FormOnItsOwn : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        ASSERT_TRUE(parent.CreateEx(0, "StorageFormTest", "parent", WS_POPUP, 0, 0, 700, 500, nullptr, 0));
        form_ = new StorageFormView;
        ASSERT_TRUE(form_->CreateForm(&parent));
    }
    void TearDown() override
    {
        if (form_)
            form_->DestroyWindow(); // the form deletes itself
        parent.DestroyWindow();
        hd::ui::ProcessEvents();
    }

    CWnd parent;
    StorageFormView* form_ = nullptr;
};

} // namespace hosttest

// The message dispatch: an exception that leaves a handler is shown and the
// program goes on; the tree control makes a drag out of its own mouse messages.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace hd::ui;

namespace {

constexpr UINT WM_TEST_THROW = WM_USER + 300;

// A window whose one mapped handler throws. The lambda names its return type because, with no
// return statement, it would otherwise be deduced as void.
class Thrower : public CWnd {
public:
    Thrower()
    {
        MapMessage(WM_TEST_THROW, [](WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("The table is locked."); });
    }
};

TEST(MessageDispatch, AnExceptionLeavingAHandlerIsShownWithTheStopIcon)
{
    EnsureApplication();
    ScopedRecordingUi ui;
    Thrower window;
    ASSERT_TRUE(window.CreateEx(0, "HdThrower", "", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
    // A sent message runs the handler before SendMessage returns; the exception stops in the
    // dispatch and the caller gets 0.
    EXPECT_EQ(window.SendMessage(WM_TEST_THROW), 0);
    // A posted message runs later from the event loop, so the test waits for its box, the second
    // after that of the sent message.
    window.PostMessage(WM_TEST_THROW);
    EXPECT_TRUE(WaitFor([&] { return ui->Boxes().size() == 2; }));
    for (const auto& box : ui->Boxes()) {
        EXPECT_EQ(box.text, "The table is locked.");
        EXPECT_NE(box.type & MB_ICONSTOP, 0u);
    }
    window.DestroyWindow();
}

// Receives its own notifications before the parent does. It notes the dragged item and returns
// TRUE to mark the drag as handled; other notifications go on to the base class.
class DragTree : public CTreeCtrl {
public:
    std::vector<HTREEITEM> begun;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (message == WM_NOTIFY && header && header->code == TVN_BEGINDRAG) {
            begun.push_back(reinterpret_cast<NMTREEVIEWA*>(lParam)->itemNew.hItem);
            return TRUE;
        }
        return CTreeCtrl::OnChildNotify(message, wParam, lParam, result);
    }
};

TEST(TreeDrag, APressAndAMoveOfTheHeldButtonBeginOneDrag)
{
    EnsureApplication();
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "HdDragParent", "", WS_POPUP, 0, 0, 200, 200, nullptr, 0));
    DragTree tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 200), &parent, 7));
    HTREEITEM first = tree.InsertItem("first");
    tree.InsertItem("second");
    RECT r{};
    ASSERT_TRUE(tree.GetItemRect(first, &r, TRUE));
    // The middle of the first item's text, so the press surely lands on that item.
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    tree.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    tree.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 2, y)); // not far enough
    EXPECT_TRUE(tree.begun.empty());
    tree.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 20, y + 20));
    // The button is still down from the same press, so this further move must not begin a second
    // drag.
    tree.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 40, y + 40));
    ASSERT_EQ(tree.begun.size(), 1u);
    EXPECT_EQ(tree.begun[0], first);
    tree.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(x + 40, y + 40));
    // Moves without the button, or a press off every item, begin nothing.
    tree.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(x + 60, y));
    // Near the bottom of the 200 pixel high tree, well below its two items.
    tree.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 190));
    tree.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 150));
    EXPECT_EQ(tree.begun.size(), 1u);
    tree.DestroyWindow();
    parent.DestroyWindow();
}

} // namespace

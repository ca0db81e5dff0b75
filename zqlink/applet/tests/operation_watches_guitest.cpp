// Operation watches: update notices posted to the current form window, the
// reactions by kind and update index, the tokens, and the notice texts.
#include "zqlink/applet/OperationWatches.h"
#include "zqlink/applet/UpdateIndex.h"

#include "platform/ui/Afx.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A form window that records the watch messages it receives.
class Receiver {
public:
    Receiver()
    {
        hd::ui::EnsureApplication();
        EXPECT_TRUE(window.CreateEx(0, "WatchTest", "form", WS_POPUP, 0, 0, 10, 10, nullptr, 0));
        // The handler captures this, so a Receiver must stay where it was built. It only records;
        // the list gets the messages later, in Deliver.
        window.MapMessage(WM_STORAGE_OBJECT_UPDATE, [this](WPARAM token, LPARAM index) {
            messages.emplace_back(static_cast<std::uint32_t>(token), static_cast<std::uint32_t>(index));
            return 1;
        });
    }
    // The window is destroyed here while messages still exists. Members go in reverse order, so
    // left to them messages would be gone before window.
    ~Receiver() { window.DestroyWindow(); }
    CWnd window;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> messages; // (token, index)
};

// Delivers what was posted, then hands each message to the list as the form does.
std::vector<OperationNotice> Deliver(Receiver& form, OperationWatchList& list, bool* reconstruct = nullptr)
{
    hd::ui::ProcessEvents();
    std::vector<OperationNotice> notices;
    for (auto [token, index] : form.messages) {
        OperationWatchList::Reaction r = list.OnWatchMessage(token, index);
        notices.insert(notices.end(), r.notices.begin(), r.notices.end());
        // Set but not cleared here, so a caller can collect the answer over several deliveries.
        if (reconstruct && r.reconstructFailed)
            *reconstruct = true;
    }
    // Without this the next delivery would hand the same messages to the list again.
    form.messages.clear();
    return notices;
}

} // namespace

TEST(OperationWatches, EventCodesBecomeUpdateIndexes)
{
    // Two runs of codes map by a fixed offset: 19 - 15 = 4 in the first, 145 - 123 = 22 in the
    // second. Codes listed outside them, such as 24, 131 and 146, give 1, an index that the
    // initialize and rebuild watches below do not react to.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {16, 1},  {17, 2},  {19, 4},  {23, 8},  {24, 1},  {131, 1}, {132, 9},  {134, 11},
        {135, 12}, // parity check completed with errors has a notice of its own
        {136, 13}, {139, 16}, {142, 19}, {145, 22}, {146, 1}, {0, 1},
    };
    for (auto [code, index] : cases)
        EXPECT_EQ(EventCodeToIndex(code), index) << code;
}

TEST(OperationWatches, ReactionsByKindAndIndex)
{
    struct Case {
        const char* what;
        std::uint32_t kind;
        std::vector<std::uint32_t> indexes; // update notices for the object, in order
        std::vector<std::uint32_t> notices; // codes of the notices shown
        bool remains;                       // the watch is still there
        bool reconstructDialog;
    };
    // An index can leave the watch, end it silently or end it with a notice. For a rebuild, 2 does
    // the first, 4 the second and 3 the third, while 6 and 8 also set reconstructDialog. An index
    // of another operation, such as 19 for a rebuild, leaves the watch.
    const Case cases[] = {
        {"rebuild completes", WatchDeviceRebuild, {2, 4}, {}, false, false},
        {"rebuild terminated", WatchDeviceRebuild, {2, 3}, {3}, false, false},
        {"rebuild with errors", WatchDeviceRebuild, {5}, {5}, false, false},
        {"new disk failed", WatchDeviceRebuild, {6}, {6}, false, true},
        {"unknown reason", WatchDeviceRebuild, {8}, {8}, false, true},
        {"other notices leave a rebuild watch", WatchDeviceRebuild, {2, 9, 19, 1}, {}, true, false},
        {"parity completes", WatchParityAsked, {9, 11}, {}, false, false},
        {"parity with errors", WatchParityAsked, {9, 12}, {12}, false, false},
        {"parity terminated first", WatchParityAsked, {10}, {10}, false, false},
        {"parity started only", WatchParityAsked, {9}, {}, true, false},
        {"parity failed", WatchParityAsked, {9, 15}, {15}, false, false},
        {"init completes", WatchInitializeAsked, {19, 20}, {}, false, false},
        {"init terminated", WatchInitializeAsked, {19, 21}, {21}, false, false},
        {"init failed first", WatchInitializeAsked, {22}, {22}, false, false},
        {"no reaction to index 1", WatchInitializeAsked, {1}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver form;
        // The list gets the window through this function. form is declared first, so it outlives
        // the list that refers to it.
        OperationWatchList list([&] { return form.window.m_hWnd; });
        const std::uint32_t token = list.Add("DISK010", c.kind, 1);
        list.Add("DISK020", c.kind, 1); // another object's watch hears nothing
        std::vector<std::uint32_t> shown;
        bool reconstruct = false;
        for (std::uint32_t index : c.indexes) {
            // One update at a time: in {2, 4} the reaction to 2 is complete before 4 is posted to
            // the watch that 2 left.
            list.OnUpdate("DISK010", index);
            for (const OperationNotice& n : Deliver(form, list, &reconstruct)) {
                shown.push_back(n.code);
                EXPECT_EQ(std::string(n.objectName.Data()), "DISK010");
                EXPECT_EQ(n.owner, form.window.m_hWnd);
                EXPECT_EQ(n.repair, 1);
            }
        }
        EXPECT_EQ(shown, c.notices);
        EXPECT_EQ(reconstruct, c.reconstructDialog);
        bool remains = false;
        for (const OperationWatch& w : list.Copy())
            remains = remains || w.token == token;
        EXPECT_EQ(remains, c.remains);
        // The watch on DISK020 stays in either case, so 2 means both are there and 1 means only
        // the one on DISK010 has gone.
        EXPECT_EQ(list.Copy().size(), c.remains ? 2u : 1u);
    }
}

TEST(OperationWatches, MessagesGoToTheFormAsItIsNow)
{
    Receiver first;
    Receiver second;
    HWND current = first.window.m_hWnd;
    OperationWatchList list([&] { return current; });
    list.Add("LD0", WatchInitializeAsked, 1);
    // The watch was added while first was current, so the window has to be looked up when the
    // notice is posted, not kept from Add.
    current = second.window.m_hWnd; // the form was hidden and shown again
    list.OnUpdate("LD0", 22);
    const std::vector<OperationNotice> notices = Deliver(second, list);
    hd::ui::ProcessEvents();
    EXPECT_TRUE(first.messages.empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 22u);
    EXPECT_EQ(notices[0].owner, second.window.m_hWnd);

    // Without a form the notice waits for nobody: nothing is posted.
    current = nullptr;
    // Index 22 ended the earlier watch, so a new one is needed; without it the empty result would
    // prove nothing.
    list.Add("LD0", WatchInitializeAsked, 1);
    list.OnUpdate("LD0", 21);
    hd::ui::ProcessEvents();
    EXPECT_TRUE(second.messages.empty());
}

TEST(OperationWatches, TokensAreDistinctAndOneRebuildWatchPerDevice)
{
    std::set<std::uint32_t> tokens;
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t t = NextWatchToken();
        EXPECT_NE(t, 0u);
        tokens.insert(t);
    }
    // A set drops duplicates, so 1000 entries mean that no token came twice.
    EXPECT_EQ(tokens.size(), 1000u);

    OperationWatchList list([] { return HWND(nullptr); });
    const std::uint32_t a = list.AddRebuild("DISK000");
    // Asking again for a watched device returns the existing token and adds nothing: three calls
    // leave two watches.
    EXPECT_EQ(list.AddRebuild("DISK000"), a);
    EXPECT_NE(list.AddRebuild("DISK010"), a);
    EXPECT_EQ(list.Copy().size(), 2u);
    // A watch whose operation did not start goes again.
    EXPECT_TRUE(list.Remove(a));
    EXPECT_FALSE(list.Remove(a));
    EXPECT_EQ(list.Copy().size(), 1u);
    // A message for a watch that is gone does nothing.
    EXPECT_TRUE(list.OnWatchMessage(a, 3).notices.empty());
}

TEST(OperationWatches, NoticeTexts)
{
    struct Case {
        std::uint32_t code;
        std::uint8_t repair;
        bool shown;
        NoticeTexts texts;
    };
    // The code picks the texts and repair picks the variant: 9 gives message 8343 with title 8147
    // when repair is 0, and 8344 with 8148 when it is 1. Codes 2, 4 and 23 have no notice.
    const Case cases[] = {
        {3, 0, true, {8410, 8145, false}},  {4, 0, false, {}},
        {5, 0, true, {8386, 8145, true}},   {9, 0, true, {8343, 8147, false}},
        {9, 1, true, {8344, 8148, false}},  {12, 1, true, {8350, 8148, false}},
        {15, 1, true, {8356, 8148, true}},  {18, 0, true, {8359, 8145, true}},
        {22, 0, true, {8363, 8149, false}}, {23, 0, false, {}},
        {2, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        NoticeTexts t;
        // The result says whether there is a notice to show. When there is none, the test does not
        // look at t, so its content is left open.
        ASSERT_EQ(ChooseOperationNotice(c.code, c.repair, t), c.shown);
        if (!c.shown)
            continue;
        EXPECT_EQ(t.message, c.texts.message);
        EXPECT_EQ(t.title, c.texts.title);
        EXPECT_EQ(t.withDetails, c.texts.withDetails);
    }
}

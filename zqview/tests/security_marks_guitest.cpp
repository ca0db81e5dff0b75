// The frame's Security menu: exactly one of View Only and Make Changes
// carries the check mark, the one of the page's mode, however often the mode
// changes.
#include "support/AppletStubs.h"

#include "zqview/MainFrame.h"
#include "zqview/Resource.h"
#include "zqview/ZqviewApp.h"
#include "zqview/ZqviewDoc.h"
#include "zqview/ZqviewView.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zqview;

namespace {

// A page in View Only or Make Changes, answering the Security items as the
// Storage Page does (3 checked, 1 enabled).
class ModePage final : public zqviewtest::StubPage {
public:
    HRESULT GetCommandState(DWORD command, DWORD* state, char*, std::uint64_t, LONG* newCode) override
    {
        *state = command == 9030 ? (changes ? 1 : 3) : command == 9031 ? (changes ? 3 : 1) : 1;
        *newCode = -1;
        return S_OK;
    }

    bool changes = false;
};

} // namespace

TEST(SecurityMarks, OnlyTheItemOfThePagesModeIsChecked)
{
    RegisterZqviewResources();
    hd::ui::ScopedRecordingUi ui;
    CZqviewDoc* doc = CZqviewDoc::Create(false);
    ASSERT_NE(doc, nullptr);
    CMainFrame* frame = doc->Frame();
    ModePage page;
    zqviewtest::StubNode node;
    doc->View()->AttachPage(&page, &node);
    CMenu* security = frame->GetMenu()->GetSubMenu(3);
    ASSERT_NE(security, nullptr);
    auto checked = [&](UINT id) {
        frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(security->GetSafeHmenu()), 0);
        return (security->GetMenuState(id, MF_BYCOMMAND) & MF_CHECKED) != 0;
    };
    for (const bool changes : {false, true, false, true}) {
        page.changes = changes;
        EXPECT_EQ(checked(ID_PAGE_VIEW_ONLY), !changes) << changes;
        EXPECT_EQ(checked(ID_PAGE_MAKE_CHANGES), changes) << changes;
    }
    frame->SendMessage(WM_CLOSE);
    hd::ui::ProcessEvents(50);
    doc->Release();
    hd::ui::ProcessEvents(50);
}

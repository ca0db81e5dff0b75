// The frame's Security menu: exactly one of View Only and Make Changes
// carries the check mark, the one of the page's mode, however often the mode
// changes.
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
class ModePage final : public IAppletPage {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT Show(DWORD) override { return S_OK; }
    HRESULT Query4() override { return S_OK; }
    HRESULT ShowView(DWORD) override { return S_OK; }
    HRESULT IsViewOpen() override { return 1; }
    HRESULT Reserved7() override { return 0; }
    HRESULT Reserved8() override { return 1; }
    HRESULT SetState(DWORD) override { return S_OK; }
    HRESULT GetMenu(const void**) override { return S_OK; }
    HRESULT ExecuteCommand(DWORD) override { return S_OK; }
    HRESULT GetMenuText(const char**) override { return S_OK; }
    HRESULT GetCommandState(DWORD command, DWORD* state, char*, std::uint64_t, LONG* newCode) override
    {
        *state = command == 9030 ? (changes ? 1 : 3) : command == 9031 ? (changes ? 3 : 1) : 1;
        *newCode = -1;
        return S_OK;
    }
    HRESULT GetToolbar(const void**) override { return S_OK; }
    HRESULT ToolbarCommand(DWORD) override { return S_OK; }
    HRESULT ToolbarCommandState(DWORD, DWORD*) override { return S_OK; }
    HRESULT GetBitmap(DWORD, HANDLE*) override { return 1; }
    HRESULT GetId(GUID*) override { return S_OK; }
    HRESULT GetPageId(GUID*) override { return S_OK; }
    HRESULT IsSamePage(IAppletPage*) override { return 0; }

    ULONG refs = 1;
    bool changes = false;
};

class QuietNode final : public IAppletNode {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OpenPage(DWORD, std::uintptr_t, const char*, IAppletPage**) override { return 1; }
    HRESULT ClosePage(IAppletPage*) override { return S_OK; }
    HRESULT Reserved5(DWORD, DWORD, DWORD) override { return 1; }
    HRESULT GetPageInfo(const AppletPageInfo**) override { return 1; }
    HRESULT GetId(GUID*) override { return S_OK; }
    HRESULT GetSystem(IAppletSystem**) override { return 1; }
    HRESULT GetState(DWORD*) override { return S_OK; }
    HRESULT GetName(const char**) override { return 1; }
    HRESULT GetControllerName(const char**) override { return 1; }
    HRESULT GetBitmap(HANDLE*) override { return 1; }
    HRESULT Reserved13(BYTE*) override { return 0; }
    HRESULT SetState(DWORD) override { return S_OK; }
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
    QuietNode node;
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

/*
 * Checks how tools defined in the registry become items of the console's tools menu, and what
 * running them reports. AddTool writes a definition, BuildToolsMenu turns the definitions into
 * items in place of the menu's ten placeholders, and the tests compare counts, ids, texts and
 * recorded message boxes. The fixture loads the menu anew before each test and deletes the tools'
 * registry tree afterwards, so no definition leaks into the next test.
 */
#include "qelm/NavdeskApp.h"
#include "qelm/Resource.h"
#include "qelm/ToolsMenu.h"

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qelm;

namespace {

// A null itemName or toolPath leaves that value out, which makes an incomplete tool. The sizes are
// one more than strlen because REG_SZ data counts its closing null.
void AddTool(const std::string& subkey, const char* itemName, const char* toolPath)
{
    const std::string key = ProductKey() + "\\Navdesk\\AuxTools\\" + subkey;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (itemName)
        RegSetValueExA(k, "ItemName", 0, REG_SZ, reinterpret_cast<const BYTE*>(itemName),
                       static_cast<DWORD>(std::strlen(itemName) + 1));
    if (toolPath)
        RegSetValueExA(k, "ToolPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(toolPath),
                       static_cast<DWORD>(std::strlen(toolPath) + 1));
    RegCloseKey(k);
}

class ToolsMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        RegisterQelmResources();
        ASSERT_TRUE(menu.LoadMenu(IDR_MAINFRAME));
        // Positions count from 0, so this is the sixth popup of the main menu.
        tools = menu.GetSubMenu(5);
        ASSERT_NE(tools, nullptr);
        ASSERT_EQ(tools->GetMenuItemCount(), 10);
    }
    // The tools a test defined are gone for the next.
    void TearDown() override { hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, ProductKey() + "\\Navdesk\\AuxTools"); }
    std::vector<UINT> Ids() const
    {
        std::vector<UINT> ids;
        for (int i = 0; i < tools->GetMenuItemCount(); ++i)
            ids.push_back(tools->GetMenuItemID(i));
        return ids;
    }
    CMenu menu;
    CMenu* tools = nullptr;
};

TEST_F(ToolsMenuTest, TenCompleteToolsAtMostAndIncompleteOnesTakeNoSlot)
{
    // Twelve subkeys in name order; the second has no path.
    for (int i = 1; i <= 12; ++i) {
        // The zero in "T01" to "T09" makes name order the same as number order; "T10" would
        // otherwise sort before "T2".
        const std::string n = (i < 10 ? "T0" : "T") + std::to_string(i);
        AddTool(n, ("Tool " + n).c_str(), i == 2 ? nullptr : "/bin/true");
    }
    CToolsMenu toolsMenu;
    toolsMenu.BuildToolsMenu(tools);
    // Twelve less the incomplete T02 leaves eleven; ten fit, so T11 takes the last slot and T12
    // gets none.
    EXPECT_EQ(toolsMenu.Count(), 10);
    EXPECT_EQ(tools->GetMenuItemCount(), 10);
    ASSERT_NE(toolsMenu.FindByCommand(ID_TOOL_FIRST), nullptr);
    EXPECT_EQ(toolsMenu.FindByCommand(ID_TOOL_FIRST)->itemName, "Tool T01");
    EXPECT_EQ(toolsMenu.FindByCommand(ID_TOOL_FIRST + 1)->itemName, "Tool T03"); // T02 took no slot
    EXPECT_EQ(toolsMenu.FindByCommand(ID_TOOL_LAST)->itemName, "Tool T11");
    CString text;
    // Reads the menu item itself, so the menu and the tool table are shown to agree.
    tools->GetMenuString(ID_TOOL_FIRST + 1, text, MF_BYCOMMAND);
    EXPECT_EQ(text, "Tool T03");
}

TEST_F(ToolsMenuTest, UnusedPlaceholdersAreRemoved)
{
    struct Case {
        int tools;
        std::vector<UINT> ids;
    };
    for (const Case& c : {Case{0, {}}, Case{3, {ID_TOOL_FIRST, ID_TOOL_FIRST + 1, ID_TOOL_FIRST + 2}}}) {
        // The case before has removed placeholders, so the menu is loaded again. The registry is
        // not cleared between cases, which is why the case without tools comes first.
        SetUp();
        for (int i = 0; i < c.tools; ++i)
            AddTool("Tool" + std::to_string(i), ("Item " + std::to_string(i)).c_str(), "/bin/true");
        CToolsMenu toolsMenu;
        toolsMenu.BuildToolsMenu(tools);
        EXPECT_EQ(Ids(), c.ids) << c.tools;
        EXPECT_EQ(toolsMenu.FindByCommand(ID_TOOL_FIRST + 3), nullptr);
    }
}

TEST_F(ToolsMenuTest, ValuesThatDoNotFitAreSkipped)
{
    // A path of 80 characters drops its tool as a whole; it is not shortened, and "Fits" moves up
    // to the first id.
    const std::string longPath(80, 'x');
    AddTool("A", "Too long", longPath.c_str());
    AddTool("B", "Fits", "/bin/true");
    CToolsMenu toolsMenu;
    toolsMenu.BuildToolsMenu(tools);
    EXPECT_EQ(toolsMenu.Count(), 1);
    EXPECT_EQ(toolsMenu.FindByCommand(ID_TOOL_FIRST)->itemName, "Fits");
}

TEST_F(ToolsMenuTest, RunningToolsAndTheirFailures)
{
    AddTool("A", "True", "/bin/true");
    AddTool("B", "Nowhere", "/nonexistent/tool --flag");
    CNavdeskApp app;
    hd::ui::ScopedRecordingUi ui;
    app.ToolsMenu().BuildToolsMenu(tools);
    app.RunToolCommand(ID_TOOL_FIRST);
    EXPECT_TRUE(ui->Boxes().empty());
    app.RunToolCommand(ID_TOOL_FIRST + 1);
    // Only two tools are defined, so this id has none. The message names it as 32905, which makes
    // ID_TOOL_FIRST 32900.
    app.RunToolCommand(ID_TOOL_FIRST + 5);
    const auto boxes = ui->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Cannot launch tool \"Nowhere\" using file path /nonexistent/tool --flag.");
    EXPECT_EQ(boxes[0].caption, "Launching Tool");
    EXPECT_EQ(boxes[1].text, "No tool defined for the menu item with comand ID 32905.");
    EXPECT_EQ(boxes[1].caption, "Finding Tool");
    EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_ICONEXCLAMATION));
}

} // namespace

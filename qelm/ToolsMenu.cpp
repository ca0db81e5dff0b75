/*
 * Turns registry subkeys into menu items that start programs. BuildToolsMenu walks the subkeys,
 * ReadTool fetches the two strings of each, and an entry is kept only if both are filled and its
 * placeholder item could be changed. A chosen command id then leads through FindByCommand to the
 * entry, whose Run starts the program without waiting for it to end.
 */
#include "qelm/ToolsMenu.h"

#include "qelm/Resource.h"

#include "platform/process/Process.h"
#include "platform/registry/Registry.h"

#include <cstring>

namespace qelm {

std::string ProductKey()
{
    CString key;
    // The string resource decides; the literal serves only when it can't be loaded.
    if (!key.LoadString(IDS_PRODUCT_KEY))
        key = "SOFTWARE\\Tavimor\\Helmdeck";
    return key.str();
}

int ToolEntry::Run() const
{
    // CreateProcessA takes a writable buffer, so it gets a copy and toolPath stays as it was read.
    std::string commandLine = toolPath;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0;
    // Closing the handles doesn't end the program; it only gives up this process's hold on it.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return 1;
}

namespace {

// Reads "ItemName" and "ToolPath" of one tool's key; names and data must fit
// 64-byte buffers, other values are skipped.
void ReadTool(HKEY key, std::string& itemName, std::string& toolPath)
{
    for (DWORD index = 0;; ++index) {
        char name[64];
        // The call overwrites both sizes, so they are set afresh on each round.
        DWORD nameChars = sizeof name;
        BYTE data[64];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG rc = RegEnumValueA(key, index, name, &nameChars, nullptr, &type, data, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            return;
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            return;
        if (type != REG_SZ)
            continue;
        // Registry strings need not end in a NUL, so the length is bounded by the bytes received.
        const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), dataSize));
        if (std::strcmp(name, "ItemName") == 0)
            itemName = text;
        else if (std::strcmp(name, "ToolPath") == 0)
            toolPath = text;
    }
}

} // namespace

void CToolsMenu::BuildToolsMenu(CMenu* tools)
{
    m_count = 0;
    // This frees the entries, so pointers got earlier from FindByCommand end here.
    m_entries.clear();
    const std::string toolsKey = ProductKey() + "\\Navdesk\\AuxTools";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, toolsKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[64];
            DWORD nameChars = sizeof name;
            const LONG rc = RegEnumKeyExA(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_MORE_DATA)
                continue; // a name longer than the buffer: not a tool
            if (rc != ERROR_SUCCESS)
                break;
            // The slot is taken before the subkey proves usable and given back below if it
            // doesn't. With a good, a bad and a good subkey, the first gets slot 0 (32900) and the
            // third slot 1 (32901).
            if (++m_count > kToolSlots) {
                m_count = kToolSlots;
                break;
            }
            auto entry = std::make_unique<ToolEntry>();
            entry->slot = m_count - 1;
            entry->commandId = ID_TOOL_FIRST + static_cast<UINT>(entry->slot);
            HKEY toolKey = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (toolsKey + "\\" + name).c_str(), 0, KEY_READ, &toolKey) ==
                ERROR_SUCCESS) {
                ReadTool(toolKey, entry->itemName, entry->toolPath);
                RegCloseKey(toolKey);
            }
            if (!entry->itemName.empty() && !entry->toolPath.empty() && tools &&
                tools->ModifyMenu(entry->commandId, MF_BYCOMMAND | MF_STRING, entry->commandId,
                                  entry->itemName.c_str())) {
                m_entries.push_back(std::move(entry));
            } else {
                --m_count; // the next subkey takes this slot
            }
        }
        RegCloseKey(key);
    }
    if (tools) {
        // With three tools this deletes items 32903 to 32909.
        for (int slot = m_count; slot < kToolSlots; ++slot)
            tools->DeleteMenu(ID_TOOL_FIRST + static_cast<UINT>(slot), MF_BYCOMMAND);
    }
}

const ToolEntry* CToolsMenu::FindByCommand(UINT id) const
{
    for (const auto& entry : m_entries) {
        if (entry->commandId == id)
            return entry.get();
    }
    return nullptr;
}

} // namespace qelm

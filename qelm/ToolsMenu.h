#pragma once
// The Tools menu: up to ten outside programs listed in the registry under
// HKEY_LOCAL_MACHINE "<product key>\Navdesk\AuxTools", one subkey each with the
// values "ItemName" (menu text) and "ToolPath" (command line).
#include "platform/ui/Afx.h"

#include <memory>
#include <string>
#include <vector>

namespace qelm {

inline constexpr int kToolSlots = 10;

struct ToolEntry {
    int slot = 0;
    UINT commandId = 0;
    std::string itemName;
    std::string toolPath;
    // Starts the tool's command line; 1 on success, 0 when it cannot be started.
    int Run() const;
};

class CToolsMenu {
public:
    // Turns the ten placeholder items (32900..32909) of the Tools pop-up into
    // the configured tools and deletes the rest.
    void BuildToolsMenu(CMenu* tools);
    const ToolEntry* FindByCommand(UINT id) const;
    int Count() const { return m_count; }

private:
    int m_count = 0;
    std::vector<std::unique_ptr<ToolEntry>> m_entries;
};

// The product key (string 1001, "SOFTWARE\Tavimor\Helmdeck").
std::string ProductKey();

} // namespace qelm

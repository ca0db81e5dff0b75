#pragma once
// Applet types as the console's tests hand them to the tree: the ZQ410 type
// with its one tool, alone or beside others.
#include "qelm/AppletTypes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qelmtest {

inline constexpr DWORD kZq410ToolFlags =
    qelm::kToolDefault | qelm::kToolAgentPort | qelm::kToolMonitorTask | qelm::kToolConfigureTask;

// The ZQ410 type whose tool "ZQ410 Storage" speaks to the "spagent" port,
// with `flags`, started as `progId` (none when empty).
inline std::unique_ptr<qelm::AppletType> Zq410Type(DWORD flags = kZq410ToolFlags, const std::string& progId = {})
{
    auto type = std::make_unique<qelm::AppletType>();
    type->name = "ZQ410";
    auto tool = std::make_unique<qelm::AppletTool>();
    tool->flags = flags;
    tool->treeName = "ZQ410 Storage";
    tool->progId = progId;
    tool->portName = "spagent";
    type->tools.push_back(std::move(tool));
    return type;
}

// A list of the types given.
template <typename... Types>
std::unique_ptr<qelm::AppletTypeList> TypeList(Types... types)
{
    std::vector<std::unique_ptr<qelm::AppletType>> list;
    (list.push_back(std::move(types)), ...);
    return std::make_unique<qelm::AppletTypeList>(std::move(list));
}

} // namespace qelmtest

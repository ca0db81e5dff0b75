#pragma once
// Applet types and their tools, read from the registry at start:
// HKLM "<product key>\Navdesk\<type>\Tools\<tool>", each tool key with the
// values "TreeName", "ProgId", "Default", "PortName", "DiscoveryDll" and
// "Task" ("monitor" or "configure"). "AuxTools" beside the types holds the
// Tools menu and is not a type.
//
// A tool whose type finds its subsystems through a discovery library binds the
// library from the program's folder on first use, once, under the tool's lock
// (the user-interface thread and the status poll worker may both be first).
#include "qelm/DiscoveryLibrary.h"
#include "platform/registry/Registry.h"
#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qelm {

enum : DWORD {
    kToolDefault = 0x4000,
    kToolAgentPort = 0x10000,
    kToolDiscoveryLibrary = 0x20000,
    kToolMonitorTask = 0x40000,
    kToolConfigureTask = 0x80000,
};

// The agent service of a tool that names neither a service nor a library.
inline constexpr const char* kDefaultAgentService = "spagent";

class AppletTool {
public:
    AppletTool() = default;
    ~AppletTool();
    AppletTool(const AppletTool&) = delete;
    AppletTool& operator=(const AppletTool&) = delete;

    DWORD flags = 0;
    std::string treeName;
    std::string progId;
    std::string portName;
    std::string discoveryDll;

    // The tool's discovery library from the program's folder, loaded on the
    // first call and kept; null when the tool has none or it cannot be loaded.
    HMODULE LoadDiscoveryDll();

    // Library calls: nothing (nullopt) when the tool has no library, it lacks
    // the export or the call fails; GetLastErrorText then tells why.
    std::optional<std::string> CallGetSubsystemStatus(const std::string& host, const std::string& subsystem);
    std::optional<std::string> CallGetAgentVersion(const std::string& host);
    std::optional<std::string> CallGetServerInfo(const std::string& host);
    // Subsystem *index of the host: the product identification, the further
    // field and the type go to the three strings; the name is the result. An
    // empty host calls nothing.
    std::optional<std::string> CallGetSubsystems(std::int32_t* index, const std::string& host, std::string& productId,
                                                 std::string& field, std::string& type);
    // The library's last error code (0 when it has no GetLstError) and text.
    DWORD GetLastErrorText(std::string& text);
    // Frees the library when loaded; bound entry points are kept.
    void Unload();

private:
    struct Entries {
        discovery::GetSubsystemStatusProc getSubsystemStatus = nullptr;
        discovery::GetAgentVersionProc getAgentVersion = nullptr;
        discovery::GetServerInfoProc getServerInfo = nullptr;
        discovery::GetSubsystemsProc getSubsystems = nullptr;
        discovery::FreeBSTRProc freeBstr = nullptr;
        discovery::GetLstErrorProc getLstError = nullptr;
    };
    // Loads the library and binds every export once; a copy of the entries.
    Entries Bind();
    HMODULE LoadLocked();

    std::mutex m_lock;
    HMODULE m_library = nullptr;
    bool m_bound = false;
    Entries m_entries;
};

struct AppletType {
    std::string name;
    std::vector<std::unique_ptr<AppletTool>> tools;
};

class AppletTypeList {
public:
    // Reads the types and tools from the registry; a missing "Navdesk" key
    // gives an empty table.
    AppletTypeList();
    // A table of the given types (tests, and callers that build one).
    explicit AppletTypeList(std::vector<std::unique_ptr<AppletType>> types);
    ~AppletTypeList();
    AppletTypeList(const AppletTypeList&) = delete;
    AppletTypeList& operator=(const AppletTypeList&) = delete;

    const std::vector<std::unique_ptr<AppletType>>& Types() const { return m_types; }
    AppletType* FindType(const std::string& name) const;
    // The type that has a tool whose PortName is `portName`.
    AppletType* FindTypeByPort(const std::string& portName) const;
    // The first tool of the type with the monitor task.
    AppletTool* FindAppletType(const std::string& typeName) const;
    // The PortName of the type's first tool; empty for an unknown type or one without tools.
    std::string GetService(const std::string& typeName) const;
    // The tool through which a subsystem of the type is reached: its first
    // agent-protocol tool, else its first discovery-library tool; null for an
    // unknown type or one with neither.
    AppletTool* AccessTool(const std::string& typeName) const;
    // Removes every tool whose flags share a bit with `mask`; answers how many.
    int RemoveTools(DWORD mask);

    // The tool as it is read from one tool key of the registry.
    static std::unique_ptr<AppletTool> LoadTool(HKEY toolKey);

private:
    void LoadAppletTypes();
    void LoadTools(AppletType& type, HKEY typeKey);

    std::vector<std::unique_ptr<AppletType>> m_types;
};

} // namespace qelm

/*
 * Reads the applet types and their tools from the registry and calls the discovery library that a
 * tool may name. The list loads in its constructor: each subkey of the Navdesk key becomes a type,
 * and each subkey of its Tools key a tool whose flags say how it is reached and which tasks it
 * does. A tool loads its library on the first call that needs it, from the program's own folder,
 * and binds the entry points once. The calls give back plain strings, and an empty optional when
 * the library, the entry point or the call fails.
 */
#include "qelm/AppletTypes.h"

#include "qelm/ToolsMenu.h"

#include "platform/com/Bstr.h"
#include "platform/com/Library.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Module.h"

#include <cstring>

#include <strings.h>

namespace qelm {

namespace {

// Value names and data are read through buffers of this size; a longer one is
// not read.
constexpr DWORD kValueBuffer = 64;

// A key that closes itself.
class Key {
public:
    Key(HKEY parent, const std::string& path)
    {
        // A key that cannot be opened leaves m_key null, so callers test the object before using
        // get(). The parent is not owned and must stay open during the call.
        if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return m_key != nullptr; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The names of the key's subkeys in enumeration order.
std::vector<std::string> Subkeys(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[HD_REG_MAX_KEY_NAME + 1];
        // Goes in as the buffer's size and comes back as the name's length, so it is set anew in
        // each round.
        DWORD chars = sizeof name;
        const LONG rc = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // A name too long for the buffer is passed over and the enumeration goes on with the next
        // index; other errors end it with the names read so far.
        if (rc == ERROR_SUCCESS)
            names.emplace_back(name, chars);
        else if (rc != ERROR_MORE_DATA)
            break;
    }
    return names;
}

// The text of a BSTR that a library returned.
std::string TextOf(BSTR text)
{
    return hd::com::Utf8FromBstr(text);
}

// A BSTR argument: an empty text is passed as null.
struct Arg {
    explicit Arg(const std::string& text) : bstr(text.empty() ? nullptr : hd::com::BstrFromUtf8(text)) {}
    // Frees what the constructor allocated; SysFreeString accepts null, so an empty argument needs
    // no special case.
    ~Arg() { SysFreeString(bstr); }
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
    BSTR bstr;
};

// Out strings of one call, freed with the library's FreeBSTR when it has one.
template <std::size_t N>
struct Outs {
    explicit Outs(discovery::FreeBSTRProc free) : free(free) {}
    ~Outs()
    {
        for (BSTR s : out)
            if (s && free)
                free(s);
    }
    Outs(const Outs&) = delete;
    Outs& operator=(const Outs&) = delete;
    // Starts as all nulls, so the destructor passes over strings that the library did not set.
    BSTR out[N] = {};
    discovery::FreeBSTRProc free;
};

} // namespace

// ------------------------------------------------------------ AppletTool

AppletTool::~AppletTool()
{
    Unload();
}

HMODULE AppletTool::LoadDiscoveryDll()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return LoadLocked();
}

// Expects m_lock to be held. Bind holds it already and so calls this directly; LoadDiscoveryDll
// would lock the same non-recursive mutex again.
HMODULE AppletTool::LoadLocked()
{
    if (m_library)
        return m_library;
    if (!(flags & kToolDiscoveryLibrary) || discoveryDll.empty())
        return nullptr;
    char program[4096];
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    // A result as large as the buffer means that the path was cut off, and the folder taken from
    // it could be wrong.
    if (n == 0 || n >= sizeof program)
        return nullptr;
    std::string folder(program, n);
    const auto slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return nullptr;
    // Keeps the slash: "/opt/app/console" becomes "/opt/app/", and a library named "disc.dll" is
    // loaded as "/opt/app/disc.dll".
    folder.resize(slash + 1);
    m_library = LoadLibraryA((folder + discoveryDll).c_str());
    return m_library;
}

// Returns a copy of the entry points. One that the library does not export is null, so each caller
// checks the one it needs. While loading fails, m_bound stays false and the next call tries again.
AppletTool::Entries AppletTool::Bind()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_bound && LoadLocked()) {
        const auto bind = [&](auto& entry, const char* name) {
            // Casts the address to the type of the member being filled, so one lambda serves every
            // signature.
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(m_library, name));
        };
        bind(m_entries.getSubsystemStatus, discovery::kGetSubsystemStatusName);
        bind(m_entries.getAgentVersion, discovery::kGetAgentVersionName);
        bind(m_entries.getServerInfo, discovery::kGetServerInfoName);
        bind(m_entries.getSubsystems, discovery::kGetSubsystemsName);
        bind(m_entries.freeBstr, discovery::kFreeBSTRName);
        bind(m_entries.getLstError, discovery::kGetLstErrorName);
        m_bound = true;
    }
    // Entry points are used only while the library is loaded.
    return m_library ? m_entries : Entries{};
}

// The status, version and server calls share this shape: the arguments are freed at the end of the
// inner block, while the returned string lives in Outs until TextOf has copied it. A nonzero code
// or a null string gives no value.
std::optional<std::string> AppletTool::CallGetSubsystemStatus(const std::string& host, const std::string& subsystem)
{
    const Entries e = Bind();
    if (!e.getSubsystemStatus)
        return std::nullopt;
    Outs<1> outs(e.freeBstr);
    std::uint32_t rc;
    {
        Arg h(host), s(subsystem);
        rc = e.getSubsystemStatus(h.bstr, s.bstr, &outs.out[0]);
    }
    if (rc != 0 || !outs.out[0])
        return std::nullopt;
    return TextOf(outs.out[0]);
}

std::optional<std::string> AppletTool::CallGetAgentVersion(const std::string& host)
{
    const Entries e = Bind();
    if (!e.getAgentVersion)
        return std::nullopt;
    Outs<1> outs(e.freeBstr);
    std::uint32_t rc;
    {
        Arg h(host);
        rc = e.getAgentVersion(h.bstr, &outs.out[0]);
    }
    if (rc != 0 || !outs.out[0])
        return std::nullopt;
    return TextOf(outs.out[0]);
}

std::optional<std::string> AppletTool::CallGetServerInfo(const std::string& host)
{
    const Entries e = Bind();
    if (!e.getServerInfo)
        return std::nullopt;
    Outs<1> outs(e.freeBstr);
    std::uint32_t rc;
    {
        Arg h(host);
        rc = e.getServerInfo(h.bstr, &outs.out[0]);
    }
    if (rc != 0 || !outs.out[0])
        return std::nullopt;
    return TextOf(outs.out[0]);
}

std::optional<std::string> AppletTool::CallGetSubsystems(std::int32_t* index, const std::string& host,
                                                         std::string& productId, std::string& field,
                                                         std::string& type)
{
    // Refused before the library is loaded: the index is handed to the library as a pointer, and
    // the host must not be empty.
    if (host.empty() || !index)
        return std::nullopt;
    const Entries e = Bind();
    if (!e.getSubsystems)
        return std::nullopt;
    Outs<4> outs(e.freeBstr);
    std::uint32_t rc;
    {
        Arg h(host);
        rc = e.getSubsystems(index, h.bstr, &outs.out[0], &outs.out[1], &outs.out[2], &outs.out[3]);
    }
    // Only the return code decides here; a null string is not refused as in the calls above. On
    // failure productId, field and type keep their old values.
    if (rc != 0)
        return std::nullopt;
    productId = TextOf(outs.out[0]);
    field = TextOf(outs.out[1]);
    type = TextOf(outs.out[2]);
    return TextOf(outs.out[3]);
}

// Returns 0 when the entry point is missing too, and changes text only if the library supplies a
// string.
DWORD AppletTool::GetLastErrorText(std::string& text)
{
    const Entries e = Bind();
    if (!e.getLstError)
        return 0;
    Outs<1> outs(e.freeBstr);
    const DWORD code = e.getLstError(&outs.out[0]);
    if (outs.out[0])
        text = TextOf(outs.out[0]);
    return code;
}

void AppletTool::Unload()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_library)
        FreeLibrary(m_library);
    // Cleared under the lock so that a second Unload, such as the destructor's after an explicit
    // one, frees nothing again.
    m_library = nullptr;
}

// ------------------------------------------------------------ AppletTypeList

AppletTypeList::AppletTypeList()
{
    LoadAppletTypes();
}

// Takes ready-made types and leaves the registry alone.
AppletTypeList::AppletTypeList(std::vector<std::unique_ptr<AppletType>> types) : m_types(std::move(types)) {}

AppletTypeList::~AppletTypeList() = default;

void AppletTypeList::LoadAppletTypes()
{
    const Key navdesk(HKEY_LOCAL_MACHINE, ProductKey() + "\\Navdesk");
    if (!navdesk)
        return;
    for (const std::string& name : Subkeys(navdesk.get())) {
        // The Tools menu's key sits beside the types.
        if (!strcasecmp(name.c_str(), "AuxTools"))
            continue;
        auto type = std::make_unique<AppletType>();
        type->name = name;
        const Key typeKey(navdesk.get(), name);
        // A type whose key cannot be opened is still listed, just without tools.
        if (typeKey)
            LoadTools(*type, typeKey.get());
        m_types.push_back(std::move(type));
    }
}

void AppletTypeList::LoadTools(AppletType& type, HKEY typeKey)
{
    const Key tools(typeKey, "Tools");
    if (!tools)
        return;
    for (const std::string& name : Subkeys(tools.get())) {
        const Key toolKey(tools.get(), name);
        if (toolKey)
            type.tools.push_back(LoadTool(toolKey.get()));
    }
    // An only tool has to serve both tasks, even if its Task value names just one. With two or
    // more tools each keeps what LoadTool gave it.
    if (type.tools.size() == 1)
        type.tools.front()->flags |= kToolMonitorTask | kToolConfigureTask;
}

// Builds a tool from its values in whatever order they come, then settles the flags that depend on
// several of them. A key with only TreeName and ProgId ends up with the default agent service, the
// agent port flag and both tasks.
std::unique_ptr<AppletTool> AppletTypeList::LoadTool(HKEY toolKey)
{
    auto tool = std::make_unique<AppletTool>();
    bool haveTask = false;
    for (DWORD i = 0;; ++i) {
        char name[kValueBuffer];
        // Both sizes are overwritten by the call, so each round starts again from the full buffer
        // sizes.
        DWORD nameChars = sizeof name;
        BYTE data[kValueBuffer];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG rc = RegEnumValueA(toolKey, i, name, &nameChars, nullptr, &type, data, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            continue; // a name or value too long for the buffers is not read
        const auto* chars = reinterpret_cast<const char*>(data);
        // Registry strings need not end in a null, so the length is bounded by the data size.
        // Values of other types count as empty text, but their names still set flags below.
        const std::string value =
            type == REG_SZ || type == REG_EXPAND_SZ ? std::string(chars, ::strnlen(chars, dataSize)) : std::string();
        const std::string valueName(name, nameChars);
        if (valueName == "TreeName") {
            tool->treeName = value;
        } else if (valueName == "ProgId") {
            tool->progId = value;
        } else if (valueName == "Default") {
            // The presence of the value is enough; its data is not looked at.
            tool->flags |= kToolDefault;
        } else if (valueName == "PortName") {
            tool->portName = value;
            tool->flags |= kToolAgentPort;
        } else if (valueName == "DiscoveryDll") {
            tool->discoveryDll = value;
            tool->flags |= kToolDiscoveryLibrary;
        } else if (valueName == "Task") {
            // Set for an unknown task as well, so such a tool gets no task flag here and not the
            // default of both.
            haveTask = true;
            if (!strcasecmp(value.c_str(), "monitor"))
                tool->flags |= kToolMonitorTask;
            else if (!strcasecmp(value.c_str(), "configure"))
                tool->flags |= kToolConfigureTask;
        }
    }
    // Runs before the check for both flags, so a tool with a discovery library does not get the
    // default port.
    if (!(tool->flags & (kToolAgentPort | kToolDiscoveryLibrary))) {
        tool->portName = kDefaultAgentService;
        tool->flags |= kToolAgentPort;
    }
    if (!haveTask)
        tool->flags |= kToolMonitorTask | kToolConfigureTask;
    // The discovery library wins when both are named. Only the flag goes; portName keeps its text,
    // and FindTypeByPort and GetService still see it.
    if ((tool->flags & kToolAgentPort) && (tool->flags & kToolDiscoveryLibrary))
        tool->flags &= ~DWORD(kToolAgentPort);
    return tool;
}

// Compares names exactly, with case. The list keeps ownership of what it returns, here and in the
// other lookups.
AppletType* AppletTypeList::FindType(const std::string& name) const
{
    for (const auto& type : m_types)
        if (type->name == name)
            return type.get();
    return nullptr;
}

// Looks at the port names alone, not at the flags, and the first type with a match wins.
AppletType* AppletTypeList::FindTypeByPort(const std::string& portName) const
{
    for (const auto& type : m_types)
        for (const auto& tool : type->tools)
            if (tool->portName == portName)
                return type.get();
    return nullptr;
}

// Returns the type's first tool with the monitor task, in registry order, or null if the type is
// unknown or has none.
AppletTool* AppletTypeList::FindAppletType(const std::string& typeName) const
{
    const AppletType* type = FindType(typeName);
    if (!type)
        return nullptr;
    for (const auto& tool : type->tools)
        if (tool->flags & kToolMonitorTask)
            return tool.get();
    return nullptr;
}

AppletTool* AppletTypeList::AccessTool(const std::string& typeName) const
{
    const AppletType* type = FindType(typeName);
    if (!type)
        return nullptr;
    // Two passes make the agent port win whatever the order: with a discovery tool first and an
    // agent tool second, the second is returned.
    for (const auto& tool : type->tools)
        if (tool->flags & kToolAgentPort)
            return tool.get();
    for (const auto& tool : type->tools)
        if (tool->flags & kToolDiscoveryLibrary)
            return tool.get();
    return nullptr;
}

std::string AppletTypeList::GetService(const std::string& typeName) const
{
    const AppletType* type = FindType(typeName);
    if (!type || type->tools.empty())
        return std::string();
    // Takes the first tool whatever its flags, so the text is empty if that tool names no port.
    return type->tools.front()->portName;
}

// Removes the tools that have at least one bit of the mask and returns how many went. Pointers to
// them from the lookups above are invalid afterwards; a type that loses its last tool stays in the
// list.
int AppletTypeList::RemoveTools(DWORD mask)
{
    int removed = 0;
    for (const auto& type : m_types)
        for (std::size_t i = type->tools.size(); i-- > 0;)
            if (type->tools[i]->flags & mask) {
                // Going from the back keeps the indexes still to visit valid. With tools 0, 1, 2
                // and matches at 1 and 2, erasing 2 and then 1 leaves 0 in place for the last
                // step.
                type->tools.erase(type->tools.begin() + static_cast<std::ptrdiff_t>(i));
                ++removed;
            }
    return removed;
}

} // namespace qelm

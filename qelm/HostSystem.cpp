/*
 * Finds the subsystems of one host and records how the search went. Both constructors run
 * Discover, which first asks the agent services named by the applet types over TCP, then the
 * discovery libraries, and last sets the state and the entry list from what both gave. Problems
 * gather line by line in one error text, and a later answer replaces the host name, address and
 * server information of an earlier one. With a stop flag the search can be broken off, and its
 * message boxes wait for ShowNotices.
 */
#include "qelm/HostSystem.h"

#include "qelm/NavTree.h"
#include "qelm/Resource.h"
#include "qelm/comm/AgentConnection.h"

#include "platform/net/Winsock.h"
#include "platform/ui/Afx.h"

#include <cstring>
#include <utility>

#include <arpa/inet.h>

namespace qelm {

namespace {

// A library that never runs out of subsystems is asked this often at most.
constexpr std::int32_t kMaxLibrarySubsystems = 4096;

// The string table's text with each "%s" replaced by the next argument (no
// other conversion: the arguments come from the network).
std::string Format(UINT id, const char* fallback, std::initializer_list<std::string> args)
{
    CString pattern;
    if (!pattern.LoadString(id))
        pattern = fallback;
    const std::string& p = pattern.str();
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '%' && i + 1 < p.size() && p[i + 1] == 's') {
            // A "%s" without an argument left is dropped, and surplus arguments are ignored.
            // AddLine counts on this, as it passes two to patterns that may hold one: "<%s> Access
            // Denied" with "ZQ410" and "" gives "<ZQ410> Access Denied".
            if (arg != args.end())
                out += *arg++;
            ++i;
        } else {
            out += p[i];
        }
    }
    return out;
}

// Used when the string table has no text for the id. The first "%s" takes the service or type and
// the second the detail, so a changed text must keep that order.
const char* FallbackOf(UINT id)
{
    switch (id) {
    case IDS_NO_ERRORS_FOUND: return "No Errors Found";
    case IDS_INVALID_HOST: return "<%s> Invalid Host\r\n";
    case IDS_ACCESS_DENIED: return "<%s> Access Denied\r\n";
    case IDS_SERVER_INFO_NOT_AVAILABLE: return "<%s> Server info not avalible : %s\r\n";
    case IDS_AGENT_INFO_NOT_AVAILABLE: return "<%s> Agent Info Not Avalible\r\n";
    case IDS_SUBSYSTEM_INFO_FAILED: return "<%s> Get Subsystem Information Failed : %s\r\n ";
    default: return "";
    }
}

// A beep and the text in a stop box.
void ShowError(const std::string& text)
{
    MessageBeep(MB_ICONHAND);
    MessageBoxA(nullptr, text.c_str(), "An Error Occurred", MB_OK | MB_ICONSTOP);
}

// The name opens the connection, the port tells duplicates apart and the label appears in error
// lines.
struct AgentService {
    std::string name;
    int port;
    std::string label; // the applet type that names it, else the service
};

// An agent's answer to "102||", with the version of that agent.
struct AgentEntry {
    std::string entry;
    std::string version;
};

} // namespace

bool ParseDottedAddress(const std::string& text, std::uint32_t& address)
{
    std::uint32_t result = 0;
    int parts = 0;
    // -1 means that the part has no digit yet, which is how "10..0.5" and a trailing dot are
    // refused.
    int value = -1;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // One step past the end acts as a dot, so the last part is closed by the same code as the
        // others.
        const char c = i < text.size() ? text[i] : '.';
        if (c == '.') {
            if (value < 0 || ++parts > 4)
                return false;
            result = (result << 8) | static_cast<std::uint32_t>(value);
            value = -1;
        } else if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            // Checked after each digit, so a long run of digits is refused before the number can
            // overflow.
            if (value > 255)
                return false;
        } else {
            return false;
        }
    }
    if (parts != 4)
        return false;
    address = result;
    return true;
}

// Joins the words with single blanks and drops those at both ends: " a \t b " gives "a b". Line
// breaks are not blanks here and stay in the word.
std::string NormaliseBlanks(const std::string& text)
{
    std::string out, word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                out += (out.empty() ? "" : " ") + word;
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// Splits at every comma and keeps empty fields: "S1,,x" gives the name S1, the default type, the
// third field x and an empty fourth. Fields after the fourth are ignored.
std::unique_ptr<CSubsystemEntry> ParseSubsystemEntry(const std::string& entry, const std::string& agentVersion)
{
    std::vector<std::string> fields(1);
    for (char c : entry) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    // Short entries are filled up with empty fields so that the four indexes below exist.
    fields.resize(std::max<std::size_t>(fields.size(), 4));
    auto e = std::make_unique<CSubsystemEntry>();
    e->name = fields[0];
    e->type = fields[1].empty() ? kDefaultSubsystemType : fields[1];
    e->thirdField = fields[2];
    e->fourthField = fields[3];
    e->agentVersion = agentVersion;
    return e;
}

CHostSystem::CHostSystem(const std::string& host, const AppletTypeList& types) : m_hostText(host)
{
    Discover(types);
}

// Only the flag's address is kept, so the flag must outlive this object. It is set before Discover
// runs, which reads it.
CHostSystem::CHostSystem(const std::string& host, const AppletTypeList& types, const std::atomic<bool>& stop)
    : m_hostText(host), m_stop(&stop)
{
    Discover(types);
}

CHostSystem::~CHostSystem() = default;

// A search with a stop flag opens no box of its own; the text waits until ShowNotices is called.
void CHostSystem::ReportError(const std::string& text)
{
    if (m_stop)
        m_notices.push_back(text);
    else
        ShowError(text);
}

void CHostSystem::ShowNotices()
{
    // The list is emptied before the first box opens, so a call made while a box is up does not
    // show the same texts again.
    for (const std::string& text : std::exchange(m_notices, {}))
        ShowError(text);
}

void CHostSystem::AddLine(UINT id, const std::string& who, const std::string& detail)
{
    m_errorText += Format(id, FallbackOf(id), {who, detail});
}

// Sets the host's name and dotted address from the text given; answers 1 when that worked, and 0
// with both left as they were.
int CHostSystem::ResolveHost()
{
    WSADATA data{};
    WSAStartup(0x0101, &data);
    std::uint32_t address = 0;
    if (ParseDottedAddress(m_hostText, address)) {
        const std::uint32_t net = htonl(address);
        const hostent* entry = gethostbyaddr(&net, 4, AF_INET);
        // An address without a reverse entry is still that address.
        m_hostName = entry && entry->h_name ? entry->h_name : m_hostText;
        m_dotted = DottedAddress(address);
        return 1;
    }
    const hostent* entry = gethostbyname(m_hostText.c_str());
    // Only a four-byte address fits the copy below, and the first one listed is taken.
    if (!entry || entry->h_length != 4 || !entry->h_addr_list || !entry->h_addr_list[0])
        return 0;
    std::uint32_t net = 0;
    std::memcpy(&net, entry->h_addr_list[0], 4);
    m_hostName = entry->h_name ? entry->h_name : m_hostText;
    m_dotted = DottedAddress(ntohl(net));
    return 1;
}

// A return in the middle skips steps 4 and 5, so entries gathered until then are dropped. A raised
// stop flag leaves the state untouched, while an unknown host sets its own.
void CHostSystem::Discover(const AppletTypeList& types)
{
    m_errorText.clear();
    bool reached = false;
    bool refused = false;

    // 1. The distinct agent services of the types, first seen first.
    std::vector<AgentService> services;
    for (const auto& type : types.Types())
        for (const auto& tool : type->tools) {
            if (!(tool->flags & kToolAgentPort))
                continue;
            const servent* s = getservbyname(tool->portName.c_str(), "tcp");
            // A service name missing from the system's services table has no port to compare and
            // is passed over without a message.
            if (!s)
                continue;
            const int port = ntohs(static_cast<std::uint16_t>(s->s_port));
            bool known = false;
            // Compared by port and not by name, so two names for one port are asked once and their
            // subsystems are not listed twice.
            for (const AgentService& a : services)
                known = known || a.port == port;
            if (known)
                continue;
            const AppletType* named = types.FindTypeByPort(tool->portName);
            services.push_back({tool->portName, port, named ? named->name : tool->portName});
        }

    // 2. Every agent service.
    std::vector<AgentEntry> agentEntries;
    for (const AgentService& service : services) {
        if (m_stop && *m_stop)
            return;
        comm::CAgentConnection connection(comm::AgentTransport::Tcp);
        // The check above works only between services; the connection gets the flag too, for
        // stopping within one.
        connection.SetAbortFlag(m_stop);
        const int rc = connection.OpenAgentConnection(m_hostText, service.name);
        // The host is the same for every service, so an unknown one ends the whole search.
        if (rc == -2) {
            m_state = kDiscoveryInvalidHost;
            AddLine(IDS_INVALID_HOST, service.label);
            return;
        }
        if (rc < 1)
            continue; // nothing listens there
        reached = true;
        std::string peerName, peerAddress;
        connection.GetPeerNames(peerName, peerAddress);
        std::uint32_t address = 0;
        if (ParseDottedAddress(peerAddress, address)) {
            m_hostName = peerName.empty() ? peerAddress : peerName;
            m_dotted = peerAddress;
            m_address = address;
        }
        // A refused login loses only this agent's subsystems. The host still counts as reached,
        // and the next service is asked.
        if (connection.Authenticate(comm::kStatusPassword, 0) != 0) {
            refused = true;
            AddLine(IDS_ACCESS_DENIED, service.label);
            connection.Close();
            continue;
        }
        const std::string info = connection.RequestServerInfo();
        if (info.empty()) {
            m_serverInfo = kNotAvailable;
            std::string error;
            connection.GetLastError(error);
            AddLine(IDS_SERVER_INFO_NOT_AVAILABLE, service.label, error);
        } else {
            m_serverInfo = NormaliseBlanks(info);
        }
        std::string version = connection.RequestAgentInfo();
        if (version.empty()) {
            version = kNotAvailable;
            AddLine(IDS_AGENT_INFO_NOT_AVAILABLE, service.label);
        } else if (version.find("ERROR") != std::string::npos || version.find("WARN") != std::string::npos) {
            version = kOldAgentVersion;
        }
        const auto names = connection.RequestSubsystemNames();
        // No result means that the request failed; an empty list is a valid answer and gives no
        // error.
        if (!names) {
            std::string error;
            connection.GetLastError(error);
            const std::string message = "Subsystem Names Request Error:" +
                                        (error.empty() ? std::string(": Error, no subsystems found.")
                                                       : " [" + error + "]");
            ReportError(message);
            m_errorText += "<" + service.label + "> " + message + "\n";
        } else {
            // Each entry keeps the version of the agent that named it, since another agent on the
            // host may have a different one.
            for (const std::string& entry : *names)
                agentEntries.push_back({entry, version});
        }
        connection.Close();
    }

    // 3. Every discovery library.
    std::vector<std::unique_ptr<CSubsystemEntry>> libraryEntries;
    for (const auto& type : types.Types())
        for (const auto& tool : type->tools) {
            if (!(tool->flags & kToolDiscoveryLibrary))
                continue;
            if (m_stop && *m_stop)
                return;
            const auto info = tool->CallGetServerInfo(m_hostText);
            if (!info || info->empty()) {
                m_serverInfo = kNotAvailable;
                std::string error;
                const DWORD code = tool->GetLastErrorText(error);
                // Unlike the agents' -2, an unknown host here ends only this tool's turn. Code 0
                // means that there is no error to tell, and no line is added.
                if (code == 404)
                    AddLine(IDS_INVALID_HOST, type->name);
                else if (code != 0)
                    AddLine(IDS_SERVER_INFO_NOT_AVAILABLE, type->name, error);
                continue;
            }
            reached = true;
            // A library gives no peer address as a connection does, so the host is looked up here.
            // If that fails, the address found before stays.
            if (ResolveHost()) {
                std::uint32_t address = 0;
                if (ParseDottedAddress(m_dotted, address))
                    m_address = address;
            }
            m_serverInfo = NormaliseBlanks(*info);
            auto version = tool->CallGetAgentVersion(m_hostText);
            if (!version || version->empty()) {
                version = kNotAvailable;
                AddLine(IDS_AGENT_INFO_NOT_AVAILABLE, type->name);
            }
            for (std::int32_t index = 0; index < kMaxLibrarySubsystems;) {
                std::string productId, field, subsystemType;
                const auto name = tool->CallGetSubsystems(&index, m_hostText, productId, field, subsystemType);
                if (!name) {
                    // The library ends the list by an index of -1; any other
                    // failure is told, and ends it too.
                    if (index != -1) {
                        std::string error;
                        tool->GetLastErrorText(error);
                        AddLine(IDS_SUBSYSTEM_INFO_FAILED, type->name, error);
                    }
                    break;
                }
                // A library may also name subsystems of other types. Taking only this type's keeps
                // a library shared by two types from listing each subsystem under both.
                if (subsystemType == type->name) {
                    auto entry = std::make_unique<CSubsystemEntry>();
                    entry->name = *name;
                    entry->type = type->name;
                    // The same two places that the third and fourth comma fields fill in an
                    // agent's entry.
                    entry->thirdField = productId;
                    entry->fourthField = field;
                    entry->agentVersion = *version;
                    libraryEntries.push_back(std::move(entry));
                }
                // Matched or not, the next call asks for the next one.
                ++index;
            }
        }

    // 4. The state.
    m_count = static_cast<int>(agentEntries.size() + libraryEntries.size());
    // With no entries, `reached` tells an empty host from a silent one. With entries, one refusal
    // is enough to mark the list as incomplete: two names from one agent and a refusal by another
    // give a count of 2 and kDiscoveryFoundLoginRefused.
    if (m_count == 0)
        m_state = reached ? kDiscoveryNothingFound : kDiscoveryNoAnswer;
    else
        m_state = refused ? kDiscoveryFoundLoginRefused : kDiscoveryFound;

    // 5. The entries.
    if (m_state == kDiscoveryFound || m_state == kDiscoveryFoundLoginRefused) {
        // Library entries come first, then the agents' in the order in which they were asked.
        m_entries = std::move(libraryEntries);
        for (const AgentEntry& e : agentEntries)
            m_entries.push_back(ParseSubsystemEntry(e.entry, e.version));
    }
    // Lines can be present even when subsystems were found, so this text appears only if no step
    // added one.
    if (m_errorText.empty())
        m_errorText = Format(IDS_NO_ERRORS_FOUND, FallbackOf(IDS_NO_ERRORS_FOUND), {});
}

// Joins what holds for the whole host with what belongs to one entry. The agent version comes from
// the entry because the agents of a host may differ.
CSubsystemInfo::CSubsystemInfo(const CHostSystem& host, const CSubsystemEntry& entry)
    : thirdField(entry.thirdField),
      hostAddress(host.m_address),
      agentVersion(entry.agentVersion),
      hostName(host.m_hostName),
      hostText(host.m_hostText),
      serverInfo(host.m_serverInfo),
      subsystemName(entry.name),
      type(entry.type),
      fourthField(entry.fourthField)
{
}

} // namespace qelm

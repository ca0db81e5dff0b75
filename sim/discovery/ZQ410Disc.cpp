// The discovery and status library of ZQ410 subsystems: asks a host's agent
// over the agent text protocol ("spagent"), logged in as the status user at
// level 0, for its server information, its version, its subsystems and their
// statuses.
//
// Failures, as GetLstError tells them:
//   404           a host that cannot be looked up: "Host <h> not found"
//   the WSA code  no agent answers: "No agent answers on <h>" (a status asked
//                 of a host without agent is "10000002000", with success)
//   5             the agent refuses the login: "Access denied on <h>"
//   18            past the last subsystem (the index becomes -1)
//   else          the connection's own code and text
#include "qelm/DiscoveryLibrary.h"

#include "qelm/comm/AgentConnection.h"

#include "platform/net/Winsock.h"

#include <map>
#include <string>
#include <vector>

using qelm::comm::AgentTransport;
using qelm::comm::CAgentConnection;

namespace {

constexpr std::uint32_t kHostNotFound = 404;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kNoMoreSubsystems = 18;
constexpr const char* kNoAgentStatus = "10000002000";

thread_local std::uint32_t t_code = 0;
thread_local std::string t_text;
// The subsystems of "102||" as last fetched by this thread, per host.
thread_local std::map<std::string, std::vector<std::string>> t_subsystems;

std::uint32_t Fail(std::uint32_t code, const std::string& text)
{
    t_code = code ? code : 1;
    t_text = text;
    return t_code;
}

std::uint32_t Succeed()
{
    t_code = 0;
    t_text.clear();
    return 0;
}

BSTR Out(const std::string& text)
{
    return hd::com::BstrFromUtf8(text);
}

// Four parts of 0-255, or a name the resolver knows.
bool KnownHost(const std::string& host)
{
    if (host.empty())
        return false;
    int parts = 0, value = -1;
    bool dotted = true;
    for (char c : host + ".") {
        if (c == '.') {
            dotted = dotted && value >= 0 && value <= 255;
            ++parts;
            value = -1;
        } else if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 255)
                value = 256;
        } else {
            dotted = false;
        }
    }
    if (dotted && parts == 4)
        return true;
    return gethostbyname(host.c_str()) != nullptr;
}

// A logged-in connection to the host's agent, or false with the error set.
bool Connect(CAgentConnection& connection, const std::string& host)
{
    const int rc = host.empty() ? -2 : connection.OpenAgentConnection(host, "client");
    if (rc == -2) {
        Fail(kHostNotFound, "Host " + host + " not found");
        return false;
    }
    if (rc < 1) {
        std::string text;
        Fail(static_cast<std::uint32_t>(connection.GetLastError(text)), "No agent answers on " + host);
        return false;
    }
    if (connection.Authenticate(qelm::comm::kStatusPassword, 0) != 0) {
        connection.Close();
        Fail(kAccessDenied, "Access denied on " + host);
        return false;
    }
    return true;
}

// The connection's last failure as this library's.
std::uint32_t FailWith(CAgentConnection& connection, const std::string& what)
{
    std::string text;
    const int code = connection.GetLastError(text);
    connection.Close();
    return Fail(static_cast<std::uint32_t>(code), what + (text.empty() ? std::string() : ": " + text));
}

std::uint32_t AskText(BSTR host, BSTR* out, bool version)
{
    if (!out)
        return Fail(87, "No place for the answer");
    *out = nullptr;
    const std::string name = hd::com::Utf8FromBstr(host);
    CAgentConnection connection(AgentTransport::Tcp);
    if (!Connect(connection, name))
        return t_code;
    const std::string reply = version ? connection.RequestAgentInfo() : connection.RequestServerInfo();
    if (reply.empty())
        return FailWith(connection, version ? "No agent version" : "No server information");
    connection.Close();
    *out = Out(reply);
    return Succeed();
}

// The fields of an entry "name,type,product,further,...".
std::vector<std::string> Fields(const std::string& entry)
{
    std::vector<std::string> fields(1);
    for (char c : entry) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    fields.resize(std::max<std::size_t>(fields.size(), 4));
    return fields;
}

} // namespace

extern "C" {

std::uint32_t GetSubsystemStatus(BSTR host, BSTR subsystem, BSTR* status)
{
    if (!status)
        return Fail(87, "No place for the answer");
    *status = nullptr;
    const std::string name = hd::com::Utf8FromBstr(host);
    if (!KnownHost(name))
        return Fail(kHostNotFound, "Host " + name + " not found");
    CAgentConnection connection(AgentTransport::Tcp);
    std::string reply = connection.RequestSubsystemStatus(name, hd::com::Utf8FromBstr(subsystem), "");
    if (reply.empty())
        reply = kNoAgentStatus; // no agent: the host itself is the problem
    *status = Out(reply);
    return Succeed();
}

std::uint32_t GetAgentVersion(BSTR host, BSTR* text)
{
    return AskText(host, text, true);
}

std::uint32_t GetServerInfo(BSTR host, BSTR* text)
{
    return AskText(host, text, false);
}

std::uint32_t GetSubsystems(std::int32_t* index, BSTR host, BSTR* productId, BSTR* field, BSTR* type, BSTR* name)
{
    if (!index || !productId || !field || !type || !name)
        return Fail(87, "No place for the answer");
    *productId = *field = *type = *name = nullptr;
    const std::string hostName = hd::com::Utf8FromBstr(host);
    if (*index < 0)
        return Fail(87, "Bad subsystem index");
    auto kept = t_subsystems.find(hostName);
    if (*index == 0 || kept == t_subsystems.end()) {
        t_subsystems.erase(hostName);
        CAgentConnection connection(AgentTransport::Tcp);
        if (!Connect(connection, hostName))
            return t_code;
        const auto names = connection.RequestSubsystemNames();
        if (!names)
            return FailWith(connection, "No subsystem names");
        connection.Close();
        kept = t_subsystems.emplace(hostName, *names).first;
    }
    const auto i = static_cast<std::size_t>(*index);
    if (i >= kept->second.size()) {
        *index = -1;
        return Fail(kNoMoreSubsystems, "No more subsystems on " + hostName);
    }
    const std::vector<std::string> f = Fields(kept->second[i]);
    *productId = Out(f[2]);
    *field = Out(f[3]);
    *type = Out(f[1]);
    *name = Out(f[0]);
    return Succeed();
}

std::uint32_t GetLstError(BSTR* text)
{
    if (text)
        *text = Out(t_text);
    return t_code;
}

void FreeBSTR(BSTR text)
{
    SysFreeString(text);
}
}

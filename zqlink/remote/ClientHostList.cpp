/*
 * Keeps a process-wide client list and agent password, filled from two text files or by calls at
 * run time. The two file readers parse into local variables with no lock held and store the result
 * under the one mutex at the end, so other threads see either the old contents or the new. Lookups
 * walk the list in its order under the same mutex and hand out freshly built strings. File names
 * are worked out anew for each read, so a base directory set later counts from the next read on.
 */
#include "zqlink/remote/ClientHostList.h"

#include "platform/dataroot/DataRoot.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace {

// Lines are read in pieces of at most 254 characters, as the files have
// always been read.
constexpr int kLineBuffer = 255;

// Kept in standard strings: the library's strings share their text without
// atomic counts, so every reader gets a string made for it.
struct HostRecord {
    std::string name;
    std::int32_t number = 0;
    std::uint8_t flag = 0;
};

ClientHostEntry ToEntry(const HostRecord& record)
{
    ClientHostEntry entry;
    entry.name = FNCString(record.name.data(), record.name.size());
    entry.number = record.number;
    entry.flag = record.flag;
    return entry;
}

struct AgentAccessState {
    std::mutex mutex;
    std::vector<HostRecord> hosts;
    std::optional<std::string> password;
    std::string note;
    std::filesystem::path baseDirectory;
    std::filesystem::path source;
};

AgentAccessState& State()
{
    static AgentAccessState state;
    return state;
}

// A variable that is set but empty counts as unset. One with a value is used as it stands, without
// the base directory in front of it.
std::filesystem::path FileFromEnvironment(const char* variable, const char* fileName)
{
    if (const char* named = std::getenv(variable); named && *named)
        return named;
    std::filesystem::path base;
    {
        // The directory is copied out so that the mutex is free again before HelmdeckHome is
        // called.
        std::lock_guard<std::mutex> lock(State().mutex);
        base = State().baseDirectory;
    }
    if (base.empty())
        base = hd::HelmdeckHome();
    return base / fileName;
}

long ParseNumber(const char* text)
{
    // errno is cleared first because strtol sets it on overflow but never resets it. Text without
    // digits gives 0, and whatever follows the digits is ignored: "12x" gives 12.
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE)
        v = v < 0 ? LONG_MIN : LONG_MAX;
    return v;
}

// One client-list line, comments cut and white space removed: name|number|flag.
bool ParseClientLine(char* line, HostRecord& entry)
{
    // strcspn returns the full length when neither mark is present, so the write then only
    // replaces the terminator. "ho st | 2 | 1 # x" ends up as "host|2|1".
    line[std::strcspn(line, "#!")] = '\0';
    StripWhiteSpace(line);
    if (*line == '\0')
        return false;
    // Two bars are required, a third one and all behind it are cut off. The name may be empty:
    // "|2|1" still makes a record, which FindClientHost passes over.
    char* bar1 = std::strchr(line, '|');
    if (!bar1)
        return false;
    char* bar2 = std::strchr(bar1 + 1, '|');
    if (!bar2)
        return false;
    *bar1 = '\0';
    *bar2 = '\0';
    if (char* bar3 = std::strchr(bar2 + 1, '|'))
        *bar3 = '\0';
    // Where long has 64 bits the value must be clamped before it is narrowed: 3000000000 becomes
    // 2147483647 instead of wrapping to a negative number.
    long number = ParseNumber(bar1 + 1);
    if (number > INT32_MAX)
        number = INT32_MAX;
    if (number < INT32_MIN)
        number = INT32_MIN;
    // Clamped for the same reason: 300 becomes 255 and -1 becomes 0, where a plain cast would give
    // 44 and 255.
    long flag = ParseNumber(bar2 + 1);
    if (flag < 0)
        flag = 0;
    if (flag > 255)
        flag = 255;
    entry.name = line;
    entry.number = static_cast<std::int32_t>(number);
    entry.flag = static_cast<std::uint8_t>(flag);
    return true;
}

} // namespace

void StripWhiteSpace(char* text)
{
    if (!text)
        return;
    char* out = text;
    for (const char* in = text; *in; ++in) {
        // The cast is needed because isspace is undefined for negative char values. `out` never
        // runs ahead of `in`, so the text can be packed in its own buffer.
        if (!std::isspace(static_cast<unsigned char>(*in)))
            *out++ = *in;
    }
    *out = '\0';
}

void SetAgentBaseDirectory(const std::filesystem::path& directory)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().baseDirectory = directory;
}

std::filesystem::path ClientListPath()
{
    return FileFromEnvironment("ZQ410CLNT", "zqclient.ini");
}

std::filesystem::path AgentConfigPath()
{
    return FileFromEnvironment("ZQ410CFG", "zq410.cfg");
}

std::filesystem::path ClientListSource()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().source;
}

int ReadClientHostList()
{
    std::vector<HostRecord> hosts;
    const std::filesystem::path path = ClientListPath();
    {
        // Recorded before the open, so the source names the file even when it cannot be opened.
        // The lock ends here because ClearClientHostList takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> lock(State().mutex);
        State().source = path;
    }
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        ClearClientHostList();
        return 0;
    }
    int result = 1;
    char line[kLineBuffer];
    // Catching the failure inside the function lets the file be closed and the records read so far
    // be stored.
    try {
        while (std::fgets(line, kLineBuffer, file)) {
            HostRecord entry;
            if (ParseClientLine(line, entry))
                hosts.push_back(entry);
        }
    } catch (const std::bad_alloc&) {
        result = 0; // keeps what was read so far
    }
    std::fclose(file);
    std::lock_guard<std::mutex> lock(State().mutex);
    State().hosts = std::move(hosts);
    return result;
}

int ReadAgentConfig()
{
    const std::filesystem::path path = AgentConfigPath();
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return 0;
    char line[kLineBuffer];
    std::string note;
    std::optional<std::string> password;
    int lineNumber = 0;
    while (lineNumber < 3 && std::fgets(line, kLineBuffer, file)) {
        ++lineNumber;
        // The first line is read only to be counted.
        if (lineNumber == 2) {
            std::size_t n = std::strlen(line);
            if (n > 0 && line[n - 1] == '\n')
                line[--n] = '\0';
            note = line;
        } else if (lineNumber == 3) {
            // Takes the first word after leading spaces: "  abc def" gives "abc". An empty word
            // leaves the password unset, and the function returns 0.
            std::size_t start = std::strspn(line, " ");
            std::size_t length = std::strcspn(line + start, " \t\r\n");
            if (length > 0)
                password = std::string(line + start, length);
        }
    }
    std::fclose(file);
    std::lock_guard<std::mutex> lock(State().mutex);
    // Both are overwritten even when the file has fewer than three lines, so an earlier password
    // does not outlive a read that found none.
    State().note = note;
    State().password = password;
    return password ? 1 : 0;
}

// Duplicates are not looked for, and a null name is stored as an empty one. Running out of memory
// returns 0 with the list unchanged.
int AddClientHost(const char* name)
{
    HostRecord entry;
    try {
        entry.name = name ? name : "";
        entry.number = 0;
        entry.flag = 4;
        std::lock_guard<std::mutex> lock(State().mutex);
        State().hosts.push_back(entry);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int RemoveClientHost(const char* name)
{
    if (!name)
        return 0;
    std::lock_guard<std::mutex> lock(State().mutex);
    auto& hosts = State().hosts;
    // Compares with regard to case, unlike FindClientHost. The return right after the erase
    // matters, since erasing invalidates the iterator; later duplicates stay.
    for (auto it = hosts.begin(); it != hosts.end(); ++it) {
        if (it->name == name) {
            hosts.erase(it);
            return 1;
        }
    }
    return 0;
}

void ClearClientHostList()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().hosts.clear();
}

std::vector<ClientHostEntry> GetClientHostList()
{
    std::vector<ClientHostEntry> copy;
    std::lock_guard<std::mutex> lock(State().mutex);
    for (const HostRecord& record : State().hosts)
        copy.push_back(ToEntry(record));
    return copy;
}

namespace {

// inet_pton accepts only the full four-part decimal form, so "10.1" counts as a name and not as an
// address.
bool IsDottedAddress(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

} // namespace

bool FindClientAddress(const char* dotted, ClientHostEntry& entry)
{
    if (!dotted || !IsDottedAddress(dotted))
        return false;
    std::lock_guard<std::mutex> lock(State().mutex);
    for (const HostRecord& candidate : State().hosts) {
        if (candidate.name == dotted) {
            entry = ToEntry(candidate);
            return true;
        }
    }
    return false;
}

bool FindClientHost(const char* hostName, ClientHostEntry& entry)
{
    if (!hostName)
        return false;
    // The first match in list order wins, so an entry "web" placed before "web01" hides it for the
    // host "WEB01". An entry longer than the host name cannot match.
    const std::size_t hostLength = std::strlen(hostName);
    std::lock_guard<std::mutex> lock(State().mutex);
    for (const HostRecord& candidate : State().hosts) {
        // An address is no leading part of a name: "10.1.1.1" would admit
        // whoever names himself "10.1.1.1.example".
        if (IsDottedAddress(candidate.name))
            continue;
        // An entry without a name would be a prefix of every host name: it
        // admits nobody.
        const std::size_t n = candidate.name.size();
        if (n > 0 && n <= hostLength && strncasecmp(candidate.name.c_str(), hostName, n) == 0) {
            entry = ToEntry(candidate);
            return true;
        }
    }
    return false;
}

// `password` is left untouched when the result is false.
bool GetAgentPassword(FNCString& password)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    if (!State().password)
        return false;
    password = FNCString(State().password->data(), State().password->size());
    return true;
}

FNCString GetAgentConfigNote()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return FNCString(State().note.data(), State().note.size());
}

void SetAgentPassword(const char* password)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    if (password)
        State().password = std::string(password);
    else
        State().password.reset();
}

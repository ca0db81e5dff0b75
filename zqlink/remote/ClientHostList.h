#pragma once
// The client list and the agent password of an object server.
//
// The client list names the hosts that may talk to this process's object
// server: a host is admitted when an entry's name is a leading part of its
// host name (compared without regard to case). The entry's flag is its access
// level (0 refused, 1 requests without login, 2 and above logins too); its
// number is read by the trap sender (2 or 3: a trap destination) and the event
// forwarder (bit 0).
//
// On an agent host the list comes from "zqclient.ini" and the password from
// "zq410.cfg" (environment variables ZQ410CLNT and ZQ410CFG name other files;
// without them both live in the agent's base directory, by default the data
// root). In the applet the list is filled at run time by the updater servers.
//
// List and password are process-wide and guarded by one lock: readers get
// copies, never pointers into the list.
#include "foundation/FNCString.h"

#include <cstdint>
#include <filesystem>
#include <vector>

struct ClientHostEntry {
    FNCString name;
    std::int32_t number = 0;
    std::uint8_t flag = 0;
};

// Forgets the list and reads the client list file. 1 when the file was read,
// 0 when it cannot be opened (the list is then empty).
int ReadClientHostList();
// Reads the password file: line 2 kept, line 3's first word is the agent
// password (in the scrambled form). 1 when read, 0 when the file cannot be
// opened or has no password line (the password is then unset).
int ReadAgentConfig();

// Appends an entry with number 0 and flag 4. Returns 1.
int AddClientHost(const char* name);
// Removes the first entry whose name equals `name` exactly. 1 when removed.
int RemoveClientHost(const char* name);
// Empties the list (and forgets nothing else).
void ClearClientHostList();

// A copy of the list in its order.
std::vector<ClientHostEntry> GetClientHostList();
// The first entry whose name is a leading part of `hostName` (case ignored).
// An entry that is a dotted address names no host: it never matches here.
bool FindClientHost(const char* hostName, ClientHostEntry& entry);
// The first entry that is exactly the dotted address `dotted`.
bool FindClientAddress(const char* dotted, ClientHostEntry& entry);

// The agent password as read from the password file; false when none was read.
bool GetAgentPassword(FNCString& password);
// The text of the password file's second line.
FNCString GetAgentConfigNote();
// Sets or forgets the agent password (agent programs and tests).
void SetAgentPassword(const char* password);

// Removes every white-space character from `text` in place.
void StripWhiteSpace(char* text);

// The directory in front of the default file names; the data root until set.
void SetAgentBaseDirectory(const std::filesystem::path& directory);
std::filesystem::path ClientListPath();
// The file the list was last read from; empty while it is filled at run time.
std::filesystem::path ClientListSource();
std::filesystem::path AgentConfigPath();

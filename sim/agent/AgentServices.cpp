/*
 * Answers the version query, finds and moves service ports, ends the process and writes the
 * password file. The functions share no state and can be called in any order. Outcomes go back to
 * the caller as text or a number, and nothing here logs. The password file is built beside the old
 * one and renamed over it as the last step.
 */
#include "sim/agent/AgentServices.h"

#include "keylib/KeyLib.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/net/Winsock.h"
#include "zqlink/remote/PeerNames.h"
#include "zqlink/remote/SocketErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hd::agent {

std::string VersionService::HandleRequest(int code, const std::string&, const TextSession&)
{
    if (code == 100)
        return kAgentVersionText;
    return "Request not supported";
}

std::uint32_t ServicePort(const char* service, std::uint32_t fallback)
{
    servent* entry = getservbyname(service, "tcp");
    if (!entry)
        return fallback;
    // s_port is an int holding 16 bits in network order, so it is narrowed before the swap: port
    // 4997 (0x1385) reads as 0x8513 on a little-endian host.
    return ntohs(static_cast<std::uint16_t>(entry->s_port));
}

std::string MoveServicePort(const char* program, const char* service, const std::string& address,
                            std::uint32_t bound, std::uint32_t now,
                            const std::function<int(std::uint32_t)>& rebind)
{
    // An unchanged port never reaches rebind, so its listener is left alone.
    if (now == bound)
        return {};
    const std::string where = address + ":" + std::to_string(now) + "/tcp (" + service + ")";
    // With bound 4997 and now 5000, a 0 from rebind(5000) reports 5000 open and 4997 closed; any
    // other value reports that 4997 stays in use.
    if (const int error = rebind(now); error != 0) {
        const FNCString why = WinsockErrorMessage(error);
        return std::string(program) + ": SIGHUP: cannot listen on " + where + ": " +
               std::string(why.Data(), why.Length()) + "; it goes on listening on port " + std::to_string(bound);
    }
    return std::string(program) + ": SIGHUP: listening on " + where + " now; port " + std::to_string(bound) +
           " is closed";
}

int EndAfterLookups(int status)
{
    if (MOPeerNames::AwaitLookups(kLookupEndWait))
        return status;
    // _Exit need not flush stdio buffers, so this comes first or buffered output could be lost.
    std::fflush(nullptr);
    std::_Exit(status);
}

std::string WriteAgentPasswordFile(const std::filesystem::path& path, const std::string& password)
{
    if (password.empty())
        return "no password given";
    if (password.size() > 16)
        return "a password has at most 16 characters";
    for (char c : password)
        if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20)
            return "a password may not hold blanks or control characters";
    // Sixteen characters plus a terminator: the zero fill ends even a password of full length.
    char clear[17] = {};
    std::memcpy(clear, password.data(), password.size());
    char scrambled[17] = {};
    sp_passwd(clear, scrambled);
    const std::string text = std::string("# ZQ410 agent password file (written by zqagent password)\n") +
                             "Helmdeck ZQ410 agent\n" + scrambled + "\n";

    std::error_code error;
    if (path.has_parent_path())
        hd::MakePrivateFolders(path.parent_path());
    const std::filesystem::path temporary = path.string() + ".new";
    // A leftover from an interrupted run would make the O_EXCL open below fail.
    std::filesystem::remove(temporary, error);
    const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::string("cannot write ") + temporary.string() + ": " + std::strerror(errno);
    ::fchmod(fd, 0600);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // The reason is taken before the clean-up, which may change errno.
        const std::string why = std::strerror(errno);
        std::filesystem::remove(temporary, error);
        return "cannot write " + path.string() + ": " + why;
    }
    return std::string();
}

} // namespace hd::agent

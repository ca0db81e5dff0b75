#pragma once
// Host names and services for the Windows Sockets layer.
//
// gethostbyname, gethostbyaddr and gethostname ask the process's resolver. The
// system resolver reads the data root's etc/hosts (hosts(5) format) first and
// then asks the system (IPv4 only); the host's own name and "localhost" always
// resolve, to 127.0.0.1 when nothing else knows them. Tests put a table resolver
// in its place so that no test depends on DNS.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hd::net {

struct HostEntry {
    std::string name;                    // official name
    std::vector<std::string> aliases;
    std::vector<std::uint32_t> addresses; // IPv4, network byte order
};

class Resolver {
public:
    virtual ~Resolver() = default;
    // Each answers 0 or a Windows Sockets code: WSAHOST_NOT_FOUND, WSATRY_AGAIN,
    // WSANO_RECOVERY or WSANO_DATA.
    virtual int HostName(std::string& name) = 0;
    virtual int ByName(const std::string& name, HostEntry& out) = 0;
    virtual int ByAddress(std::uint32_t address, HostEntry& out) = 0;
    // The same from what this machine knows without asking a name service
    // (hosts files, this host, "localhost"): 0 with the answer, else
    // kAskNameService, when only the name service could tell. A caller that
    // must not wait on the network asks these first.
    static constexpr int kAskNameService = 11002; // WSATRY_AGAIN
    virtual int ByNameAtOnce(const std::string&, HostEntry&) { return kAskNameService; }
    virtual int ByAddressAtOnce(std::uint32_t, HostEntry&) { return kAskNameService; }
};

// The system resolver described above.
std::shared_ptr<Resolver> SystemResolver();
// Replaces the process's resolver; null puts the system resolver back.
void SetResolver(std::shared_ptr<Resolver> resolver);
std::shared_ptr<Resolver> CurrentResolver();

// A resolver that knows only what it is told. Names compare without regard to case.
class TableResolver : public Resolver {
public:
    explicit TableResolver(std::string hostName = "testhost");
    // Adds a host ("a.b.c.d"); a second address of the same name adds to it.
    void AddHost(const std::string& name, const std::string& dotted, std::vector<std::string> aliases = {});
    // Makes a name answer the given code instead (WSATRY_AGAIN, WSANO_RECOVERY, ...).
    void FailName(const std::string& name, int wsaError);
    void SetHostName(std::string name);

    int HostName(std::string& name) override;
    int ByName(const std::string& name, HostEntry& out) override;
    int ByAddress(std::uint32_t address, HostEntry& out) override;
    // It knows everything at once.
    int ByNameAtOnce(const std::string& name, HostEntry& out) override { return ByName(name, out); }
    int ByAddressAtOnce(std::uint32_t address, HostEntry& out) override { return ByAddress(address, out); }

private:
    std::mutex mutex_;
    std::string hostName_;
    std::vector<HostEntry> hosts_;
    std::map<std::string, int> failures_;
};

// A thread that must be able to leave a look-up in progress (a worker that a
// closing window stops) sets its flag here (null for none): gethostbyname and
// gethostbyaddr then ask the resolver on a look-up thread of the process and
// fail with WSAEINTR as soon as the flag is set, while the look-up left behind
// ends on its own (the look-up threads are joined when the process ends).
void SetLookupAbortFlag(const std::atomic<bool>* flag);

// Whether the system resolver asks the system's name service (its hosts file,
// then DNS) for what the data root's hosts file does not know. On by default;
// off, the resolver answers from the data root's file and its own knowledge
// of this host and "localhost" alone, so nothing is asked beyond the machine.
void SetSystemNameService(bool enabled);

// The system's services file that getservbyname reads before ours; tests may
// point it elsewhere. Default /etc/services.
void SetSystemServicesFile(std::filesystem::path path);
std::filesystem::path SystemServicesFile();

// The Windows Sockets code for an errno value, and for a getaddrinfo result.
int WsaErrorFromErrno(int err);
int WsaErrorFromAddrInfo(int gaiError, int err);

} // namespace hd::net

/*
 * Implements the Windows Sockets calls over the system's own sockets, with failures reported
 * through errno. A host look-up goes from winsock_gethostbyname or winsock_gethostbyaddr to the
 * current resolver by way of AskResolver, which runs it on the calling thread or, when that thread
 * has an abort flag, on a look-up thread. Publish then lays the answer out in storage of the
 * calling thread. Service look-ups bypass the resolver and read the services files directly. The
 * resolver in force and the path of the system's services file share one mutex-guarded slot, while
 * the abort flag is set per thread.
 */
#include "platform/net/Winsock.h"
#include "platform/net/Resolver.h"

#include "platform/dataroot/DataRoot.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>

// This file implements the calls that the header renames.
#undef send
#undef sendto
#undef gethostbyname
#undef gethostbyaddr
#undef gethostname
#undef getservbyname
#undef getservbyport

namespace hd::net {

namespace {

// A code set by this layer travels in errno above every errno value, so that
// WSAGetLastError always answers the most recent failure, whichever kind it was.
constexpr int kWsaInErrno = 0x40000000;

// The sizes are compared first because strncasecmp looks only at the length of a; without that,
// "host" would match "host1".
bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Accepts only the full form of four decimal numbers, so a short form such as "127.1" is treated
// as a name. The result is in network byte order and is left untouched on failure.
bool ParseDotted(const std::string& text, std::uint32_t& out)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    out = a.s_addr;
    return true;
}

std::vector<std::string> Words(const std::string& line)
{
    // Without a '#', find gives npos and substr keeps the whole line. A line that is only a
    // comment yields no words.
    std::string l = line.substr(0, line.find('#'));
    std::istringstream in(l);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// The entries of a hosts file (hosts(5) format).
std::vector<HostEntry> HostsFile(const std::filesystem::path& path)
{
    std::vector<HostEntry> hosts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto words = Words(line);
        std::uint32_t address = 0;
        // Skips blank lines, addresses without a name and IPv6 lines such as "::1 localhost". A
        // file that cannot be opened simply yields no entries.
        if (words.size() < 2 || !ParseDotted(words[0], address))
            continue;
        HostEntry e;
        e.name = words[1];
        e.aliases.assign(words.begin() + 2, words.end());
        // Each entry gets exactly one address, which the callers that use addresses.front() rely
        // on. A name on several lines makes several entries, and FromHosts joins them.
        e.addresses.push_back(address);
        hosts.push_back(std::move(e));
    }
    return hosts;
}

// The data root's hosts file, when there is one.
std::vector<HostEntry> DataRootHosts()
{
    // An exception, for instance from DataPath, counts as having no hosts file, so that the
    // look-up can go on to the other sources.
    try {
        return HostsFile(hd::DataPath("etc/hosts"));
    } catch (...) {
        return {};
    }
}

bool NameMatches(const HostEntry& e, const std::string& name)
{
    if (EqualNoCase(e.name, name))
        return true;
    for (const auto& a : e.aliases)
        if (EqualNoCase(a, name))
            return true;
    return false;
}

// Whether the system resolver asks the system's name service; see SetSystemNameService.
std::atomic<bool> g_systemNameService{true};

std::string OwnHostName()
{
    // The zeroed buffer is one byte longer than the size passed on, so the name is terminated even
    // if it had to be cut.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return std::string();
    return buf;
}

// Keeps no state of its own and reads the hosts file anew for each look-up, so an edit to the file
// takes effect at the next call and several look-up threads can use one object at a time.
class SystemResolverImpl : public Resolver {
public:
    int HostName(std::string& name) override
    {
        char buf[256] = {};
        if (::gethostname(buf, sizeof buf - 1) != 0)
            return WsaErrorFromErrno(errno);
        name = buf;
        return 0;
    }

    // The addresses a hosts file gives the name; false when it gives none.
    static bool FromHosts(const std::vector<HostEntry>& hosts, const std::string& name, HostEntry& out)
    {
        // Cleared even when nothing matches; ByName counts on that when it goes on to collect
        // addresses from getaddrinfo.
        out = HostEntry{};
        for (const HostEntry& e : hosts) {
            if (!NameMatches(e, name))
                continue;
            if (out.addresses.empty()) {
                out.name = e.name;
                out.aliases = e.aliases;
            }
            out.addresses.push_back(e.addresses.front());
        }
        return !out.addresses.empty();
    }

    int ByName(const std::string& name, HostEntry& out) override
    {
        if (FromHosts(DataRootHosts(), name, out))
            return 0;

        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type keeps getaddrinfo from listing the same address once for each
        // type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* res = nullptr;
        // With the name service off, the name counts as unknown. The code still reaches the check
        // for this host and "localhost" below and otherwise ends in WSAHOST_NOT_FOUND.
        const int rc = g_systemNameService ? getaddrinfo(name.c_str(), nullptr, &hints, &res) : EAI_NONAME;
        if (rc == 0) {
            out.name = res->ai_canonname ? res->ai_canonname : name;
            for (addrinfo* p = res; p; p = p->ai_next) {
                if (p->ai_family != AF_INET || p->ai_addrlen < sizeof(sockaddr_in))
                    continue;
                const std::uint32_t a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
                if (std::find(out.addresses.begin(), out.addresses.end(), a) == out.addresses.end())
                    out.addresses.push_back(a);
            }
            freeaddrinfo(res);
            if (!out.addresses.empty())
                return 0;
        }
        // A host always reaches itself.
        if (EqualNoCase(name, "localhost") || EqualNoCase(name, OwnHostName())) {
            out.name = name;
            out.addresses = {htonl(INADDR_LOOPBACK)};
            return 0;
        }
        // A zero rc here means that the name exists but brought no IPv4 address.
        return rc == 0 ? WSANO_DATA : WsaErrorFromAddrInfo(rc, errno);
    }

    int ByAddress(std::uint32_t address, HostEntry& out) override
    {
        out = HostEntry{};
        for (const HostEntry& e : DataRootHosts()) {
            if (e.addresses.front() == address) {
                out = e;
                return 0;
            }
        }
        if (!g_systemNameService)
            return WsaErrorFromAddrInfo(EAI_NONAME, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address;
        char host[NI_MAXHOST] = {};
        // NI_NAMEREQD turns an address without a name into an error; otherwise the dotted address
        // itself would come back as the name.
        const int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                                   NI_NAMEREQD);
        if (rc != 0)
            return WsaErrorFromAddrInfo(rc, errno);
        out.name = host;
        out.addresses = {address};
        return 0;
    }

    // The hosts files alone: the data root's, then the system's, which the
    // system's name service reads before it asks the network.
    int ByNameAtOnce(const std::string& name, HostEntry& out) override
    {
        // With the name service off ByName does not ask the network, so its answer is final, and
        // an unknown name gives a real error instead of kAskNameService.
        if (!g_systemNameService)
            return ByName(name, out);
        if (FromHosts(DataRootHosts(), name, out) || FromHosts(HostsFile("/etc/hosts"), name, out))
            return 0;
        if (EqualNoCase(name, "localhost") || EqualNoCase(name, OwnHostName())) {
            out.name = name;
            out.addresses = {htonl(INADDR_LOOPBACK)};
            return 0;
        }
        return kAskNameService;
    }
    int ByAddressAtOnce(std::uint32_t address, HostEntry& out) override
    {
        if (!g_systemNameService)
            return ByAddress(address, out);
        // The empty path stands for the data root's file, which must go through DataRootHosts so
        // that a failure to find its path is absorbed there.
        for (const std::filesystem::path& file : {std::filesystem::path(), std::filesystem::path("/etc/hosts")}) {
            for (const HostEntry& e : file.empty() ? DataRootHosts() : HostsFile(file)) {
                if (e.addresses.front() == address) {
                    out = e;
                    return 0;
                }
            }
        }
        return kAskNameService;
    }
};
// The header spells the number out; the build stops here if it ever differs from the constant.
static_assert(Resolver::kAskNameService == WSATRY_AGAIN);

struct ResolverSlot {
    std::mutex mutex;
    // Null means that the system resolver is in force.
    std::shared_ptr<Resolver> resolver;
    std::filesystem::path systemServices = "/etc/services";
};

// The slot is never deleted, so code that still runs while the process ends, such as a look-up
// thread, does not find it destroyed.
ResolverSlot& Slot()
{
    static ResolverSlot* slot = new ResolverSlot; // lives as long as the process
    return *slot;
}

// Storage of the hostent and servent that the calls return, one per thread.
struct HostStorage {
    // The char* lists below point into this entry and into the addresses vector, so they have to
    // be rebuilt whenever either changes.
    HostEntry entry;
    std::vector<char*> aliases;
    std::vector<in_addr> addresses;
    std::vector<char*> addressList;
    hostent h{};
};

struct ServStorage {
    std::string name;
    std::string proto;
    std::vector<std::string> aliases;
    std::vector<char*> aliasList;
    servent s{};
};

// The returned pointer stays valid until the next host look-up on the same thread overwrites the
// storage. Because the storage is per thread, this must run on the caller's thread and not on a
// look-up thread.
hostent* Publish(HostEntry entry)
{
    thread_local HostStorage st;
    st.entry = std::move(entry);
    st.aliases.clear();
    for (auto& a : st.entry.aliases)
        st.aliases.push_back(a.data());
    st.aliases.push_back(nullptr);
    st.addresses.clear();
    for (std::uint32_t a : st.entry.addresses) {
        in_addr ia{};
        ia.s_addr = a;
        st.addresses.push_back(ia);
    }
    st.addressList.clear();
    // Pointers are taken only once the addresses vector is complete, since growing it could move
    // its elements.
    for (auto& a : st.addresses)
        st.addressList.push_back(reinterpret_cast<char*>(&a));
    st.addressList.push_back(nullptr);
    st.h.h_name = st.entry.name.data();
    st.h.h_aliases = st.aliases.data();
    st.h.h_addrtype = AF_INET;
    st.h.h_length = 4;
    st.h.h_addr_list = st.addressList.data();
    return &st.h;
}

// One services file: the entry whose name (or alias) is `name`, or whose port is
// `port`, for the protocol (any when null).
bool FindService(const std::filesystem::path& file, const char* name, int port, const char* proto, ServStorage& out)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto words = Words(line);
        if (words.size() < 2)
            continue;
        const std::size_t slash = words[1].find('/');
        if (slash == std::string::npos)
            continue;
        // For "smtp 25/tcp mail" this splits the second word into port "25" and protocol "tcp".
        const std::string portText = words[1].substr(0, slash);
        const std::string protoText = words[1].substr(slash + 1);
        // At most five digits reach stoi, so it cannot overflow; a value such as 99999 passes here
        // and is dropped by the range check below.
        if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int p = std::stoi(portText);
        if (p > 65535)
            continue;
        if (proto && !EqualNoCase(protoText, proto))
            continue;
        bool match = false;
        if (name) {
            // Word 0 is the official name and the words from 2 on are aliases; word 1 is the port
            // and protocol and must not match as a name.
            for (std::size_t i = 0; i < words.size() && !match; ++i)
                match = (i == 0 || i >= 2) && EqualNoCase(words[i], name);
        } else {
            match = p == port;
        }
        if (!match)
            continue;
        out.name = words[0];
        out.proto = protoText;
        out.aliases.assign(words.begin() + 2, words.end());
        // A servent carries its port in network byte order.
        out.s.s_port = static_cast<int>(htons(static_cast<std::uint16_t>(p)));
        return true;
    }
    return false;
}

// A null name means a search by port, which is then expected in host byte order. The result lives
// in storage of the calling thread until its next service look-up.
servent* LookUpService(const char* name, int port, const char* proto)
{
    thread_local ServStorage st;
    // The system's file comes first, so its entry wins when both files know the service.
    std::vector<std::filesystem::path> files = {SystemServicesFile()};
    try {
        files.push_back(hd::ServicesFile());
    } catch (...) {
        // no data root: the system's file alone
    }
    for (const auto& f : files) {
        if (!FindService(f, name, port, proto, st))
            continue;
        st.aliasList.clear();
        for (auto& a : st.aliases)
            st.aliasList.push_back(a.data());
        st.aliasList.push_back(nullptr);
        st.s.s_name = st.name.data();
        st.s.s_aliases = st.aliasList.data();
        st.s.s_proto = st.proto.data();
        return &st.s;
    }
    WSASetLastError(WSANO_DATA);
    return nullptr;
}

// Successful WSAStartup calls that WSACleanup has not yet matched.
std::atomic<int> g_startups{0};

// Borrowed, not owned: the flag must stay alive while a look-up of this thread is running.
thread_local const std::atomic<bool>* t_lookupAbort = nullptr;

// The process's look-up threads: a few that ask the resolver for callers that
// may leave before the answer. Joined when the process ends.
class LookupThreads {
public:
    static constexpr std::size_t kThreads = 8;

    // Calls still queued are dropped, while those already running are waited for, so the end of
    // the process can last as long as the slowest of them. The lock is released before joining,
    // because Serve needs it to see m_stop and return.
    ~LookupThreads()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_calls.clear();
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    void Run(std::function<void()> call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        // A thread is started only when none is idle and fewer than kThreads exist; otherwise the
        // call waits in the queue. A new thread needs no wake-up, since it checks the queue before
        // it sleeps.
        if (m_idle == 0 && m_threads.size() < kThreads)
            m_threads.emplace_back([this] { Serve(); });
        else
            m_wake.notify_one();
    }

private:
    // The lock is held except while a call runs, so m_idle and the queue change only under it. A
    // stop is checked before the queue, which is why waiting calls are not worked off at the end.
    void Serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stop || !m_calls.empty(); });
            --m_idle;
            if (m_stop)
                return;
            std::function<void()> call = std::move(m_calls.front());
            m_calls.pop_front();
            // A look-up may take many seconds; with the lock released, Run and the other threads
            // carry on meanwhile.
            lock.unlock();
            call();
            // Releases what the call captured, such as its hold on the resolver, before the lock
            // is taken again, so that no destructor of it runs under the mutex.
            call = nullptr;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stop = false;
};

LookupThreads& Lookups()
{
    // Built at the first look-up that needs it, and destroyed, which joins the threads, when the
    // process ends.
    static LookupThreads threads;
    return threads;
}

// Asks `ask` (a resolver's call) on behalf of the calling thread: at once
// without an abort flag, else on a look-up thread, left with WSAEINTR when
// the flag is set first.
int AskResolver(const std::function<int(HostEntry&)>& ask, HostEntry& out)
{
    const std::atomic<bool>* abort = t_lookupAbort;
    if (!abort)
        return ask(out);
    // A flag that is already set fails the call before anything is queued.
    if (*abort)
        return WSAEINTR;
    // Shared between the caller and the look-up thread. The last one to let go frees it, so a late
    // answer still has somewhere to go after the caller has left.
    struct Call {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        int rc = 0;
        HostEntry entry;
    };
    auto call = std::make_shared<Call>();
    // Captures by value: after an abort the caller's stack is gone while this still runs, so
    // nothing here may refer to it.
    Lookups().Run([call, ask] {
        // The answer is collected in a local entry and moved over under the lock, so the mutex is
        // not held during the look-up and the caller can keep checking its flag.
        HostEntry entry;
        const int rc = ask(entry);
        std::lock_guard<std::mutex> lock(call->mutex);
        call->rc = rc;
        call->entry = std::move(entry);
        call->answered = true;
        call->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(call->mutex);
    // The flag is another thread's plain store: it is looked at every 20 ms.
    while (!call->done.wait_for(lock, std::chrono::milliseconds(20), [&] { return call->answered; }))
        if (*abort)
            return WSAEINTR;
    // Reached only with an answer in place. The wait tests for the answer before the flag is
    // looked at, so an answer that has arrived wins over a flag set at the same moment.
    out = std::move(call->entry);
    return call->rc;
}

} // namespace

void SetLookupAbortFlag(const std::atomic<bool>* flag) { t_lookupAbort = flag; }

std::shared_ptr<Resolver> SystemResolver()
{
    static std::shared_ptr<Resolver> system = std::make_shared<SystemResolverImpl>();
    return system;
}

void SetResolver(std::shared_ptr<Resolver> resolver)
{
    ResolverSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.resolver = std::move(resolver);
}

std::shared_ptr<Resolver> CurrentResolver()
{
    ResolverSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Hands out a shared pointer, so a look-up in progress keeps its resolver alive even if
    // SetResolver replaces it meanwhile.
    return s.resolver ? s.resolver : SystemResolver();
}

void SetSystemServicesFile(std::filesystem::path path)
{
    ResolverSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.systemServices = std::move(path);
}

void SetSystemNameService(bool enabled) { g_systemNameService = enabled; }

std::filesystem::path SystemServicesFile()
{
    ResolverSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.systemServices;
}

TableResolver::TableResolver(std::string hostName) : hostName_(std::move(hostName)) {}

void TableResolver::AddHost(const std::string& name, const std::string& dotted, std::vector<std::string> aliases)
{
    std::uint32_t a = 0;
    // Text that is not a dotted IPv4 address is ignored and adds no host.
    if (!ParseDotted(dotted, a))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : hosts_) {
        // Compares official names only. For a known name just the address is added and the aliases
        // of the first call stay.
        if (EqualNoCase(e.name, name)) {
            e.addresses.push_back(a);
            return;
        }
    }
    hosts_.push_back(HostEntry{name, std::move(aliases), {a}});
}

void TableResolver::FailName(const std::string& name, int wsaError)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The map compares keys exactly, so they are stored in lower case; ByName lowers its name the
    // same way before searching.
    std::string key = name;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    failures_[key] = wsaError;
}

void TableResolver::SetHostName(std::string name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hostName_ = std::move(name);
}

int TableResolver::HostName(std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    name = hostName_;
    return 0;
}

int TableResolver::ByName(const std::string& name, HostEntry& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string key = name;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Failures are looked up before hosts, so a name that was both added and made to fail fails.
    if (auto it = failures_.find(key); it != failures_.end())
        return it->second;
    for (const auto& e : hosts_) {
        if (NameMatches(e, name)) {
            out = e;
            return 0;
        }
    }
    return WSAHOST_NOT_FOUND;
}

int TableResolver::ByAddress(std::uint32_t address, HostEntry& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A dotted address made to fail fails its lookup by address.
    for (const auto& [key, code] : failures_) {
        std::uint32_t failing = 0;
        if (ParseDotted(key, failing) && failing == address)
            return code;
    }
    for (const auto& e : hosts_) {
        if (std::find(e.addresses.begin(), e.addresses.end(), address) != e.addresses.end()) {
            out = e;
            return 0;
        }
    }
    return WSAHOST_NOT_FOUND;
}

// Several errno values share one code, for example EACCES and EPERM, so the mapping cannot be
// reversed. A value not listed gives WSASYSCALLFAILURE.
int WsaErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET; // the peer is gone
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return WSASYSCALLFAILURE;
    }
}

// The errno value counts only for EAI_SYSTEM, where getaddrinfo leaves the actual reason in errno;
// for the other results it is ignored.
int WsaErrorFromAddrInfo(int gaiError, int err)
{
    switch (gaiError) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_SERVICE: return WSANO_DATA;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_OVERFLOW: return WSAEFAULT;
    case EAI_SYSTEM: return WsaErrorFromErrno(err);
    default: return WSANO_RECOVERY;
    }
}

} // namespace hd::net

int WSAStartup(WORD versionRequested, LPWSADATA data)
{
    // The low byte is the major version and the high byte the minor, so 0x0101 asks for 1.1 and
    // 0x0202 for 2.2.
    const BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
    const BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    if (!data)
        return WSAEFAULT;
    std::memset(data, 0, sizeof *data);
    const WORD highest = MAKEWORD(2, 2);
    // A request above 2.2 is answered with 2.2 and a lower one with itself: 3.0 becomes 2.2, 1.1
    // stays 1.1.
    data->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? highest : versionRequested;
    data->wHighVersion = highest;
    std::strncpy(data->szDescription, "Helmdeck sockets over BSD sockets", WSADESCRIPTION_LEN);
    std::strncpy(data->szSystemStatus, "Running", WSASYS_STATUS_LEN);
    data->iMaxSockets = 0xFFFF;
    data->iMaxUdpDg = 0xFFFF;
    // Counted only on success, so a refused call needs no matching WSACleanup.
    ++hd::net::g_startups;
    return 0;
}

int WSACleanup()
{
    int n = hd::net::g_startups.load();
    while (n > 0) {
        // On failure the exchange loads the current count into n and the loop tests it again, so
        // the count does not drop below zero even when several threads clean up at once.
        if (hd::net::g_startups.compare_exchange_weak(n, n - 1))
            return 0;
    }
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
}

int WSAGetLastError()
{
    const int e = errno;
    // Undoes the offset that WSASetLastError adds; smaller values come from a system call and are
    // translated. A code of 11001 set there comes back as 11001.
    if (e >= hd::net::kWsaInErrno)
        return e - hd::net::kWsaInErrno;
    return hd::net::WsaErrorFromErrno(e);
}

void WSASetLastError(int error)
{
    // Zero and negative values clear the error.
    errno = error > 0 ? hd::net::kWsaInErrno + error : 0;
}

int closesocket(SOCKET s)
{
    if (::close(s) == 0)
        return 0;
    return SOCKET_ERROR; // errno tells why
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* argp)
{
    if (!argp) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // Both the Windows command value and the system's own are accepted.
    if (cmd == WSA_FIONBIO || cmd == static_cast<long>(FIONBIO)) {
        const int flags = fcntl(s, F_GETFL);
        if (flags < 0)
            return SOCKET_ERROR;
        // F_SETFL replaces all the status flags, so the current ones are read first and only
        // O_NONBLOCK is changed.
        const int wanted = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return fcntl(s, F_SETFL, wanted) == 0 ? 0 : SOCKET_ERROR;
    }
    if (cmd == WSA_FIONREAD || cmd == static_cast<long>(FIONREAD)) {
        // FIONREAD writes an int, while the caller's variable is an unsigned long, which can be
        // wider; passing argp straight on could leave part of it unset.
        int n = 0;
        if (::ioctl(s, FIONREAD, &n) != 0)
            return SOCKET_ERROR;
        *argp = static_cast<unsigned long>(n);
        return 0;
    }
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

int winsock_send(SOCKET s, const void* buf, int len, int flags)
{
    // A negative length would turn into a huge one when cast to size_t. A null buffer is accepted
    // only with length zero.
    if (len < 0 || (!buf && len > 0)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // Without MSG_NOSIGNAL, sending to a peer that has closed could end the process with SIGPIPE.
    // With it the call fails with EPIPE, which WSAGetLastError reports as WSAECONNRESET.
    const ssize_t n = ::send(s, buf, static_cast<std::size_t>(len), flags | MSG_NOSIGNAL);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int winsock_sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen)
{
    if (len < 0 || tolen < 0 || (!buf && len > 0)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    const ssize_t n =
        ::sendto(s, buf, static_cast<std::size_t>(len), flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(tolen));
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

hostent* winsock_gethostbyname(const char* name)
{
    auto resolver = hd::net::CurrentResolver();
    std::string text = name ? name : "";
    if (text.empty()) {
        // No name: this host.
        if (int rc = resolver->HostName(text)) {
            WSASetLastError(rc);
            return nullptr;
        }
    }
    hd::net::HostEntry entry;
    std::uint32_t address = 0;
    // A dotted address answers itself without asking the resolver, so it succeeds whether or not a
    // host has that address.
    if (hd::net::ParseDotted(text, address)) {
        entry.name = text;
        entry.addresses = {address};
        return hd::net::Publish(std::move(entry));
    }
    // The lambda holds copies of the resolver pointer and the name, because after an abort it may
    // outlive this call.
    if (int rc = hd::net::AskResolver([resolver, text](hd::net::HostEntry& e) { return resolver->ByName(text, e); },
                                      entry)) {
        WSASetLastError(rc);
        return nullptr;
    }
    // A resolver may report success without an address; this is turned into an error so that a
    // returned address list has at least one entry.
    if (entry.addresses.empty()) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    return hd::net::Publish(std::move(entry));
}

hostent* winsock_gethostbyaddr(const void* addr, int len, int type)
{
    if (!addr) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    if (type != AF_INET) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (len != 4) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    std::uint32_t address;
    // Copied byte by byte because the caller's pointer need not be aligned for a 32-bit value.
    std::memcpy(&address, addr, 4);
    hd::net::HostEntry entry;
    auto resolver = hd::net::CurrentResolver();
    if (int rc = hd::net::AskResolver(
            [resolver, address](hd::net::HostEntry& e) { return resolver->ByAddress(address, e); }, entry)) {
        WSASetLastError(rc);
        return nullptr;
    }
    // Only the address asked about is returned, even when the resolver knows more for that host.
    entry.addresses = {address};
    return hd::net::Publish(std::move(entry));
}

int winsock_gethostname(char* name, int namelen)
{
    std::string host;
    if (int rc = hd::net::CurrentResolver()->HostName(host)) {
        WSASetLastError(rc);
        return SOCKET_ERROR;
    }
    // The terminating zero needs room too: "alpha" takes a buffer of at least 6. A name that does
    // not fit is refused and nothing is written.
    if (!name || namelen < 0 || host.size() + 1 > static_cast<std::size_t>(namelen)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(name, host.c_str(), host.size() + 1);
    return 0;
}

servent* winsock_getservbyname(const char* name, const char* proto)
{
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    // The port is ignored when a name is given, and a null proto matches any protocol.
    return hd::net::LookUpService(name, 0, proto);
}

servent* winsock_getservbyport(int port, const char* proto)
{
    // The port arrives in network byte order, as in a servent, and is turned round because the
    // files are compared in host order.
    return hd::net::LookUpService(nullptr, ntohs(static_cast<std::uint16_t>(port)), proto);
}

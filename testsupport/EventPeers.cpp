/*
 * Picks ports for tests, runs snmptrapd and turns its log back into traps, records what TCP
 * clients send, and receives datagrams sent to NOTIFY_SOCKET. Traps travel through a file: the
 * daemon writes the log that Start named, and Traps and WaitForTraps read it afresh each time. The
 * recorder has a thread instead: Serve stores finished connections under a mutex, and Stop wakes
 * it through a pipe and joins it before closing the pipe. The notify socket has no thread, so
 * datagrams wait in the kernel until Next reads them, directly or through Pending or WaitFor.
 */
#include "EventPeers.h"
#include "TestHome.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <deque>
#include <utility>
#include <vector>
#include <fstream>
#include <sstream>

namespace hdtest {

namespace {

// A file that cannot be opened gives an empty string, so a log the daemon has not created yet
// reads as a log without lines.
std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tab-separated bindings of one log line: `oid = STRING: "text"`, with
// the text's backslashes and quotes escaped.
void ParseBindings(const std::string& line, LoggedTrap& trap)
{
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == '\t')
            ++at;
        // A rest of the line without " = " ends the parse; the bindings found before it stay in
        // the trap.
        const std::size_t equals = line.find(" = ", at);
        if (equals == std::string::npos)
            return;
        const std::string oid = line.substr(at, equals - at);
        // Past the three characters of " = ", to where the value's type tag begins.
        std::size_t value = equals + 3;
        std::string text;
        const std::string stringTag = "STRING: \"";
        if (line.compare(value, stringTag.size(), stringTag) == 0) {
            value += stringTag.size();
            while (value < line.size() && line[value] != '"') {
                // The backslash is dropped and the character after it taken as it is, so an
                // escaped quote does not end the text: a\"b in the log becomes a"b.
                if (line[value] == '\\' && value + 1 < line.size())
                    ++value;
                text += line[value++];
            }
            // Steps over the closing quote. If the line ended without one, this lands past the end
            // and the outer loop stops.
            at = value + 1;
        } else {
            // A value of another type runs to the next tab and keeps its tag, so `INTEGER: 5` is
            // stored as "INTEGER: 5".
            const std::size_t end = line.find('\t', value);
            text = line.substr(value, end == std::string::npos ? std::string::npos : end - value);
            at = end == std::string::npos ? line.size() : end;
        }
        // An OID that comes twice keeps its last value in the map, while the order list holds it
        // twice.
        trap.bindings[oid] = text;
        trap.order.push_back(oid);
    }
}

} // namespace

namespace {

// Whether a port of the kind can be bound on every address just now.
bool Bindable(int type, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    // Binding to the any-address fails if the port is taken on one local address alone. The socket
    // is closed again at once, so the answer holds for this moment and reserves nothing.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Ports handed out to any test process on this machine, held until that
// process ends: one lock file a port in a folder every test run shares. A port
// picked by one test and not yet bound by its program (or picked to stand for
// "nobody listens there") is thus never picked by a test running beside it,
// in this run or in another clone's; otherwise that test's program could bind
// it first, or take the other's events as its own.
class PortClaims {
public:
    enum Answer { kHeldElsewhere, kClaimed, kUnguarded };

    // kClaimed: the port is this process's until it ends (or Unclaim).
    // kUnguarded: no lock could be taken (no usable folder); the port counts
    // as free. kHeldElsewhere: another process holds it.
    Answer Claim(std::uint16_t port)
    {
        if (!Ready())
            return kUnguarded;
        const std::string path = folder_ + "/" + std::to_string(port);
        // Reading rights are enough for flock. O_CLOEXEC keeps programs the test starts from
        // inheriting the descriptor, which would hold the lock beyond this process's end.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return kUnguarded;
        // The lock belongs to this opening of the file, so a second Claim of a port this process
        // still holds would be refused too; FreeLoopbackPort therefore looks in its own set first.
        // LOCK_NB makes a held port an answer instead of a wait.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return kHeldElsewhere;
        }
        // Kept open, and so locked, until the process ends; a program run
        // whole that picks hundreds of ports gives the oldest back, long
        // after the test that picked it ended.
        held_.emplace_back(port, fd);
        // Closing the descriptor releases the lock: the 257th claim gives back the first.
        if (held_.size() > kMostHeld) {
            ::close(held_.front().second);
            held_.pop_front();
        }
        return kClaimed;
    }
    // Gives back the port just claimed (it turned out not to be bindable).
    void Unclaim(std::uint16_t port)
    {
        // After a kUnguarded answer nothing was added to the list, so the last entry may be
        // another port, which must stay locked.
        if (held_.empty() || held_.back().first != port)
            return;
        ::close(held_.back().second);
        held_.pop_back();
    }

private:
    bool Ready()
    {
        // The folder is tried once per object. If that fails, folder_ stays empty and later claims
        // answer kUnguarded without trying again.
        if (!tried_) {
            tried_ = true;
            const std::string folder = "/tmp/helmdeck-test-ports";
            if (::mkdir(folder.c_str(), 01777) == 0)
                ::chmod(folder.c_str(), 01777); // whatever the umask: every user's tests share it
            // mkdir also fails when another run has already made the folder, so what counts is
            // whether a writable directory is there now.
            struct stat st{};
            if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0)
                folder_ = folder;
        }
        return !folder_.empty();
    }

    static constexpr std::size_t kMostHeld = 256;
    bool tried_ = false;
    std::string folder_;
    // Port and open lock descriptor, oldest claim first; Claim drops from the front, Unclaim from
    // the back.
    std::deque<std::pair<std::uint16_t, int>> held_;
};

} // namespace

std::uint16_t FreeLoopbackPort(int type)
{
    // Ports the kernel hands out for outgoing connections and for bind(0) lie
    // from 32768 up: a port taken there and let go can be given to another
    // test's socket before our program binds it. So the port comes from below
    // that range, at random, and is one no test process on the machine holds.
    static std::mutex mutex;
    // Ports picked at random so far in this process. They are not picked again, even after
    // PortClaims has given their lock back.
    static std::set<std::uint16_t> given;
    static PortClaims claims;
    // Process id and clock together make test processes that start side by side draw different
    // sequences.
    static std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                               static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::lock_guard<std::mutex> lock(mutex);
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 400; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        // The order matters: a port in the set is skipped before Claim opens its lock file.
        // kUnguarded passes on to the bind test just as kClaimed does.
        if (given.count(port) != 0 || claims.Claim(port) == PortClaims::kHeldElsewhere)
            continue;
        if (Bindable(type, port)) {
            given.insert(port);
            return port;
        }
        claims.Unclaim(port);
    }
    // A crowded machine: let the kernel choose.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // sin_port stays 0, which asks the kernel for a port; getsockname then reads back which one it
    // gave.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool PortListening(std::uint16_t port, int type)
{
    // Without a header (-H), listening sockets (-l), UDP or TCP (-u, -t), numbers instead of
    // service names (-n), so that the port can be searched for as digits.
    const std::string options = type == SOCK_DGRAM ? "-Hlun" : "-Hltn";
    std::string out;
    RunCommand("ss " + options + " 'sport = :" + std::to_string(port) + "'", &out);
    // The colon and the blank fence the number in: ":2000 " is not found in ":20000 ".
    return out.find(":" + std::to_string(port) + " ") != std::string::npos;
}

// Takes a trap as three lines: the header with address and community, a tabbed line with
// enterprise and specific number, and the line of bindings. Lines without the header text are
// passed over, such as the daemon's start message.
std::vector<LoggedTrap> ParseTrapLog(const std::string& log)
{
    std::vector<LoggedTrap> traps;
    std::istringstream in(log);
    std::string line;
    const std::string header = "TRAP, SNMP v1, community ";
    while (std::getline(in, line)) {
        const std::size_t h = line.find(header);
        if (h == std::string::npos)
            continue;
        LoggedTrap trap;
        trap.community = line.substr(h + header.size());
        if (const std::size_t open = line.find(" ["); open != std::string::npos) {
            const std::size_t close = line.find(']', open);
            if (close != std::string::npos)
                trap.agentAddress = line.substr(open + 2, close - open - 2);
        }
        std::string second, third;
        if (std::getline(in, second) && !second.empty() && second[0] == '\t') {
            const std::size_t blank = second.find(' ');
            // Skips the leading tab: `\t.1.3.6.1.4.1.9 Enterprise Specific Trap (7) Uptime` gives
            // ".1.3.6.1.4.1.9", and below it 7, as atoi stops at the parenthesis. Without "Trap ("
            // the number stays -1.
            trap.enterprise = second.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
            if (const std::size_t paren = second.find("Trap ("); paren != std::string::npos)
                trap.specific = std::atoi(second.c_str() + paren + 6);
            if (std::getline(in, third))
                ParseBindings(third, trap);
        }
        traps.push_back(std::move(trap));
    }
    return traps;
}

SnmpTrapd::~SnmpTrapd() { Stop(); }

std::string SnmpTrapd::Program()
{
    for (const char* candidate : {"/usr/sbin/snmptrapd", "/usr/bin/snmptrapd", "/usr/local/sbin/snmptrapd"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

bool SnmpTrapd::Start(std::uint16_t port, const std::filesystem::path& folder, const std::string& mibModule,
                      const std::filesystem::path& mibFolder)
{
    const std::string program = Program();
    if (program.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(folder / "snmp" / "cert_indexes", ec);
    const auto config = folder / "snmptrapd.conf";
    // The temporary stream is closed at the end of this statement, so the whole configuration is
    // on disk before the daemon starts.
    std::ofstream(config) << "authCommunity log public\n";
    log_ = folder / "traps.log";
    // An earlier run's log would hold its version line and traps, and the wait below would take
    // the new daemon for ready too early.
    std::filesystem::remove(log_, ec);
    ::setenv("SNMP_PERSISTENT_DIR", (folder / "snmp").c_str(), 1);
    // -f keeps the daemon in the foreground as our direct child, -n prints addresses without
    // looking up names, and -C with -c reads our configuration in place of the installed ones.
    std::vector<std::string> args{program, "-f", "-n", "-C", "-c", config.string()};
    if (mibModule.empty())
        args.insert(args.end(), {"-On", "-m", "", "-M", "/dev/null"});
    else
        args.insert(args.end(), {"-m", mibModule, "-M", mibFolder.string()});
    args.insert(args.end(), {"-Lf", log_.string(), "udp:127.0.0.1:" + std::to_string(port)});
    if (!daemon_.Start(program, args))
        return false;
    // Ready means that a log line begins with the version banner. When 20 seconds pass without one
    // the answer is false, but the daemon is not stopped here; that is left to Stop or the
    // destructor.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("NET-SNMP version", 0) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void SnmpTrapd::Stop() { daemon_.Stop(); }

std::string SnmpTrapd::Log() const { return ReadWhole(log_); }

std::vector<LoggedTrap> SnmpTrapd::Traps() const { return ParseTrapLog(Log()); }

bool SnmpTrapd::WaitForTraps(std::size_t n, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The log is counted before the clock is looked at, so traps already there are found even with
    // a limit of zero.
    while (Traps().size() < n) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ConnectionRecorder::~ConnectionRecorder() { Stop(); }

bool ConnectionRecorder::Start(const std::string& address, std::uint16_t port)
{
    // A running thread must be joined first, since assigning to a joinable std::thread ends the
    // program; this also closes the old pipe.
    Stop();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    // Lets a recorder start again on the same port while connections of its earlier run still
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ::inet_addr(address.c_str());
    socklen_t n = sizeof a;
    // getsockname replaces a requested port 0 by the real one. The pipe comes last, so a failure
    // before it leaves just the listener to close.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listener);
        return false;
    }
    port_ = ntohs(a.sin_port);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the thread exists, so that it cannot overwrite the false that Serve writes at
        // its end.
        listening_ = true;
    }
    // The listener belongs to Serve from here on, which closes it.
    thread_ = std::thread([this, listener] { Serve(listener); });
    return true;
}

void ConnectionRecorder::Stop()
{
    if (thread_.joinable()) {
        // The byte is never read, so the pipe stays readable and wakes whichever of Serve's two
        // polls comes next.
        const char c = 0;
        if (::write(wake_[1], &c, 1) < 0) {
        }
        thread_.join();
    }
    for (int& fd : wake_)
        if (fd >= 0) {
            ::close(fd);
            // Marks the end as closed, so that a second Stop, or the destructor after Stop, closes
            // nothing twice.
            fd = -1;
        }
}

bool ConnectionRecorder::Listening() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return listening_;
}

// Handles one connection at a time, which is what keeps the records in accept order; further
// clients wait in the listen queue meanwhile.
void ConnectionRecorder::Serve(int listener)
{
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            continue;
        // Looked at before the listener, so once Stop has written, connections still queued are
        // not accepted.
        if (p[1].revents)
            break;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The local end of the accepted socket tells which address the client connected to, even
        // if the listener is bound to all of them.
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
        char dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted);
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd c[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // Ten seconds without data end the connection. A stop request ends it too, but not
            // while bytes are ready, so what has already arrived is still read.
            if (::poll(c, 2, 10000) <= 0 || (c[1].revents && !c[0].revents))
                break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // The peer's end (0) and an error (-1) are treated alike: the text received so far is
            // recorded, even if empty.
            if (got <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        {
            // Both lists grow under one lock, so the same index in each means the same connection.
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(std::move(text));
            destinations_.emplace_back(dotted);
        }
        changed_.notify_all();
    }
    ::close(listener);
    std::lock_guard<std::mutex> lock(mutex_);
    listening_ = false;
}

std::vector<std::string> ConnectionRecorder::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> ConnectionRecorder::Destinations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return destinations_;
}

bool ConnectionRecorder::WaitForMessages(std::size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting and once more at the limit, so messages recorded
    // before the call count.
    return changed_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
}

NotifySocket::NotifySocket()
{
    path_ = (TestHome() / "notify.sock").string();
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    // bind creates the socket file and fails if the path exists, hence the unlink of a leftover
    // before it.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Programs inherit the variable when they start, so this object must be made before the
    // program under test is launched.
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
}

NotifySocket::~NotifySocket()
{
    unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
}

std::string NotifySocket::Next(int limitMs)
{
    pollfd p{fd_, POLLIN, 0};
    // A time-out (0) and a failed poll (-1) both give the empty string.
    if (::poll(&p, 1, limitMs) != 1)
        return "";
    // One recv takes one datagram; of a longer one the first 512 bytes are returned and the rest
    // is lost.
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

std::vector<std::string> NotifySocket::Pending()
{
    std::vector<std::string> sent;
    for (std::string datagram; !(datagram = Next(0)).empty();)
        sent.push_back(datagram);
    return sent;
}

bool NotifySocket::WaitFor(const std::string& text, std::vector<std::string>* seen, int limitMs)
{
    // One deadline covers all the reads: with 20000 ms, a first datagram after 5000 ms leaves
    // 15000 ms for the next.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        const std::string datagram = Next(static_cast<int>(left));
        if (datagram.empty())
            return false;
        if (seen)
            seen->push_back(datagram);
        // The whole datagram must be equal: "READY=1" is not found in one that carries a STATUS
        // line as well. The matching datagram has already gone into `seen`, as its last entry.
        if (datagram == text)
            return true;
    }
}

} // namespace hdtest

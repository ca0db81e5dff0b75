/*
 * Reruns the current gtest test in a forked copy of this test program, inside a fresh user and
 * network namespace. The parent opens a pipe, forks and reads the pipe to its end; the child
 * builds the namespaces, brings the loopback up and execs its own binary with a filter for the one
 * test. Text on the pipe means the set-up failed; silence until it closes is taken as a successful
 * exec, and the exit status is then the test's. An environment variable marks the rerun, so a test
 * can tell which side it is on.
 */
#include "OwnNetwork.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace hdtest {

namespace {

constexpr const char* kMark = "HD_TEST_OWN_NETWORK";
// The exit status of a child that could not make its network.
constexpr int kNoNetwork = 86;

// There is no O_CREAT, so the path must exist. The text goes out in one write, as the kernel
// demands for the id maps, and a short write counts as failure.
bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the forked child (one thread): the namespaces, the loopback up. A
// failure is written to `report` (a pipe) and ends the child.
[[noreturn]] void EnterOwnNetwork(int report, uid_t uid, gid_t gid, const std::vector<std::string>& args,
                                  const std::string& resolvConf)
{
    // _exit skips the atexit handlers and the stdio buffers that the child copied from the test
    // program.
    auto fail = [&](const char* what) {
        const std::string text = std::string(what) + ": " + std::strerror(errno);
        if (::write(report, text.data(), text.size()) < 0) {
        }
        ::_exit(kNoNetwork);
    };
    // The new user namespace is what lets an ordinary user create the others in the same call. The
    // mount namespace is added only when there is a resolv.conf to put in place.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | (resolvConf.empty() ? 0 : CLONE_NEWNS)) != 0)
        fail("unshare(CLONE_NEWUSER|CLONE_NEWNET)");
    // This must come before gid_map: the kernel refuses an unprivileged process that map until
    // setgroups is denied.
    WriteFile("/proc/self/setgroups", "deny");
    // With uid 1000 the line is "0 1000 1": one id, root in here and 1000 outside.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n"))
        fail("uid_map");
    if (!WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        fail("gid_map");
    if (!resolvConf.empty()) {
        // Made private first, so that the bind mount below does not spread back to the machine's
        // own mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("making the mounts private");
        if (::mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            fail("mounting the test's resolv.conf");
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0)
        fail("reading the loopback's flags");
    // The flags were read first so that these two are added to what is already set. A new network
    // namespace starts with its loopback down.
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0)
        fail("bringing the loopback up");
    ::close(s);
    // `report` is closed by the exec: the parent then reads its end.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::setenv(kMark, "1", 1);
    ::execv("/proc/self/exe", argv.data());
    // Reached only when execv fails, since a successful one does not return.
    fail("execv");
    ::_exit(kNoNetwork);
}

} // namespace

bool TcpPortFree(std::uint16_t port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // With SO_REUSEADDR, old connections of the port still in TIME_WAIT do not make it look taken.
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // The listen is part of the test: with SO_REUSEADDR a bind can succeed beside another bound
    // socket. Nothing stays reserved after the close, so the answer holds only for the moment.
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(probe, 1) == 0;
    ::close(probe);
    return free;
}

bool InOwnNetwork()
{
    const char* mark = std::getenv(kMark);
    return mark && *mark == '1';
}

int RunTestInOwnNetwork(std::string& why, const std::string& resolvConf)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        why = "no test is running";
        return -1;
    }
    const std::vector<std::string> args = {
        "test-in-own-network", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    // Output buffered so far goes out before the rerun writes to the same stdout, which keeps the
    // two in order.
    std::fflush(nullptr);
    // Read before the fork: in a new user namespace without its maps, these calls would no longer
    // give the real ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (child == 0) {
        ::close(report[0]);
        EnterOwnNetwork(report[1], uid, gid, args, resolvConf);
    }
    ::close(report[1]);
    std::string said;
    char buffer[256];
    // A read of 0 comes once every write end is closed. The parent has closed its own copy above;
    // otherwise this loop would never end.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!said.empty()) {
        why = "this machine gives a test no network of its own (" + said + ")";
        return -1;
    }
    // A rerun ended by a signal gives 128 plus its number, so an abort (6) gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace hdtest

#include "PersonScreen.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hdtest {

namespace {

// A child that the test program's screen is made of: Xvfb, then openbox.
// Each ends when the test program does (the kernel's parent-death signal),
// however it ends; a normal end also waits for them.
struct ScreenChild {
    pid_t pid = -1;
    std::string name;
};

std::string g_display;
std::vector<ScreenChild> g_children;
std::string g_log; // where both children write; read back when they fail

// The program's full path on PATH; empty when it is not installed.
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::string();
}

std::string LogText()
{
    std::ifstream in(g_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts a program with its output in the log; keepFd stays open in it (the
// rest of the test program's descriptors are closed on exec as they are made).
pid_t Start(const std::string& program, const std::vector<std::string>& args, int keepFd = -1)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int log = open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec from here on.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0); // a Ctrl+C at the terminal goes to the test, which ends these
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, STDIN_FILENO);
        if (keepFd >= 0)
            fcntl(keepFd, F_SETFD, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (log >= 0)
        close(log);
    return pid;
}

bool Exited(pid_t pid)
{
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

void EndChildren()
{
    // The window manager first, then its server.
    for (auto it = g_children.rbegin(); it != g_children.rend(); ++it) {
        if (it->pid <= 0)
            continue;
        kill(it->pid, SIGTERM);
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = Exited(it->pid);
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!gone) {
            kill(it->pid, SIGKILL);
            waitpid(it->pid, nullptr, 0);
        }
        it->pid = -1;
    }
    g_children.clear();
}

// The display number Xvfb writes on the descriptor once it takes
// connections; nullopt when it ended first or never said.
std::optional<std::string> ReadDisplay(int fd, pid_t server)
{
    std::string number;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < limit) {
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            number.append(buffer, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos)
                break;
            continue;
        }
        if (n == 0)
            break; // the server closed it: either it said the number or it ended
        if (Exited(server))
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty())
        return std::nullopt;
    return ":" + number;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The window a window's _NET_SUPPORTING_WM_CHECK names; 0 when it has none.
xcb_window_t CheckWindow(xcb_connection_t* c, xcb_window_t window, xcb_atom_t check)
{
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t named = 0;
    if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        named = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return named;
}

// A window manager has taken the screen once the root names its check window
// and that window names itself (the managers' own handshake).
bool WindowManagerUp(const std::string& display)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool up = false;
    if (c && !xcb_connection_has_error(c)) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
        if (screen && check != XCB_ATOM_NONE) {
            const xcb_window_t named = CheckWindow(c, screen->root, check);
            up = named != 0 && CheckWindow(c, named, check) == named;
        }
    }
    if (c)
        xcb_disconnect(c);
    return up;
}

// Without its screen no test of the program can run: the program fails, says
// why and ends (a test would otherwise be reported skipped, not failed).
[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "The screen of the person tests is not there: %s\n", why.c_str());
    std::fflush(stderr);
    EndChildren();
    if (!std::getenv("HD_KEEP_TEST_HOME")) {
        std::error_code ec;
        std::filesystem::remove_all(TestHome(), ec);
    }
    std::_Exit(1);
}

class PersonScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A death test's child runs on its parent's screen.
        if (const char* inherited = std::getenv("HD_PERSON_DISPLAY"); inherited && *inherited) {
            g_display = inherited;
            setenv("DISPLAY", inherited, 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            return;
        }
        const std::string xvfb = FindProgram("Xvfb");
        const std::string openbox = FindProgram("openbox");
        if (xvfb.empty())
            Fail("Xvfb is not installed (package xvfb; scripts/install-deps installs it): the tests of what a "
                 "person does run on a real X screen");
        if (openbox.empty())
            Fail("openbox is not installed (package openbox; scripts/install-deps installs it): the tests of what "
                 "a person does run under a window manager");
        g_log = (TestHome() / "person-screen.log").string();
        std::atexit(EndChildren);

        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            Fail(std::string("no pipe for Xvfb: ") + std::strerror(errno));
        const pid_t server = Start(xvfb,
                                   {"-displayfd", std::to_string(pipeFds[1]), "-nolisten", "tcp", "-noreset",
                                    "-screen", "0", "1280x1024x24"},
                                   pipeFds[1]);
        close(pipeFds[1]);
        if (server <= 0)
            Fail(std::string("could not start Xvfb: ") + std::strerror(errno));
        g_children.push_back({server, "Xvfb"});
        const std::optional<std::string> display = ReadDisplay(pipeFds[0], server);
        close(pipeFds[0]);
        if (!display)
            Fail("Xvfb did not open a display:\n" + LogText());

        setenv("DISPLAY", display->c_str(), 1);
        const pid_t manager = Start(openbox, {"--sm-disable"});
        if (manager <= 0)
            Fail(std::string("could not start openbox: ") + std::strerror(errno));
        g_children.push_back({manager, "openbox"});
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < limit) {
            up = WindowManagerUp(*display);
            if (!up) {
                if (Exited(manager))
                    Fail("openbox ended before it took the screen:\n" + LogText());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!up)
            Fail("openbox did not take the screen " + *display + ":\n" + LogText());

        g_display = *display;
        setenv("HD_PERSON_DISPLAY", display->c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PersonScreenEnvironment);

} // namespace

std::string PersonDisplay() { return g_display; }

} // namespace hdtest

#include "Programs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hdtest {

namespace {

int StatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

} // namespace

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

int RunCommand(const std::string& command, std::string* output, const std::string& input)
{
    std::string line = "( " + command + " ) 2>&1";
    std::string inputFile;
    if (!input.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "hdinput.XXXXXX").string();
        const int fd = mkstemp(tmpl.data());
        if (fd < 0)
            return -1;
        close(fd);
        inputFile = tmpl;
        std::ofstream(inputFile, std::ios::binary) << input;
        line += " < " + ShellQuote(inputFile);
    } else {
        line += " < /dev/null";
    }
    FILE* p = popen(line.c_str(), "r");
    std::string out;
    int status = -1;
    if (p) {
        std::array<char, 512> buf;
        std::size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        status = pclose(p);
    }
    if (!inputFile.empty())
        unlink(inputFile.c_str());
    if (output)
        *output = out;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Daemon::~Daemon() { Stop(); }

bool Daemon::Start(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& readyPath, std::chrono::milliseconds timeout)
{
    Stop();
    exitStatus_ = -1;
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (readyPath.empty() || std::filesystem::exists(readyPath))
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitStatus_ = StatusOf(status);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int Daemon::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        exitStatus_ = StatusOf(status);
        pid_ = -1;
    }
    return exitStatus_;
}

void Daemon::Signal(int signal)
{
    if (pid_ > 0)
        kill(pid_, signal);
}

bool Daemon::Pause()
{
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
        return false;
    // The stop is reported once the whole thread group has stopped.
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WUNTRACED);
        if (r == pid_ && WIFSTOPPED(status))
            return true;
        if (r == pid_) {
            pid_ = -1;
            exitStatus_ = StatusOf(status);
            return false;
        }
        if (r < 0 && errno != EINTR)
            return false;
    }
}

} // namespace hdtest

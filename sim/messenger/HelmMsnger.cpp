// HelmMsnger: the messenger of the event service. The service starts it with
// a fixed command line whose switches begin at argv[0]:
//
//   -m <message> -n <login> -p <password> -s <subject> -t <recipient>
//
// (each value runs to the next switch, so "Trap Str" and "QELM Trap" are one
// value each). A password of the form "@N" is not on the command line (where
// every local user could read it): it is the first line of what comes on the
// inherited descriptor N, which the event service passes. The mail is
//
//   To: <recipient>
//   From: <login>
//   Subject: <subject>
//
//   <message>
//
// It goes to the machine's mail system when it has the sendmail interface
// (the program HELMDECK_SENDMAIL names, else /usr/sbin/sendmail or
// /usr/lib/sendmail; HELMDECK_SENDMAIL set empty means none), run as
// "sendmail -t -oi" with the mail on its standard input. Without one, or when
// it refuses the mail (a non-zero exit), the mail becomes one file in
// $HELMDECK_HOME/spool/mail/ (the folder 0700, the file 0600), so that none is
// lost.
//
// The password is checked for presence and never written anywhere.
// Exit status: 0 handed over or written, 1 the spool could not be written,
// 2 usage.
#include "platform/dataroot/DataRoot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

extern char** environ;

namespace {

// The first line of what comes on descriptor `fd` (read to its end, at most 4 KB kept).
bool ReadPassword(int fd, std::string& password)
{
    if (::fcntl(fd, F_GETFD) < 0)
        return false;
    std::string text;
    char chunk[256];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (text.size() < 4096)
            text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    password = text.substr(0, text.find_first_of("\r\n"));
    return true;
}

// The machine's sendmail program, or empty when it has none.
std::string SendmailProgram()
{
    if (const char* named = std::getenv("HELMDECK_SENDMAIL"))
        return ::access(named, X_OK) == 0 ? named : "";
    for (const char* path : {"/usr/sbin/sendmail", "/usr/lib/sendmail"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// Hands the mail to "sendmail -t -oi"; true when it took it (exit 0).
bool HandToSendmail(const std::string& program, const std::string& mail)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    std::string arg0 = program, t = "-t", oi = "-oi";
    char* argv[] = {arg0.data(), t.data(), oi.data(), nullptr};
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (rc != 0) {
        ::close(pipeFds[1]);
        return false;
    }
    // A sendmail that ends early must not end this program with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    bool written = true;
    for (std::size_t at = 0; at < mail.size();) {
        const ssize_t n = ::write(pipeFds[1], mail.data() + at, mail.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<char, std::string> values;
    char current = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.size() == 2 && word[0] == '-' && std::string("mnpst").find(word[1]) != std::string::npos) {
            current = word[1];
            values[current];
            continue;
        }
        if (!current)
            continue; // the program's own name when started from a shell
        std::string& value = values[current];
        value += (value.empty() ? "" : " ") + word;
    }
    if (values['t'].empty() || !values.count('m')) {
        std::fputs("usage: HelmMsnger -m <message> -n <login> -p <password> -s <subject> -t <recipient>\n", stderr);
        return 2;
    }
    if (std::string& password = values['p']; password.size() > 1 && password[0] == '@' &&
                                              password.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int fd = std::atoi(password.c_str() + 1);
        if (fd < 3 || !ReadPassword(fd, password)) {
            std::fprintf(stderr, "HelmMsnger: no password on descriptor %s\n", password.c_str() + 1);
            return 2;
        }
    }
    for (auto& [key, value] : values)
        for (char& c : value)
            if (c == '\r' || c == '\n')
                c = ' '; // one line each: no header comes from a value
    const std::string mail = "To: " + values['t'] + "\nFrom: " + values['n'] + "\nSubject: " + values['s'] +
                             "\n\n" + values['m'] + "\n";
    if (const std::string sendmail = SendmailProgram(); !sendmail.empty()) {
        if (HandToSendmail(sendmail, mail))
            return 0;
        std::fprintf(stderr, "HelmMsnger: %s did not take the mail; it is kept in the spool\n", sendmail.c_str());
    }
    try {
        const fs::path spool = hd::HelmdeckHome() / "spool" / "mail";
        if (!hd::MakePrivateFolders(spool))
            throw std::runtime_error("cannot make " + spool.string());
        const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
        const fs::path file = spool / ("mail-" + std::to_string(stamp) + "-" + std::to_string(::getpid()) + ".txt");
        const fs::path part = file.string() + ".part";
        {
            hd::PreparePrivateFile(part);
            std::ofstream out(part);
            out << mail;
            if (!out)
                return 1;
        }
        fs::rename(part, file); // a reader sees whole mails only
    } catch (const std::exception& e) {
        std::fprintf(stderr, "HelmMsnger: %s\n", e.what());
        return 1;
    }
    return 0;
}

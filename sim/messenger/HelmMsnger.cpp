// HelmMsnger: the messenger of the event service. The service starts it with
// a fixed command line whose switches begin at argv[0]:
//
//   -m <message> -n <login> -p <password> -s <subject> -t <recipient>
//
// (each value runs to the next switch, so "Trap Str" and "QELM Trap" are one
// value each). A password of the form "@N" is not on the command line (where
// every local user could read it): it is the first line of what comes on the
// inherited descriptor N, which the event service passes. Each mail becomes
// one file in $HELMDECK_HOME/spool/mail/ (the folder 0700, the file 0600):
//
//   To: <recipient>
//   From: <login>
//   Subject: <subject>
//
//   <message>
//
// The password is checked for presence and never written anywhere.
// Exit status: 0 written, 1 the spool could not be written, 2 usage.
#include "platform/dataroot/DataRoot.h"
#include "platform/service/Program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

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

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage =
        "usage: HelmMsnger -m <message> -n <login> -p <password> -s <subject> -t <recipient>\n";
    if (const int answered = hd::program::AnswerHelpOrVersion(
            argc, argv, "HelmMsnger",
            std::string(kUsage) +
                "\nThe event service's messenger: writes the mail into the data root's spool/mail/.\n"
                "-p @N reads the password from the inherited descriptor N.\n");
        answered >= 0)
        return answered;
    // Its switches take one dash; a word of two dashes before them is no option of ours.
    for (int i = 1; i < argc && !(std::strlen(argv[i]) == 2 && argv[i][0] == '-'); ++i)
        if (std::strncmp(argv[i], "--", 2) == 0)
            return hd::program::UsageError(kUsage);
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
        return hd::program::UsageError(kUsage);
    }
    if (std::string& password = values['p']; password.size() > 1 && password[0] == '@' &&
                                              password.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int fd = std::atoi(password.c_str() + 1);
        if (fd < 3 || !ReadPassword(fd, password)) {
            std::fprintf(stderr, "HelmMsnger: no password on descriptor %s\n", password.c_str() + 1);
            return 2;
        }
    }
    if (const std::string problem = hd::program::DataRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "HelmMsnger: %s\n", problem.c_str());
        return 1;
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
            for (auto& [key, value] : values)
                for (char& c : value)
                    if (c == '\r' || c == '\n')
                        c = ' '; // one line each: no header comes from a value
            out << "To: " << values['t'] << "\nFrom: " << values['n'] << "\nSubject: " << values['s'] << "\n\n"
                << values['m'] << "\n";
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

// pagersim: a modem and a paging service for the event service's pager.
//
//   pagersim [--link PATH] [--trace FILE] [FAULT...]
//
// Opens a pseudo-terminal, links it as PATH (default $HELMDECK_HOME/dev/COM2),
// prints "pagersim: ready" and answers like a modem: "AT..." commands get
// "OK" (V1 answers), "ATDT<number>\r" connects to the paging service
// ("CONNECT 9600"), which speaks TAP: a CR gets "ID=", ESC "PG1" CR the
// go-ahead (ACK, ESC "[p"), each block an ACK when its checksum is right (a
// NAK when not), EOT CR gets ESC EOT; "+++" then "ATH" hangs up. A caller
// that gives up mid-call drops DTR, which a pseudo-terminal cannot carry: an
// "AT" command line outside a TAP block ends the call the same way and is
// then answered as a command. A dial that
// ends with ";" stays in command mode (touch tones). Each accepted page is
// appended to $HELMDECK_HOME/spool/pages.log as "<pager id>\t<text>", each
// event code dialled as "tones\t<digits>". FILE receives every byte read.
//
// Faults: busy, nodialtone, nocarrier (on dialling), silent (no answer at
// all), rejectinit (ERROR to the setup strings), nak, rs (to every block).
// Runs until SIGTERM or SIGINT.
#include "platform/dataroot/DataRoot.h"
#include "platform/service/Program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, NAK = 0x15, RS = 0x1E, ESC = 0x1B;

class Modem {
public:
    Modem(int fd, std::set<std::string> faults, std::string trace)
        : fd_(fd), faults_(std::move(faults)), trace_(std::move(trace))
    {
    }

    void Feed(const char* data, std::size_t n)
    {
        if (!trace_.empty()) {
            hd::PreparePrivateFile(trace_);
            std::ofstream t(trace_, std::ios::app | std::ios::binary);
            t.write(data, static_cast<std::streamsize>(n));
        }
        for (std::size_t i = 0; i < n; ++i)
            Byte(data[i]);
    }

private:
    bool Fault(const char* f) const { return faults_.count(f) != 0; }

    void Send(const std::string& text)
    {
        if (Fault("silent"))
            return;
        [[maybe_unused]] const ssize_t w = ::write(fd_, text.data(), text.size());
    }

    static void AppendPage(const std::string& line)
    {
        const fs::path log = hd::HelmdeckHome() / "spool" / "pages.log";
        hd::MakePrivateFolders(log.parent_path());
        hd::PreparePrivateFile(log);
        std::ofstream(log, std::ios::app) << line << "\n";
    }

    void Byte(char c)
    {
        if (online_) {
            Online(c);
            return;
        }
        if (c == '\r') {
            Command(buffer_);
            buffer_.clear();
            return;
        }
        if (c == '\n')
            return;
        buffer_ += c;
        if (buffer_.size() > 4096)
            buffer_.clear();
    }

    void Command(std::string line)
    {
        // "+++" before a command is the escape of a call that already ended.
        while (line.rfind("+++", 0) == 0)
            line.erase(0, 3);
        if (line.empty())
            return;
        std::string upper;
        for (char c : line)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.rfind("AT", 0) != 0) {
            Send("ERROR\r\n");
            return;
        }
        if (upper.rfind("ATDT", 0) == 0) {
            if (Fault("busy")) {
                Send("BUSY\r\n");
                return;
            }
            if (Fault("nodialtone")) {
                Send("NO DIALTONE\r\n");
                return;
            }
            if (Fault("nocarrier")) {
                Send("NO CARRIER\r\n");
                return;
            }
            if (!line.empty() && line.back() == ';') {
                const std::string digits = line.substr(4, line.size() - 5);
                if (!digits.empty() && digits.back() == '#')
                    AppendPage("tones\t" + digits);
                Send("OK\r\n");
                return;
            }
            online_ = true;
            tap_.clear();
            Send("CONNECT 9600\r\n");
            return;
        }
        const bool setup = upper.rfind("ATV1", 0) == 0 || upper.rfind("AT&", 0) == 0;
        if (setup && Fault("rejectinit")) {
            Send("ERROR\r\n");
            return;
        }
        Send("OK\r\n");
    }

    void Online(char c)
    {
        tap_ += c;
        if (tap_.size() > 4096)
            tap_.clear();
        if (tap_.size() >= 3 && tap_.compare(tap_.size() - 3, 3, "+++") == 0) {
            online_ = false; // back to commands: "ATH" follows
            tap_.clear();
            return;
        }
        if (c != '\r')
            return;
        const std::string part = tap_;
        if (part.find(STX) == std::string::npos) {
            // The caller's modem is back in command mode: the call has ended.
            std::size_t at = part.find_first_not_of('\r');
            if (at != std::string::npos && part.size() - at >= 3 &&
                std::toupper(static_cast<unsigned char>(part[at])) == 'A' &&
                std::toupper(static_cast<unsigned char>(part[at + 1])) == 'T') {
                online_ = false;
                tap_.clear();
                Command(part.substr(at, part.size() - at - 1));
                return;
            }
        }
        if (part == "\r") {
            tap_.clear();
            Send("ID=\r");
            return;
        }
        if (part == std::string(1, ESC) + "PG1\r") {
            tap_.clear();
            Send(std::string(1, ACK) + "\r" + std::string(1, ESC) + "[p\r");
            return;
        }
        if (part == std::string(1, EOT) + "\r") {
            tap_.clear();
            Send(std::string{ESC, EOT} + "\r");
            return;
        }
        // A block: STX id CR text CR ETX c c c CR.
        const std::size_t stx = part.find(STX);
        const std::size_t etx = part.find(ETX);
        if (stx == std::string::npos)
            return; // the CR inside a block's text
        if (etx == std::string::npos || part.size() < etx + 5)
            return; // not at its end yet
        tap_.clear();
        int sum = 0;
        for (std::size_t i = stx; i <= etx; ++i)
            sum += static_cast<signed char>(part[i]);
        const std::string check{static_cast<char>(0x30 + ((sum >> 8) & 0xF)), static_cast<char>(0x30 + ((sum >> 4) & 0xF)),
                                static_cast<char>(0x30 + (sum & 0xF))};
        if (Fault("nak") || part.compare(etx + 1, 3, check) != 0) {
            Send(std::string(1, NAK) + "\r");
            return;
        }
        if (Fault("rs")) {
            Send(std::string(1, RS) + "\r");
            return;
        }
        const std::string inner = part.substr(stx + 1, etx - stx - 1); // id CR text CR
        const std::size_t cr = inner.find('\r');
        const std::string id = inner.substr(0, cr);
        std::string text = cr == std::string::npos ? std::string() : inner.substr(cr + 1);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        AppendPage(id + "\t" + text);
        Send(std::string(1, ACK) + "\r");
    }

    int fd_;
    std::set<std::string> faults_;
    std::string trace_;
    bool online_ = false;
    std::string buffer_;
    std::string tap_;
};

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage =
        "usage: pagersim [--link PATH] [--trace FILE] [busy|nodialtone|nocarrier|silent|rejectinit|nak|rs]...\n";
    if (const int answered = hd::program::AnswerHelpOrVersion(
            argc, argv, "pagersim",
            std::string(kUsage) +
                "\nA modem with a TAP paging service on a pseudo-terminal linked as PATH (the data root's\n"
                "dev/COM2 unless named); accepted pages land in the data root's spool/pages.log. The words\n"
                "after the options are faults it plays. SIGTERM or SIGINT ends it.\n");
        answered >= 0)
        return answered;
    fs::path link;
    std::string trace;
    std::set<std::string> faults;
    const std::set<std::string> known = {"busy", "nodialtone", "nocarrier", "silent", "rejectinit", "nak", "rs"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--link" && i + 1 < argc)
            link = argv[++i];
        else if (a == "--trace" && i + 1 < argc)
            trace = argv[++i];
        else if (known.count(a))
            faults.insert(a);
        else {
            return hd::program::UsageError(kUsage);
        }
    }
    if (const std::string problem = hd::program::DataRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "pagersim: %s\n", problem.c_str());
        return 1;
    }
    hd::program::StampOutput();
    if (link.empty())
        link = hd::HelmdeckHome() / "dev" / "COM2";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("pagersim: pseudo-terminal");
        return 1;
    }
    const char* slave = ::ptsname(master);
    // The slave stays open here too, so the line lives between the pager's opens.
    const int keep = ::open(slave, O_RDWR | O_NOCTTY);
    termios raw{};
    if (keep >= 0 && ::tcgetattr(keep, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(keep, TCSANOW, &raw);
    }
    std::error_code ec;
    hd::MakePrivateFolders(link.parent_path());
    fs::remove(link, ec);
    fs::create_symlink(slave, link, ec);
    if (ec) {
        std::fprintf(stderr, "pagersim: cannot link %s: %s\n", link.c_str(), ec.message().c_str());
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::printf("pagersim: ready\n");
    std::fflush(stdout);
    Modem modem(master, faults, trace);
    char buffer[1024];
    while (!g_stop) {
        pollfd p{master, POLLIN, 0};
        const int r = ::poll(&p, 1, 200);
        if (r <= 0)
            continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            modem.Feed(buffer, static_cast<std::size_t>(n));
    }
    fs::remove(link, ec);
    if (keep >= 0)
        ::close(keep);
    ::close(master);
    return 0;
}

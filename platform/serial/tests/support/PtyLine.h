#pragma once
// A pseudo-terminal linked as $HELMDECK_HOME/dev/COMn: the port's far end for
// tests of what talks over a COM port. The test holds the master side.
#include "platform/serial/Serial.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace serialtest {

class PtyLine {
public:
    explicit PtyLine(int port)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master_);
        ::unlockpt(master_);
        link_ = hd::serial::PortLinkPath(port);
        std::filesystem::create_directories(link_.parent_path());
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(::ptsname(master_), link_);
    }
    ~PtyLine()
    {
        if (master_ >= 0)
            ::close(master_);
        std::filesystem::remove(link_);
    }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    void Send(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }
    // The far end goes away: the port sees a hang-up.
    void Hangup()
    {
        ::close(master_);
        master_ = -1;
    }
    // What arrives within `waitMs` of the first byte's wait, then until the
    // line is quiet for 100 ms.
    std::string Read(int waitMs = 2000)
    {
        std::string text;
        char chunk[512];
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, text.empty() ? waitMs : 100) > 0) {
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1;
    std::filesystem::path link_;
};

} // namespace serialtest

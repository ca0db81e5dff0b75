// The pager against a modem and paging service that misbehave: pagersim told
// to answer busy, no dial tone, no carrier, nothing at all, ERROR to the
// setup, NAK or RS to every block. Each case shows what the pager prints and
// whether the page is retried until it is given up. The process clock runs
// fast so the two-minute retries take seconds.
#include "eventwarden/PagerService.h"
#include "platform/dataroot/DataRoot.h"
#include "platform/win32/Clock.h"
#include "support/PagerRig.h"
#include "support/WardenRig.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using wardentest::ReadText;
using wardentest::WaitFor;

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Sends the standard output to a file for as long as it lives, so a test can
// read the pager's lines while its threads still run.
class StdoutToFile {
public:
    explicit StdoutToFile(const fs::path& file) : file_(file)
    {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutToFile()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    std::string Text() const { return ReadText(file_); }

private:
    fs::path file_;
    int saved_ = -1;
};

struct FaultCase {
    const char* fault;
    bool alpha;
    const char* error;  // the line each attempt prints
    bool retried;       // retried until given up, or given up at once
    bool dialled = true; // false: the modem failed its setup before any page began
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.fault << (c.alpha ? " alphanumeric" : " numeric");
}

class PagerFaults : public wardentest::PagerRig, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override
    {
        PagerRig::SetUp();
        out_ = hd::HelmdeckHome() / "pager.out";
        // The modem's 30 s answers stay two real seconds; a retry's two
        // minutes come round in eight.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000));
    }
    void TearDown() override { hd::win32::SetTimeScale(1); }

    fs::path out_;
};

TEST_P(PagerFaults, EachFailureIsReportedAndRetriedOnlyWhereItMayPass)
{
    const FaultCase& c = GetParam();
    ASSERT_TRUE(StartModem({c.fault})) << modem_.Output();
    const std::string profile = "Night shift";
    const std::string givenUp = ">> Error : Too many retries for page to " + profile + "\n";
    std::string out;
    {
        StdoutToFile capture(out_);
        CPagerService pager;
        pager.m_MaxRetries = 2;
        pager.ConfigurePort("COM2", 9600);
        pager.Start();
        auto* r = new CPageRequest;
        r->m_Alphanumeric = c.alpha;
        r->m_DialString = "5551234";
        r->m_PagerId = "123";
        r->m_Message = "ABC";
        r->m_PageCode = 513;
        r->m_HostNumber = 1;
        r->m_SubsystemNumber = 2;
        r->m_ProfileName = profile;
        pager.QueuePage(r);
        const std::string error = std::string(c.error) + "\n";
        if (c.retried) {
            EXPECT_TRUE(WaitFor([&] { return capture.Text().find(givenUp) != std::string::npos; },
                                std::chrono::seconds(120)));
        } else {
            EXPECT_TRUE(WaitFor([&] { return capture.Text().find(error) != std::string::npos; },
                                std::chrono::seconds(60)));
            // Time for a retry that must not come: past its two minutes of the clock.
            const std::uint64_t past = hd::win32::ClockNow() + 130000;
            WaitFor([&] { return hd::win32::ClockNow() >= past; }, std::chrono::seconds(120));
        }
        pager.Stop();
        out = capture.Text();
    }
    const std::string error = std::string(c.error) + "\n";
    if (c.retried) {
        EXPECT_EQ(Count(out, error), 3u) << out;
        EXPECT_NE(out.find(">> Queue page retry request 1\n"), std::string::npos) << out;
        EXPECT_NE(out.find(">> Queue page retry request 2\n"), std::string::npos) << out;
        EXPECT_EQ(Count(out, " (Retry "), c.dialled ? 2u : 0u) << out;
    } else {
        EXPECT_EQ(Count(out, error), 1u) << out;
        EXPECT_EQ(out.find(">> Queue page retry request"), std::string::npos) << out;
        EXPECT_EQ(out.find(givenUp), std::string::npos) << out;
    }
    EXPECT_EQ(ReadText(log_), "") << "no page may be logged as accepted";
}

const FaultCase kFaults[] = {
    {"busy", false, ">> Error: Pager service number busy", true},
    {"busy", true, ">> Error: Pager service number busy", true},
    {"nodialtone", false, ">> Error: No dial tone on modem phone line", true},
    {"nodialtone", true, ">> Error: No dial tone on local modem phone line", true},
    {"nocarrier", false, ">> Error: Pager service phone did not answer", false},
    {"nocarrier", true,
     ">> Error: Timeout waiting for carrier from pager service modem. Modem may not have answered", true},
    {"nak", true, ">> Error: TAP message block checksum error", true},
    {"rs", true, ">> Error: TAP message block rejected by pager service. Check pager ID", false},
    {"rejectinit", true, ">> Error: Modem rejected default modem initialization", true, false},
    {"silent", true, ">> Error: No response from modem", true, false},
};

INSTANTIATE_TEST_SUITE_P(Modem, PagerFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                             return std::string(i.param.fault) + (i.param.alpha ? "Alpha" : "Numeric");
                         });

} // namespace

namespace {

class PagerDialling : public wardentest::PagerRig {};

} // namespace

// A dial string with its own pauses gets no more commas, nor does a PIN that
// ends itself with "#"; the NTT mode ends the event code with "##".
TEST_F(PagerDialling, PausesAndEndsAreAddedOnlyWhereTheStringsLackThem)
{
    ASSERT_TRUE(StartModem()) << modem_.Output();
    CPagerService pager;
    pager.m_NttMode = 1;
    pager.ConfigurePort("COM2", 9600);
    pager.Start();
    auto* r = new CPageRequest;
    r->m_Alphanumeric = false;
    r->m_DialString = "9,,5551234";
    r->m_PagerId = "77#";
    r->m_PageCode = 7;
    r->m_HostNumber = 12;
    r->m_SubsystemNumber = 0;
    r->m_ProfileName = "Weekend";
    pager.QueuePage(r);
    // The PIN's tones end with "#" too, so the service logs them as well.
    ASSERT_TRUE(WaitFor([&] { return ReadText(log_).find("tones\t0120007##\n") != std::string::npos; },
                        std::chrono::seconds(60)))
        << ReadText(log_);
    const std::string trace = ReadText(trace_);
    EXPECT_NE(trace.find("ATDT9,,5551234;\r"), std::string::npos) << trace;
    EXPECT_NE(trace.find("ATDT77#;\r"), std::string::npos) << trace;
    EXPECT_NE(trace.find("ATDT0120007##;\r"), std::string::npos) << trace;
    pager.Stop();
}

// The pager against pagersim, a modem with a TAP paging service on a
// pseudo-terminal linked as the data root's COM2: the exact bytes of an
// alphanumeric page, a long message in three blocks, a numeric page's tones,
// a busy line and a silent modem that a stop cuts short.
#include "eventwarden/PagerService.h"
#include "platform/dataroot/DataRoot.h"
#include "support/PagerRig.h"
#include "support/WardenRig.h"
#include "testsupport/ClockSteps.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using wardentest::ReadText;
using wardentest::WaitFor;

class Pager : public wardentest::PagerRig {
protected:
    static CPageRequest* Page(bool alpha, const std::string& text)
    {
        auto* r = new CPageRequest;
        r->m_Alphanumeric = alpha;
        r->m_DialString = "5551234";
        r->m_PagerId = "123";
        r->m_Message = text;
        r->m_PageCode = 513;
        r->m_HostNumber = 1;
        r->m_SubsystemNumber = 2;
        r->m_ProfileName = "Night shift";
        return r;
    }
};

} // namespace

TEST_F(Pager, AnAlphanumericPageSpeaksTapByteForByte)
{
    ASSERT_TRUE(StartModem()) << modem_.Output();
    CPagerService pager;
    pager.ConfigurePort("COM2", 9600);
    pager.Start();
    pager.QueuePage(Page(true, "ABC"));
    const std::string setup = "ATV1 X4 Q0 S8=2 S7=50 S11=150 T\r";
    const std::string expected = setup + "AT&C1&D2&K0&Q0S48=128Q0V1\r" + "ATDT5551234\r" + "\r" + "\x1b" "PG1\r" +
                                 "\x02" "123\rABC\r\x03" "17;\r" + "\x04\r" + "+++ATH\r" + setup;
    ASSERT_TRUE(WaitFor([&] { return ReadText(trace_).size() >= expected.size(); })) << ReadText(trace_);
    EXPECT_EQ(ReadText(trace_), expected);
    EXPECT_EQ(ReadText(log_), "123\tABC\n");
    pager.Stop();
}

TEST_F(Pager, ALongMessageGoesInThreeBlocksAndANumericPageAsTones)
{
    ASSERT_TRUE(StartModem()) << modem_.Output();
    CPagerService pager;
    pager.m_MaxMsg = 80;
    pager.ConfigurePort("COM2", 9600);
    pager.Start();
    const std::string text = std::string(80, 'a') + std::string(80, 'b') + std::string(40, 'c');
    pager.QueuePage(Page(true, text));
    pager.QueuePage(Page(false, ""));
    const std::string want = "123\t" + std::string(80, 'a') + "\n123\t" + std::string(80, 'b') + "\n123\t" +
                             std::string(40, 'c') + "\ntones\t001002513#\n";
    ASSERT_TRUE(WaitFor([&] { return ReadText(log_) == want; }, std::chrono::seconds(60))) << ReadText(log_);
    EXPECT_NE(ReadText(trace_).find("ATDT5551234,,,,;\r"), std::string::npos);
    EXPECT_NE(ReadText(trace_).find("ATDT123#,,;\r"), std::string::npos);
    EXPECT_NE(ReadText(trace_).find("ATDT001002513#;\r"), std::string::npos);
    pager.Stop();
}

TEST_F(Pager, ABusyNumberIsRetriedAndAStopCutsASilentModemShort)
{
    ASSERT_TRUE(StartModem({"busy"})) << modem_.Output();
    {
        CPagerService pager;
        pager.ConfigurePort("COM2", 9600);
        hdtest::StdoutFile out;
        pager.Start();
        pager.QueuePage(Page(false, ""));
        EXPECT_TRUE(WaitFor([&] {
            return out.Text().find(">> Error: Pager service number busy\n>> Queue page retry request 1\n") !=
                   std::string::npos;
        })) << out.Text();
        pager.Stop();
    }
    modem_.Signal(SIGTERM);
    modem_.Wait();
    fs::remove(trace_);
    ASSERT_TRUE(StartModem({"silent"})) << modem_.Output();
    CPagerService pager;
    pager.ConfigurePort("COM2", 9600);
    pager.Start();
    pager.QueuePage(Page(true, "ABC"));
    ASSERT_TRUE(WaitFor([&] { return !ReadText(trace_).empty(); }));
    // The silent modem is waited for 30 s in one-second slices: a stop ends
    // the wait at the end of its slice, not of the 30 s.
    EXPECT_LT(hdtest::ClockTakenBy([&] { pager.Stop(); }), 30000u);
}

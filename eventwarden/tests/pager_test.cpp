// The pager's pieces that need no modem: TAP blocks and their checksum, the
// split of long messages, what may reach the modem, retry waits and counts.
#include "eventwarden/PagerService.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Feeds the pager's helper functions fixed inputs and compares exact results: text becomes
// checksummed blocks, long text is cut, dial strings are filtered, and clock times become signed
// waits. The last test runs a pager object's retry count up to its limit without starting the
// pager.
TEST(PagerTap, BlocksCarryTheTapChecksumAndFitTheirBuffer)
{
    // The bytes from STX to ETX add up to 379, hex 17B. Each hex digit is added to '0', so 1, 7
    // and 11 become "17;".
    EXPECT_EQ(warden::TapBlock("123", "ABC"), "\x02" "123\rABC\r\x03" "17;\r");
    const std::string block = warden::TapBlock("123", std::string(400, 'x'));
    EXPECT_EQ(block.size(), 255u);
    EXPECT_EQ(block.substr(block.size() - 5, 1), "\x03");
    EXPECT_EQ(warden::TapBlock("1\r2", "a\x1b" "b\xe9"), warden::TapBlock("1 2", "a b?"));
}

TEST(PagerTap, LongMessagesSplitIntoAtMostThreePages)
{
    struct Case {
        std::size_t length;
        long max;
        std::vector<std::size_t> pages;
    };
    // 300 characters at 80 give three pages, so the last 60 are dropped; empty text still gives
    // one empty page.
    const Case cases[] = {
        {200, 80, {80, 80, 40}}, {300, 80, {80, 80, 80}}, {80, 80, {80}}, {81, 80, {80, 1}},
        {0, 80, {0}},            {200, 0, {80, 80, 40}} /* 0 means 80 */,
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> sizes;
        for (const std::string& p : warden::SplitPages(std::string(c.length, 'm'), c.max))
            sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.pages) << c.length << " at " << c.max;
    }
}

TEST(PagerTap, OnlyDiallingCharactersReachTheDialCommand)
{
    EXPECT_EQ(warden::DialCharacters("555-1234\rATH"), "5551234");
    EXPECT_EQ(warden::DialCharacters("9,,555#*W"), "9,,555#*W");
}

TEST(PagerRetry, WaitsStayWithinHalfADay)
{
    // 110 - 86390 is -86280, and a day added makes 120. A difference of exactly 43200 is left as
    // it is.
    struct Case {
        long retry, now, wait;
    };
    // A retry at 23:59:50 + 120 s is due at 110: two minutes on, not a day.
    for (const Case& c : {Case{110, 86390, 120}, Case{86390, 110, -120}, Case{1000, 900, 100}, Case{900, 1000, -100},
                          Case{43300, 100, 43200}, Case{80000, 100, -6500}})
        EXPECT_EQ(warden::RetryWait(c.retry, c.now), c.wait) << c.retry << " " << c.now;
}

TEST(PagerRetry, APageIsGivenUpAfterItsRetries)
{
    CPagerService pager;
    pager.m_MaxRetries = 2;
    auto first = std::make_unique<CPageRequest>();
    auto last = std::make_unique<CPageRequest>();
    last->m_ProfileName = "Night shift";
    last->m_RetryCount = 2;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(pager.ScheduleRetry(first.release(), 120)); // the retry queue has it now
    // A refused request stays the caller's, hence get() here and release() above.
    EXPECT_FALSE(pager.ScheduleRetry(last.get(), 120));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ">> Queue page retry request 1\n>> Error : Too many retries for page to Night shift\n");
    EXPECT_EQ(last->m_RetryCount, 0);
    pager.Stop();
}

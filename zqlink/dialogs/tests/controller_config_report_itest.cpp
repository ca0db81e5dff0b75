// The printed configuration report of the emulator's default preset (zqsim,
// zqagent): the lines on a recording printer, page breaks with the banner and
// the footer on line 66, the devices' own capabilities, a controller without
// virtual disks, failing printer calls, and the PDF read back with pdftotext.
#include "support/RealAgent.h"

#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"
#include "zqlink/applet/ConfigReportPresenter.h"
#include "zqlink/applet/ConnectionHandler.h"
#include "zqlink/applet/ControllerNode.h"
#include "zqlink/dialogs/ControllerConfigReport.h"
#include "zqlink/model/MOController.h"
#include "zqlink/remote/MOAgentProxy.h"
#include "zqlink/remote/MOProxies.h"
#include "zqlink/remote/PasswordCache.h"

#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace applettest;

namespace hd {
using PrintRecordingPtr = std::shared_ptr<const hd::ui::PrintRecording>;
}

namespace {

// Prints the report of a live controller onto a device context that records each text with its
// position, then checks the lines as text and as page geometry. PrintRecorded does the whole print
// job and leaves the recording and the line height behind; Texts and AllTexts reduce the recording
// to strings for one page or for the whole report. The banner test needs no agent and calls the
// static function alone. The PDF test prints to a file instead and reads it back with an outside
// program.
class ConfigReportTest : public AgentTest {
protected:
    void SetUp() override
    {
        hd::ui::EnsureApplication();
        ASSERT_NO_FATAL_FAILURE(OpenAgent());
        node = std::make_unique<ControllerNode>(FNCString("ctl0"), controller, nullptr);
    }

    void TearDown() override
    {
        // The node refers to the controller, so it goes before the agent connection is closed.
        node.reset();
        CloseAgent();
    }

    // Prints the report on a recording printer DC; its answer, and what was printed.
    int PrintRecorded(hd::PrintRecordingPtr& record, const hd::ui::PrinterFault& fault = {})
    {
        HDC dc = hd::ui::MakeRecordingPrinterDC();
        // The fault is set before the document starts, so it is already in force for the first
        // page. The default fault is empty and lets every call succeed.
        hd::ui::SetPrinterFault(dc, fault);
        CDC::FromHandle(dc)->StartDoc("Controller Configuration");
        std::unique_ptr<ConfigReportPresenter> report = ConfigReportPresenter::Create(dc, *node);
        EXPECT_NE(report, nullptr);
        // -1 stands for a missing presenter and so cannot be mistaken for the 1 of a complete
        // report or the 0 of a stopped one.
        const int answer = report ? report->Print() : -1;
        CDC::FromHandle(dc)->EndDoc();
        // Read while the report still exists. The factory returns the interface, hence the cast to
        // the class that knows its line height.
        lineHeight = report ? static_cast<ControllerConfigReport*>(report.get())->LineHeight() : 0;
        // The shared pointer is taken before the context is deleted, which lets the caller go on
        // using the recording afterwards.
        record = hd::ui::SharePrintRecording(dc);
        DeleteDC(dc);
        return answer;
    }

    static std::vector<std::string> Texts(const std::vector<hd::ui::PrintedText>& page)
    {
        std::vector<std::string> out;
        for (const auto& line : page)
            out.push_back(line.text);
        return out;
    }

    // Joins all pages in print order. Banner and footer lines are included, so a block of body
    // lines that crosses a page break is interrupted by them.
    static std::vector<std::string> AllTexts(const hd::ui::PrintRecording& record)
    {
        std::vector<std::string> out;
        for (const auto& page : record.pages)
            for (const auto& line : page)
                out.push_back(line.text);
        return out;
    }

    std::unique_ptr<ControllerNode> node;
    int lineHeight = 0;
};

// Compares whole lines, so indentation and trailing spaces count.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST(ConfigReportBanner, FiveRowsEightyFiveWide)
{
    const auto rows = ControllerConfigReport::Banner("Sat Dec 12 17:00:00 2026");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], std::string(85, '*'));
    EXPECT_EQ(rows[1].size(), 85u);
    // The first 51 characters are the frame star, 29 spaces and the 21 characters of the product
    // name.
    EXPECT_EQ(rows[1].substr(0, 51), "*" + std::string(29, ' ') + "Strovix (tm) Helmdeck");
    EXPECT_EQ(rows[1].back(), '*');
    // The date line closes the frame in column 85, whatever the date's length.
    EXPECT_EQ(rows[2], "*                             v2.0            Sat Dec 12 17:00:00 2026              *");
    // This date has 17 characters against 24 above, so 7 more spaces of padding follow it.
    EXPECT_EQ(ControllerConfigReport::Banner("12/12/26 17:00:00")[2],
              "*                             v2.0            12/12/26 17:00:00                     *");
    // 46 characters stand before the date, so 60 more would reach 106; the row has to be cut to
    // keep its width of 85.
    EXPECT_EQ(ControllerConfigReport::Banner(std::string(60, '9'))[2].size(), 85u);
    EXPECT_EQ(rows[3], rows[0]);
    EXPECT_EQ(rows[4], "");
}

TEST_F(ConfigReportTest, TheDefaultPresetPrintsItsLinesPageByPage)
{
    hd::PrintRecordingPtr record;
    ASSERT_EQ(PrintRecorded(record), 1);
    ASSERT_NE(record, nullptr);
    // Page 2 is indexed further down, so fewer than two pages must stop the test here.
    ASSERT_GE(record->pages.size(), 2u);
    ASSERT_GT(lineHeight, 0);
    const std::vector<std::string> lines = AllTexts(*record);
    for (const char* expected : {"    Number of Channels:           3", "    Drive Groups (2)", "    Virtual Disks (2)",
                                 "    Physical Devices (12)", "    Details on Physical Devices",
                                 "END Controller configuration"})
        EXPECT_TRUE(Has(lines, expected)) << expected;
    // Only the start of this line is fixed; the rest names the slot and the host, so it is found
    // by prefix and checked in pieces.
    const auto begin = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("BEGIN Controller configuration: \t", 0) == 0; });
    ASSERT_NE(begin, lines.end());
    EXPECT_NE(begin->find(" Slot "), std::string::npos) << *begin;
    EXPECT_NE(begin->find(" on "), std::string::npos) << *begin;

    for (std::size_t p = 0; p < record->pages.size(); ++p) {
        const auto texts = Texts(record->pages[p]);
        // Five banner rows and the footer are the least a page can hold, and the indexing below
        // relies on them.
        ASSERT_GE(texts.size(), 6u);
        // Every page opens with the banner and ends with its number on line 66.
        EXPECT_EQ(texts[0], std::string(85, '*')) << p;
        EXPECT_EQ(texts[3], std::string(85, '*')) << p;
        EXPECT_EQ(record->pages[p][0].x, 100);
        EXPECT_EQ(record->pages[p][0].y, 100);
        EXPECT_EQ(texts.back(), "                                 Page " + std::to_string(p + 1));
        EXPECT_EQ(record->pages[p].back().y, 100 + 65 * lineHeight) << p;
        for (const auto& line : record->pages[p]) {
            // A remainder of 0 means that the line sits exactly on the grid that starts at y =
            // 100.
            EXPECT_EQ((line.y - 100) % lineHeight, 0) << line.text;
            EXPECT_LE(line.y, 100 + 65 * lineHeight);
        }
        // No body line below line 61.
        for (std::size_t i = 0; i + 1 < record->pages[p].size(); ++i)
            EXPECT_LE(record->pages[p][i].y, 100 + 60 * lineHeight) << record->pages[p][i].text;
    }
    // The page break falls inside the details: page 2 goes on under its banner.
    const auto second = Texts(record->pages[1]);
    // Index 5 is the first line after the five banner rows.
    EXPECT_NE(second[5].find("        "), std::string::npos) << second[5];
    const auto details = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("        Channel:Target:  ", 0) == 0;
    });
    EXPECT_EQ(details, 12);
    // The text file is written only when the variable is set and not empty; it plays no part in
    // the result of the test.
    if (const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR"); dir && *dir) {
        std::filesystem::create_directories(dir);
        std::ofstream out(std::filesystem::path(dir) / "configuration-report.txt");
        for (const std::string& line : lines)
            out << line << "\n";
    }
}

TEST_F(ConfigReportTest, DevicesShowTheirOwnCapabilitiesAndGroup)
{
    hd::PrintRecordingPtr record;
    ASSERT_EQ(PrintRecorded(record), 1);
    const std::vector<std::string> lines = AllTexts(*record);
    const auto header = std::find(lines.begin(), lines.end(),
                                  "        Name       Chan:Targ  Status  Group    Capacity  Fast  Wide  TagQ  ");
    ASSERT_NE(header, lines.end());
    int rows = 0, none = 0;
    // Walks the rows right after the header and stops at the first line that is not a disk. A page
    // break inside the table would end the count early, so the 12 below also shows that the table
    // is in one piece.
    for (auto it = header + 1; it != lines.end() && it->rfind("        DISK", 0) == 0; ++it, ++rows) {
        // Fast, Wide and TagQ stand in the last three columns (INQUIRY byte 7 of the emulator's disks).
        EXPECT_EQ(it->substr(it->size() - 18), "Y     Y     Y     ") << *it;
        // The group column starts at 38: 8 characters of indent, 11 of name, 11 of channel and
        // target and 8 of status. It is 9 wide.
        if (it->substr(38, 9) == "None     ")
            ++none;
    }
    EXPECT_EQ(rows, 12);
    EXPECT_GT(none, 0); // the spare and the available disks stand outside every group
    const auto disk000 = std::find_if(header, lines.end(),
                                      [](const std::string& l) { return l.rfind("        DISK000    0:0", 0) == 0; });
    ASSERT_NE(disk000, lines.end());
    // Status is the 8 characters from 30 on, just before the group column.
    EXPECT_EQ(disk000->substr(30, 8), "GOOD    ");
}

TEST_F(ConfigReportTest, WithoutVirtualDisksTheTableIsItsHeaderRow)
{
    MOStatusHandle status;
    controller->ClearConfiguration(status);
    ASSERT_TRUE(status.IsEmpty());
    // The report prints what the proxies hold, and they drop the disks only after the change has
    // reached them, so printing waits for the empty list.
    ASSERT_TRUE(WaitFor([&] {
        MOStatusHandle s;
        return controller->GetLogDrives(s).IsEmpty();
    }));
    hd::PrintRecordingPtr record;
    ASSERT_EQ(PrintRecorded(record), 1);
    const std::vector<std::string> lines = AllTexts(*record);
    const auto title = std::find(lines.begin(), lines.end(), "    Virtual Disks (0)");
    ASSERT_NE(title, lines.end());
    ASSERT_LT(title + 1, lines.end());
    EXPECT_EQ(*(title + 1), "      Name    Status   Group    RAID  Capacity  Cache         ");
    // The next section follows the header row directly, which shows that no disk row was printed
    // in between.
    EXPECT_EQ(*(title + 2), "    Physical Devices (12)");
}

TEST_F(ConfigReportTest, AFailingPrinterCallStopsTheReport)
{
    struct Case {
        hd::ui::PrinterFault fault;
        std::size_t pages;
    };
    // Each number picks which call of its kind fails, counted from 1, and 0 leaves that kind
    // alone.
    const Case cases[] = {
        {{2, 0, 0}, 1}, // the second page cannot start
        {{0, 1, 0}, 1}, // the first page cannot end
        {{0, 0, 7}, 1}, // the seventh line cannot be drawn
    };
    for (const Case& c : cases) {
        hd::PrintRecordingPtr record;
        EXPECT_EQ(PrintRecorded(record, c.fault), 0);
        ASSERT_NE(record, nullptr);
        // One page is recorded in each case, even where ending it failed or a line on it could not
        // be drawn.
        EXPECT_EQ(record->pages.size(), c.pages);
        const auto texts = AllTexts(*record);
        EXPECT_FALSE(Has(texts, "END Controller configuration"));
        if (c.fault.textOut) {
            EXPECT_EQ(texts.size(), static_cast<std::size_t>(c.fault.textOut - 1));
        }
    }
}

TEST_F(ConfigReportTest, ThePdfReadsBack)
{
    // The lambda is called on the spot so that the path can be const. An empty path means the
    // variable is unset or empty, and the PDF then goes to the test's home directory.
    const std::filesystem::path kept = [] {
        const char* dir = std::getenv("HELMDECK_SCREENSHOT_DIR");
        return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path();
    }();
    if (!kept.empty())
        std::filesystem::create_directories(kept);
    const auto pdf = (kept.empty() ? hdtest::TestHome() : kept) / "configuration-report.pdf";
    HDC dc = hd::ui::MakePdfPrinterDC(pdf.string());
    CDC::FromHandle(dc)->StartDoc("Controller Configuration");
    std::unique_ptr<ConfigReportPresenter> report = ConfigReportPresenter::Create(dc, *node);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->Print(), 1);
    // The document has to be ended before the file is read, and its answer shows whether the print
    // job was completed.
    EXPECT_EQ(CDC::FromHandle(dc)->EndDoc(), 1);
    DeleteDC(dc);
    std::string text;
    // The dash sends the text to standard output, where it is captured, and quoting keeps a path
    // with spaces in one piece. A missing pdftotext gives a nonzero exit code and fails the test
    // here.
    ASSERT_EQ(hdtest::RunCommand("pdftotext -layout " + hdtest::ShellQuote(pdf.string()) + " - 2>/dev/null", &text), 0);
    // Short pieces are looked for instead of whole lines, because the extracted text need not keep
    // the exact spacing that was printed.
    for (const char* expected : {"Strovix (tm) Helmdeck", "v2.0", "BEGIN Controller configuration:", "Page 1",
                                 "Page 2", "END Controller configuration"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

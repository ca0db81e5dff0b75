// The recorder of a whole program (HELMDECK_UI_RECORD): requests appended to
// the file, answers taken from <file>.answers in order.
#include "platform/ui/Afx.h"
#include "platform/ui/UiService.h"

#include "TestHome.h"
#include "testsupport/Programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace hd::ui;

namespace {

using hdtest::ReadFile;

TEST(UiRecordFile, RequestsAreAppendedAndAnsweredInOrder)
{
    EnsureApplication();
    const auto file = hdtest::TestHome() / "ui.record";
    std::ofstream(file.string() + ".answers") << "7\n-\n/tmp/chosen.cfg\nrun\n";
    ::setenv("HELMDECK_UI_RECORD", file.c_str(), 1);
    const auto previous = SetUiService(nullptr); // the default again, now the file recorder

    EXPECT_EQ(MessageBoxA(nullptr, "Line one\nand\ttwo \\ three", "Zq410", MB_YESNO | MB_ICONSTOP), 7);
    EXPECT_EQ(MessageBoxA(nullptr, "Really?", "Zq410", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(GetUiService()->FileDialog(nullptr, false, "cfg", "zq410.cfg", 2, "Config (*.cfg)|*.cfg||"),
              "/tmp/chosen.cfg");
    EXPECT_TRUE(GetUiService()->BeginModal(nullptr, "Connection Status"));
    // Past the answers: the defaults, and no dialog runs.
    EXPECT_EQ(MessageBoxA(nullptr, "Applet Standalone operation unsupported.", "zqview", MB_ICONSTOP), IDOK);
    EXPECT_FALSE(GetUiService()->BeginModal(nullptr, "Connect To System"));
    EXPECT_EQ(GetUiService()->PrintDialog(nullptr, 0), nullptr);
    MessageBeep(MB_ICONEXCLAMATION);

    EXPECT_EQ(ReadFile(file),
              "box\t20\tZq410\tLine one\\nand\\ttwo \\\\ three\t7\n"
              "box\t257\tZq410\tReally?\t2\n"
              "file\t0\t2\tzq410.cfg\tcfg\tConfig (*.cfg)|*.cfg||\t/tmp/chosen.cfg\n"
              "dialog\tConnection Status\t1\n"
              "box\t16\tzqview\tApplet Standalone operation unsupported.\t1\n"
              "dialog\tConnect To System\t0\n"
              "print\t0\t0\n"
              "beep\t48\n");
    ::unsetenv("HELMDECK_UI_RECORD");
    SetUiService(previous);
    // The data root lives as long as the process: the record and its answers go.
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + ".answers");
}

} // namespace

// The applet host started where there is no display: it runs on the
// offscreen platform, says on standard error what it would have shown, and
// ends with its own status.
#include "Programs.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kZqview = ZQVIEW_PROGRAM;
// Nothing names a display or a platform: the program chooses for itself.
const std::string kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";

TEST(ZqviewWithoutDisplay, ItRunsOffscreenAndSaysWhatWentWrong)
{
    struct Case {
        const char* what;
        std::string arguments;
        std::string said; // on standard error
    };
    // A name too long for any name server is refused without asking one.
    const std::string unknown(300, 'q');
    const Case cases[] = {
        {"alone", "",
         "zqview: Applet Standalone operation unsupported. Please use the Navdesk to launch the ZQ410 applet."},
        {"a host that is not found", unknown,
         "zqview: Unable to connect, call to gethostbyname failed: Host system not found. System: \"" + unknown +
             "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        const int status = hdtest::RunCommand(kNoDisplay + hdtest::ShellQuote(kZqview) + " " + c.arguments + " 2>&1",
                                              &output);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_EQ(output.find("reinstall"), std::string::npos) << output;
    }
}

} // namespace

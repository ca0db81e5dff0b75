/*
 * Checks the two text helpers behind the dialogs: filling a printf-like format from a vector of
 * strings, and getting a text by id with a fallback.
 */
#include "zqlink/dialogs/DialogSupport.h"

#include <gtest/gtest.h>

TEST(DialogSupport, FormatsAreFilledInTurnAndNeverReadPastTheirArguments)
{
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* text;
    };
    // `"%s and %s"` with one argument gives "one and ", so a missing argument becomes empty. `%x`
    // and `%n` stay as text and use up no argument.
    const Case cases[] = {
        {"%s on %s on system %s.", {"Rebuild", "LD0", "alpha"}, "Rebuild on LD0 on system alpha."},
        {"Table Entries [%d]:", {"3"}, "Table Entries [3]:"},
        {"%s and %s", {"one"}, "one and "},
        {"100%% of %s", {"LD1"}, "100% of LD1"},
        {"%x %n %s", {"a"}, "%x %n a"},
        {"ends in %", {}, "ends in %"},
        {"no conversions", {"unused"}, "no conversions"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillFormat(c.format, c.args), c.text) << c.format;
}

TEST(DialogSupport, AMissingTextIsTheBuiltInOne)
{
    EXPECT_EQ(DialogText(65001, "Controller %s  ::  %s  Override configuration lock?"),
              "Controller %s  ::  %s  Override configuration lock?");
}
